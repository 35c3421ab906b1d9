// SPDX-License-Identifier: MIT
#include "widgetbench.h"
#include "processfigures.h"

#include "firstframebench.h"
#include "progressivebench.h"

#include "benchclock.h"
#include "engine/gif/gifdecoder.h"
#include "inputfile.h"
#include "jsontext.h"
#include "workerprocess.h"
#include <quorvel/quorvel.h>
#include <quorvel/quorvelmanualclock.h>
#include <quorvel/quorvelmovie.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMovie>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace quorvel::bench {

namespace {

// Measures the widget's load time, memory, CPU use, timers, frame timing, event loop response and
// seeking, with QMovie on some of the same files for scale. measure() starts the given program
// once per test through runChild(), so that no test inherits the memory or event loop state of
// another. In the child, childMain() picks one function by the test's name, and that function
// prints lines of the form "figure key value" or "error text". runChild() gathers these into a
// map, which measure() prints as text and appends to the JSON object it returns.
constexpr int kChildTimeoutMs = 600'000;
constexpr int kLoadRepeats = 5;
// Length of each window in which childTimers() counts schedules. measure() prints it as well, so
// the report follows a change here.
constexpr int kQuietMs = 300;
constexpr double kMiB = 1024.0 * 1024.0;

// runChild() splits this line at white space, so a key must not contain a space. Flushing at once
// lets the parent keep the figures of a child that ends badly later on.
void figure(const char *key, double value)
{
    std::printf("figure %s %.6f\n", key, value);
    std::fflush(stdout);
}

// Runs the event loop in turns of a few milliseconds, so that the elapsed time is checked often.
// With ms at zero or below it returns without handling an event.
void processFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTimer::singleShot(1, [] {});
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

// Works on a copy, because childTiming() still needs its samples in the order of time afterwards.
// For an even count it takes the upper of the two middle values, the third of four. No values give
// NAN.
double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Nearest rank, without interpolation: 200 values at 0.99 give ceil(198) - 1, index 197, which
// leaves two slower values above it. A fraction of 1.0 gives the maximum, and no values give NAN.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const auto index
        = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// The host window of the player, shown and exposed on the offscreen platform.
struct Stage {
    // host has to be declared before player, whose initialiser takes its address. As the parent
    // widget it also deletes player, so nothing else may do so.
    QWidget host;
    Quorvel *player = new Quorvel(&host);

    Stage()
    {
        host.resize(640, 480);
        player->move(8, 48);
        host.show();
        // Gives the window about a second, 200 turns of 5 ms, to be exposed, since Qt does not
        // paint a window before that. The test goes on after this time in either case.
        for (int i = 0; i < 200 && !(host.windowHandle() && host.windowHandle()->isExposed()); ++i)
            processFor(5);
    }
    // Gives the player the pixel size of the animation and lets the host grow around it, so it
    // belongs after a successful LoadFile. The margins follow from the player's place at 8, 48: 8
    // more on the right make 16, and 8 more below make 56. An 800 x 600 file gives a host of 816 x
    // 656.
    void fit()
    {
        player->resize(player->pixelWidth(), player->pixelHeight());
        host.resize(
            std::max(640, player->pixelWidth() + 16), std::max(480, player->pixelHeight() + 56));
    }
};

// Asks the decoder for each frame's delay without decoding any pixels. The result is empty when
// the file cannot be opened, and callers have to test for that before they take an index modulo
// its size.
std::vector<std::uint32_t> effectiveDelaysMs(const std::string &path)
{
    std::vector<std::uint32_t> delays;
    std::string error;
    // The decoder's source is built on a span over these bytes, so they are declared first and
    // outlive the decoder.
    std::vector<std::uint8_t> bytes = InputFile::read(path, &error);
    core::ErrorInfo info;
    auto decoder = core::GifDecoder::open(
        std::make_unique<core::MemorySource>(std::as_bytes(std::span(bytes))), core::Limits{},
        &info);
    if (!decoder)
        return delays;
    for (std::size_t i = 0; i < decoder->frameCount(); ++i)
        delays.push_back(decoder->frame(i).effectiveDelayMs());
    return delays;
}

// CPU time the engine alone needs to decode and composite `frames` frames of
// path, looping like the player does.
double engineCpuMs(const std::string &path, long frames, bool paced = false)
{
    std::string error;
    const std::vector<std::uint8_t> bytes = InputFile::read(path, &error);
    core::ErrorInfo info;
    auto decoder = core::GifDecoder::open(
        std::make_unique<core::MemorySource>(std::as_bytes(std::span(bytes))), core::Limits{},
        &info);
    // NAN marks a figure that could not be taken, and a ratio made from it becomes NAN too instead
    // of a number that looks real.
    if (!decoder || frames <= 0)
        return NAN;
    // Four bytes per pixel and no padding between rows: a width of 640 gives a stride of 2560
    // bytes.
    const std::size_t stride = std::size_t{decoder->width()} * 4;
    std::vector<std::byte> canvas(stride * decoder->height());
    const core::CanvasView view{canvas.data(), decoder->width(), decoder->height(), stride};
    // Reading the file, opening the decoder and allocating the canvas lie before this point, so
    // only decoding, compositing and the loop itself are counted.
    const double start = processCpuMs();
    auto deadline = std::chrono::steady_clock::now();
    for (long drawn = 0; drawn < frames;) {
        if (paced) {
            // One frame per delay, sleeping between them as a player does.
            std::this_thread::sleep_until(deadline);
            // The index is read before decodeNext() moves on, so the delay belongs to the frame
            // about to be drawn. When it lies past the last frame there is no delay to ask for,
            // and 100 ms stand in.
            const std::size_t next = decoder->nextFrameIndex();
            // The deadline grows by the delays alone. A frame of 100 ms that takes 30 ms to decode
            // is still followed by the next one 100 ms after its own start, not 130 ms.
            deadline += std::chrono::milliseconds(
                next < decoder->frameCount() ? decoder->frame(next).effectiveDelayMs() : 100);
        }
        const core::DecodeResult result = decoder->decodeNext(view);
        // End means that this call drew nothing, so the decoder is rewound and the turn is not
        // counted. LastFrame below did draw a frame and is counted before its rewind.
        if (result.status == core::DecodeStatus::End) {
            decoder->rewind();
            continue;
        }
        // Leaves the loop, because a frame that cannot be decoded would never bring drawn up to
        // frames.
        if (result.status == core::DecodeStatus::Failed)
            break;
        ++drawn;
        if (result.status == core::DecodeStatus::LastFrame)
            decoder->rewind();
    }
    return processCpuMs() - start;
}

// Wall clock times in milliseconds. All three stay NAN when the decoder cannot open the file.
struct EngineCosts {
    double openMs = NAN, firstFrameMs = NAN, allFramesMs = NAN;
};

EngineCosts engineCosts(const std::string &path)
{
    using Clock = std::chrono::steady_clock;
    auto msSince = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    EngineCosts costs;
    std::string error;
    const std::vector<std::uint8_t> bytes = InputFile::read(path, &error);
    core::ErrorInfo info;
    // The clock starts with the bytes already in memory, so openMs holds no disk time.
    auto start = Clock::now();
    auto decoder = core::GifDecoder::open(
        std::make_unique<core::MemorySource>(std::as_bytes(std::span(bytes))), core::Limits{},
        &info);
    if (!decoder)
        return costs;
    costs.openMs = msSince(start);
    const std::size_t stride = std::size_t{decoder->width()} * 4;
    std::vector<std::byte> canvas(stride * decoder->height());
    const core::CanvasView view{canvas.data(), decoder->width(), decoder->height(), stride};
    // Restarted here to keep the allocation of the canvas out of the time for frame 0.
    start = Clock::now();
    decoder->decodeNext(view);
    costs.firstFrameMs = msSince(start);
    // Back to the start, so that allFramesMs covers frame 0 as well and is not just the rest after
    // firstFrameMs.
    decoder->rewind();
    start = Clock::now();
    for (;;) {
        const core::DecodeStatus status = decoder->decodeNext(view).status;
        // Any status but Ok ends the run. After LastFrame nothing is missed, since that call has
        // already drawn its frame.
        if (status != core::DecodeStatus::Ok)
            break;
    }
    costs.allFramesMs = msSince(start);
    return costs;
}

// Times LoadFile alone, and LoadFile together with the paint that follows it. A first load outside
// the timing shows that the file opens, supplies the size for fit() and lets the window settle, so
// the repeats measure loading and not the set up.
int childLoad(const std::string &path, bool preload)
{
    Stage stage;
    stage.player->setPreloadSwitch(preload);
    if (!stage.player->LoadFile(QString::fromStdString(path))) {
        std::printf("error %s\n", stage.player->lastErrorString().toStdString().c_str());
        return 1;
    }
    stage.fit();
    processFor(50);
    std::vector<double> load, painted;
    for (int i = 0; i < kLoadRepeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        stage.player->LoadFile(QString::fromStdString(path));
        const auto loaded = std::chrono::steady_clock::now();
        // repaint() paints before it returns. update() would only queue the paint, and the time
        // taken next would not contain it.
        stage.player->repaint();
        const auto shown = std::chrono::steady_clock::now();
        load.push_back(std::chrono::duration<double, std::milli>(loaded - start).count());
        painted.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
    }
    figure("load_ms", median(load));
    figure("painted_ms", median(painted));
    return 0;
}

// Plays the file through once on a manual clock and reports the highest resident memory seen, less
// what the process held just before LoadFile. Stepping the clock from deadline to deadline leaves
// out the waiting between frames.
int childMemory(const std::string &path, bool preload)
{
    Stage stage;
    QuorvelManualClock clock;
    stage.player->setClock(&clock);
    stage.player->setPreloadSwitch(preload);
    processFor(50);
    // The reset and the base value come after the window is set up and right before the load, so
    // that what Qt itself needs is not charged to the animation.
    const bool reset = resetPeakRss();
    const double before = statusKib("VmRSS");
    if (!stage.player->LoadFile(QString::fromStdString(path))) {
        std::printf("error %s\n", stage.player->lastErrorString().toStdString().c_str());
        return 1;
    }
    stage.fit();
    // A large file's scan goes on after frame 0 on the event loop: every
    // frame is counted before the play.
    for (int counted = -1; counted != stage.player->frameCount();) {
        // Two equal readings 20 ms apart are taken as the end of the scan. Starting from -1 makes
        // sure of at least one wait.
        counted = stage.player->frameCount();
        processFor(20);
    }
    stage.player->Play();
    QCoreApplication::processEvents();
    double peak = statusKib("VmRSS");
    // Frame 0 is there before the clock moves, so the count starts at one and each step adds one.
    // A file of 30 frames takes 29 steps.
    long frames = 1;
    while (frames < stage.player->frameCount() && stage.player->isPlaying()) {
        const qint64 deadline = clock.deadlineNs();
        // A negative deadline is no time to step to; without this exit the loop could turn forever
        // on the same frame.
        if (deadline < 0)
            break;
        // Moves the clock straight to the next frame, and the event loop then handles what that
        // set off, before memory is sampled.
        clock.advanceTo(deadline);
        QCoreApplication::processEvents();
        peak = std::max(peak, statusKib("VmRSS"));
        ++frames;
    }
    // VmHWM also catches a peak between two samples. It counts only after a successful reset,
    // since it would otherwise still hold peaks from before the load.
    if (reset)
        peak = std::max(peak, statusKib("VmHWM"));
    figure("frames_played", static_cast<double>(frames));
    figure("frames_total", stage.player->frameCount());
    figure("peak_over_base_mib", (peak - before) / 1024.0);
    figure("canvas_mib",
        static_cast<double>(stage.player->pixelWidth()) * stage.player->pixelHeight() * 4 / kMiB);
    // Tells a reader of the JSON whether the peak includes VmHWM or rests on the samples alone.
    figure("hwm_reset", reset ? 1 : 0);
    return 0;
}

// Plays in real time for the given seconds, then lets the engine alone decode the same number of
// frames. The difference between the two CPU figures is what the widget adds for timers, painting
// and signals.
int childCpu(const std::string &path, double seconds)
{
    Stage stage;
    stage.player->setPreloadSwitch(true);
    if (!stage.player->LoadFile(QString::fromStdString(path))) {
        std::printf("error %s\n", stage.player->lastErrorString().toStdString().c_str());
        return 1;
    }
    stage.fit();
    processFor(200);
    long changes = 0;
    // Connected after the load, so only changes made by the playback are counted. Frame 0 is
    // already on show by then, which is why the frame counts below use changes + 1.
    QObject::connect(stage.player, &Quorvel::frameChanged, [&] { ++changes; });
    const double cpuStart = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    stage.player->Play();
    QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, &QCoreApplication::quit);
    QApplication::exec();
    // Both readings are taken before stop() and before the engine runs below, which use the CPU of
    // this same process.
    const double cpuMs = processCpuMs() - cpuStart;
    const double wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    stage.player->stop();
    const double engineMs = engineCpuMs(path, changes + 1);
    // wall is still running, so the length of the paced run is the difference of two readings and
    // not the reading itself.
    const double pacedStart = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    const double pacedMs = engineCpuMs(path, changes + 1, true);
    const double pacedWallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6 - pacedStart;
    figure("engine_paced_cpu_pct", 100.0 * pacedMs / pacedWallMs);
    figure("widget_cpu_pct", 100.0 * cpuMs / wallMs);
    // Divided by the widget's playing time, not by the engine's own run, which does not wait
    // between frames. 1500 ms of decoding for 10 s of playback give 15 %, comparable with
    // widget_cpu_pct.
    figure("engine_cpu_pct", 100.0 * engineMs / wallMs);
    figure("frames_shown", static_cast<double>(changes + 1));
    // Frames whose deadline fell inside the run: what a punctual player shows.
    const std::vector<std::uint32_t> delays = effectiveDelaysMs(path);
    double due = 0;
    // Frame 0 is due at time 0 and each next one after the delay before it. With delays of 40 ms
    // and a run of 100 ms, frames fall due at 0, 40 and 80, so due ends at 3. The modulo starts
    // the delays over when the animation repeats.
    for (double at = 0; !delays.empty() && at < wallMs; ++due)
        at += delays[static_cast<std::size_t>(due) % delays.size()];
    figure("frames_due", due);
    figure("seconds", wallMs / 1000.0);
    return 0;
}

// Counts how often the player schedules its clock while it is stopped, playing, hidden, shown
// again and finished. One stage and one clock serve all the states in turn, so each figure also
// depends on the calls before it.
int childTimers(const std::string &looping, const std::string &once)
{
    Stage stage;
    BenchClock clock;
    stage.player->setClock(&clock);
    // Returns the schedules made during ms, plus one if a timer is pending at the end. Without the
    // plus one, a timer set before the window and still waiting would go unseen, because it makes
    // no new schedule.
    auto schedulesDuring = [&](int ms) {
        const int before = clock.scheduleCount();
        processFor(ms);
        return clock.scheduleCount() - before + (clock.isScheduled() ? 1 : 0);
    };
    if (!stage.player->LoadFile(QString::fromStdString(looping)))
        return 1;
    stage.fit();
    figure("timers_loaded_stopped", schedulesDuring(kQuietMs));
    stage.player->Play();
    figure("timers_playing", schedulesDuring(kQuietMs));
    stage.player->stop();
    figure("timers_after_stop", schedulesDuring(kQuietMs));
    stage.player->Play();
    // Lets playback get going first, so that hiding the host has a running timer to deal with.
    processFor(50);
    stage.host.hide();
    figure("timers_hidden", schedulesDuring(kQuietMs));
    stage.host.show();
    figure("timers_shown_again", schedulesDuring(kQuietMs));

    if (!stage.player->LoadFile(QString::fromStdString(once)))
        return 1;
    bool finished = false;
    QObject::connect(stage.player, &Quorvel::finished, [&] { finished = true; });
    stage.player->Play();
    QElapsedTimer wait;
    wait.start();
    // Gives up after ten seconds. finished_seen then tells a player that came to rest from one
    // that never signalled its end, which timers_finished alone could not.
    while (!finished && wait.elapsed() < 10'000)
        processFor(10);
    figure("finished_seen", finished ? 1 : 0);
    figure("timers_finished", schedulesDuring(kQuietMs));
    return 0;
}

// Compares the time of each frame change with the sum of all delays since Play(), not with the
// change before it. A player that loses a little on every frame therefore shows a lateness that
// keeps growing. The run ends after wanted samples.
int childTiming(const std::string &path, long wanted)
{
    Stage stage;
    BenchClock clock;
    stage.player->setClock(&clock);
    stage.player->setPreloadSwitch(true);
    if (!stage.player->LoadFile(QString::fromStdString(path)))
        return 1;
    stage.fit();
    processFor(200);
    const std::vector<std::uint32_t> delays = effectiveDelaysMs(path);
    // The slot below takes indices modulo delays.size() and the report reads delays[0], so an
    // empty list has to end the test here.
    if (delays.empty())
        return 1;
    std::vector<double> lateness;
    qint64 start = 0;
    qint64 nominal = 0; // sum of the delays of the frames shown so far
    int previous = 0;
    QObject::connect(stage.player, &Quorvel::frameChanged, [&](int frame) {
        // Read first, so that the work of this slot is not added to the lateness.
        const qint64 now = clock.nowNs();
        // A signal for the frame already on show is no change, and would add a sample with no
        // delay behind it.
        if (frame == previous)
            return;
        // Adds the delay of every frame left behind, also of those the player skipped, and wraps
        // at the end. Going from frame 8 to frame 1 of a 10 frame animation with 100 ms each adds
        // frames 8, 9 and 0, so 300 ms.
        for (int i = previous; i != frame; i = (i + 1) % static_cast<int>(delays.size()))
            nominal += qint64{delays[static_cast<std::size_t>(i)]} * 1'000'000;
        previous = frame;
        lateness.push_back(static_cast<double>(now - start - nominal) / 1e6);
        if (static_cast<long>(lateness.size()) >= wanted)
            QCoreApplication::quit();
    });
    // A way out for a player that stalls: 200 ms per wanted frame and 5 s more, which is 205 s for
    // 1000 frames and stays below kChildTimeoutMs.
    QTimer::singleShot(static_cast<int>(wanted * 200 + 5000), qApp, &QCoreApplication::quit);
    // The slot holds start by reference, so this value set just before Play() is the zero point of
    // every sample.
    start = clock.nowNs();
    stage.player->Play();
    QApplication::exec();
    figure("timing_frames", static_cast<double>(lateness.size()));
    figure("timing_delay_ms", delays[0]);
    figure("lateness_median_ms", median(lateness));
    figure("lateness_p99_ms", percentile(lateness, 0.99));
    figure("lateness_max_ms", percentile(lateness, 1.0));
    figure("last_lateness_ms", lateness.empty() ? NAN : lateness.back());
    // Drift: how far behind its schedule the player is at the end (the median
    // over the last tenth of the frames, so one late wake-up does not count),
    // and how much of that it gained since the first tenth.
    const std::size_t tenth = std::max<std::size_t>(1, lateness.size() / 10);
    // A tenth is at least one sample, so two samples are the least that give a head and a tail.
    // With 1000 samples the medians of the first and the last 100 are compared. With too few, the
    // drift figures are not printed and measure() shows them as NAN.
    if (lateness.size() >= 2 * tenth) {
        const std::vector<double> head(
            lateness.begin(), lateness.begin() + static_cast<long>(tenth));
        const std::vector<double> tail(lateness.end() - static_cast<long>(tenth), lateness.end());
        figure("drift_end_ms", median(tail));
        figure("drift_trend_ms", median(tail) - median(head));
    }
    return 0;
}

// A view that says when it has painted.
class TimedView final : public Quorvel {
public:
    using Quorvel::Quorvel;
    // Called after the base class has finished painting, so a time taken in it includes the whole
    // paint. It may stay empty.
    std::function<void()> painted;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        Quorvel::paintEvent(event);
        if (painted)
            painted();
    }
};

// The GUI thread's time per frame of a large animation: from the deadline's
// callback to the end of the paint that shows the frame, in a view of the
// Demo's player area. spare false: a memory limit without room for a spare
// canvas, so that every frame is composited on the GUI thread.
int childGuiThread(const std::string &path, bool spare)
{
    // Stage creates a plain Quorvel, so its set up is repeated here around a TimedView. The view
    // keeps a fixed size instead of taking that of the animation.
    QWidget host;
    host.resize(640, 480);
    auto *view = new TimedView(&host);
    view->setGeometry(8, 48, 449, 344);
    host.show();
    for (int i = 0; i < 200 && !(host.windowHandle() && host.windowHandle()->isExposed()); ++i)
        processFor(5);
    BenchClock clock;
    view->setClock(&clock);
    view->setPreloadSwitch(true);
    const QString file = QString::fromStdString(path);
    if (!view->LoadFile(file))
        return 1;
    const qint64 canvasBytes = qint64(view->pixelWidth()) * view->pixelHeight() * 4;
    if (!spare) {
        // The canvas and the engine's buffers fit; a second canvas does not.
        view->movie()->setMemoryLimit(canvasBytes + (16 << 20));
        // The limit is worked out from the canvas size, which is known only after a first load.
        // The file is therefore loaded again with the limit set.
        if (!view->LoadFile(file))
            return 1;
    }
    processFor(200);
    const int frames = view->movie()->frameCount();
    std::vector<double> ms;
    qint64 firedAt = -1;
    // Marks the moment before the clock's callback runs, which is the start of the time charged to
    // the GUI thread for this frame.
    clock.beforeFire = [&] { firedAt = clock.nowNs(); };
    view->painted = [&] {
        // A paint with no deadline before it, such as one for an exposed window, is not a sample.
        if (firedAt < 0)
            return;
        ms.push_back(static_cast<double>(clock.nowNs() - firedAt) / 1e6);
        // Cleared so that a second paint after the same deadline is not counted again.
        firedAt = -1;
        // Four plays: enough frames for a 99th percentile that is not the
        // slowest frame alone.
        if (static_cast<int>(ms.size()) >= 4 * frames - 1)
            QCoreApplication::quit();
    };
    // Ends the run if the samples never come together: one second for each frame of the four plays
    // and 10 s more, so 130 s for 30 frames.
    QTimer::singleShot(frames * 4 * 1000 + 10'000, qApp, &QCoreApplication::quit);
    view->Play();
    QApplication::exec();
    figure("gui_frames", static_cast<double>(ms.size()));
    figure("gui_p50_ms", median(ms));
    figure("gui_p99_ms", percentile(ms, 0.99));
    figure("gui_max_ms", percentile(ms, 1.0));
    figure("width", view->pixelWidth());
    figure("height", view->pixelHeight());
    return 0;
}

// The event loop's answer while a large animation plays far faster than it
// can be decoded (speed 10000): the longest gap between ticks of a 5 ms
// timer while it plays, and after one 900 ms stall of the GUI thread (the
// stall itself not counted).
int childResponsive(const std::string &path)
{
    QWidget host;
    host.resize(640, 480);
    auto *view = new Quorvel(&host);
    view->setGeometry(8, 48, 449, 344);
    host.show();
    for (int i = 0; i < 200 && !(host.windowHandle() && host.windowHandle()->isExposed()); ++i)
        processFor(5);
    view->setPreloadSwitch(true);
    if (!view->LoadFile(QString::fromStdString(path)))
        return 1;
    view->movie()->setLoopCount(-1);
    view->setSpeed(10000);
    processFor(200);
    int frames = 0;
    QObject::connect(view, &Quorvel::frameChanged, [&] { ++frames; });
    QElapsedTimer elapsed;
    elapsed.start();
    // A negative value means there is no tick yet to measure from, so the first tick only sets the
    // mark.
    qint64 last = -1;
    bool stalled = false;
    double playingMs = 0, afterStallMs = 0;
    QTimer tick;
    // Qt lets other timer types shift their ticks, and such a shift would be taken for a gap in
    // the event loop.
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = elapsed.nsecsElapsed();
        if (last >= 0) {
            // One slot serves both parts of the run: gaps go into playingMs until the stall is
            // over and into afterStallMs from then on.
            double &longest = stalled ? afterStallMs : playingMs;
            longest = std::max(longest, static_cast<double>(now - last) / 1e6);
        }
        last = now;
    });
    // Placed in the middle of the six seconds: 3 s of plain playing, the stall, then about 2 s to
    // watch the recovery.
    QTimer::singleShot(3000, [&] {
        QElapsedTimer stall;
        stall.start();
        // Spins on purpose. It has to keep the GUI thread from its events, as a slow slot would,
        // and a nested event loop would let them through.
        while (stall.elapsed() < 900) { }
        stalled = true;
        // Moves the mark to the end of the stall, so that the next gap starts here and does not
        // contain the 900 ms.
        last = elapsed.nsecsElapsed();
    });
    QTimer::singleShot(6000, qApp, &QCoreApplication::quit);
    view->Play();
    tick.start();
    QApplication::exec();
    figure("frames_shown", frames);
    figure("playing_max_gap_ms", playingMs);
    figure("after_stall_max_gap_ms", afterStallMs);
    figure("width", view->pixelWidth());
    figure("height", view->pixelHeight());
    return 0;
}

// Runs the event loop until the process leaves the CPU idle (under a
// quarter of one core over 50 ms, twice running), at most limitMs; returns
// about when it became idle, or -1 when it did not.
double waitUntilIdle(int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    int quiet = 0;
    while (timer.elapsed() < limitMs) {
        // CPU time is taken over each turn of 50 ms by itself, so work done in earlier turns does
        // not count against a later one.
        const double cpu = processCpuMs();
        // Not processFor(), which keeps its thread busy.
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        // 12.5 ms is a quarter of 50 ms. One busy turn sets the count back to zero, so a short
        // pause between two pieces of work is not taken for the end.
        quiet = processCpuMs() - cpu < 12.5 ? quiet + 1 : 0;
        // The two quiet turns are taken off again: when the timer reads 400 ms, the process became
        // idle at about 300. max() keeps rounding from giving a value below zero, which would look
        // like the -1 of a failure.
        if (quiet == 2)
            return std::max(0.0, double(timer.elapsed()) - 100);
    }
    return -1;
}

// Seeking: one full play of the file on a manual clock (no key frames are
// kept while a movie only plays), then a first jump, to the middle, which
// decodes from frame 0 and starts collecting key frames over the whole file
// on a worker; once the process is idle again, 200 jumps to frames drawn at
// random, each timed alone, on this one thread.
int childSeek(const std::string &path)
{
    Stage stage;
    QuorvelManualClock clock;
    stage.player->setClock(&clock);
    stage.player->setPreloadSwitch(true);
    if (!stage.player->LoadFile(QString::fromStdString(path))) {
        std::printf("error %s\n", stage.player->lastErrorString().toStdString().c_str());
        return 1;
    }
    stage.fit();
    QuorvelMovie *movie = stage.player->movie();
    // The stepping loop below ends only when nothing is scheduled any more, so the movie must come
    // to an end and not repeat.
    movie->setLoopCount(0);
    processFor(50);
    // A large file's scan goes on after frame 0 on the event loop.
    waitUntilIdle(30000);
    const double before = statusKib("VmRSS");
    movie->start();
    while (clock.isScheduled())
        clock.advanceTo(clock.deadlineNs());
    // The loop above steps the clock without running the event loop, so what the play has queued
    // is handled here, before memory is read.
    QCoreApplication::processEvents();
    // Taken between the play and the first jump, so that the growth through playing and the growth
    // through key frames are reported apart.
    const double after = statusKib("VmRSS");
    const int frames = movie->frameCount();
    int failed = 0;
    // Jumps and returns the milliseconds taken. A failed jump is counted in failed and its time
    // still goes into the samples, so seek_failed has to be read together with the percentiles.
    auto timedJump = [&](int target) {
        const auto start = std::chrono::steady_clock::now();
        failed += movie->jumpToFrame(target) ? 0 : 1;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    figure("first_jump_ms", timedJump(frames / 2));
    // A value of -1 means that the process was still busy after 30 s, so the jumps below then ran
    // beside other work.
    figure("collect_ms", waitUntilIdle(30000));
    figure("collected_rss_growth_mib", (statusKib("VmRSS") - after) / 1024.0);
    // The fixed seed gives the same series of jumps on every run of one build with the same frame
    // count, so that runs can be compared.
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> pick(0, frames - 1);
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i)
        ms.push_back(timedJump(pick(random)));
    // Bytes of one canvas at four per pixel. For 1920 x 1080 eight canvases come to 63.3 MiB, so
    // keyframe_cap_mib is then the 64 MiB floor; larger canvases raise it.
    const double canvas = double(movie->frameSize().width()) * movie->frameSize().height() * 4;
    figure("seek_p50_ms", percentile(ms, 0.5));
    figure("seek_p99_ms", percentile(ms, 0.99));
    figure("seek_max_ms", percentile(ms, 1.0));
    figure("seek_failed", failed);
    figure("frames", frames);
    figure("width", movie->frameSize().width());
    figure("height", movie->frameSize().height());
    figure("canvas_mib", canvas / kMiB);
    // What the player allows its key frames: max(8 canvases, 64 MiB), here
    // far inside the default memory limit.
    figure("keyframe_cap_mib", std::max(8 * canvas, 64 * kMiB) / kMiB);
    figure("play_rss_growth_mib", (after - before) / 1024.0);
    return 0;
}

// QMovie's memory on the same file: every frame decoded in turn (QMovie
// reads the file through QImageReader and keeps no cache by default).
int childQMovieMemory(const std::string &path)
{
    QWidget host;
    host.resize(640, 480);
    auto *label = new QLabel(&host);
    label->move(8, 48);
    host.show();
    processFor(50);
    // Same order as in childMemory(): the window first, then the reset and the base value, then
    // the movie, so that the two peaks can be compared.
    const bool reset = resetPeakRss();
    const double before = statusKib("VmRSS");
    QMovie movie(QString::fromStdString(path));
    if (!movie.isValid()) {
        std::printf("error QMovie cannot read the file\n");
        return 1;
    }
    label->setMovie(&movie);
    label->resize(movie.frameRect().size());
    double peak = statusKib("VmRSS");
    long frames = 0;
    const int total = movie.frameCount();
    // Goes from frame to frame without waiting for the delays, as the manual clock allows in
    // childMemory(). A jump that fails ends the loop, and frames_played then shows how far it
    // came.
    while (frames < total && movie.jumpToNextFrame()) {
        QCoreApplication::processEvents();
        peak = std::max(peak, statusKib("VmRSS"));
        ++frames;
    }
    if (reset)
        peak = std::max(peak, statusKib("VmHWM"));
    figure("frames_played", static_cast<double>(frames));
    figure("peak_over_base_mib", (peak - before) / 1024.0);
    return 0;
}

// QMovie's CPU per second of playback, shown by a QLabel.
int childQMovieCpu(const std::string &path, double seconds)
{
    QWidget host;
    host.resize(640, 480);
    auto *label = new QLabel(&host);
    label->move(8, 48);
    host.show();
    processFor(50);
    QMovie movie(QString::fromStdString(path));
    if (!movie.isValid()) {
        std::printf("error QMovie cannot read the file\n");
        return 1;
    }
    label->setMovie(&movie);
    label->resize(movie.frameRect().size());
    processFor(200);
    long changes = 0;
    QObject::connect(&movie, &QMovie::frameChanged, [&] { ++changes; });
    const double cpuStart = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    movie.start();
    QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, &QCoreApplication::quit);
    QApplication::exec();
    const double cpuMs = processCpuMs() - cpuStart;
    const double wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    movie.stop();
    figure("qmovie_cpu_pct", 100.0 * cpuMs / wallMs);
    // The slot is connected before start(), so the first frame is part of the count and no plus
    // one is needed as in childCpu().
    figure("frames_shown", static_cast<double>(changes));
    return 0;
}

// Runs one test in a process of its own and returns its figures by key. Lines of any other kind
// are skipped. On failure *problem is set and the map holds whatever arrived until then, so
// callers have to expect missing keys.
std::map<std::string, double> runChild(
    const std::string &program, const std::vector<std::string> &arguments, std::string *problem)
{
    std::vector<std::string> all = {"--widget-child"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    WorkerProcess child(program, all);
    std::map<std::string, double> figures;
    while (auto line = child.readLine(kChildTimeoutMs)) {
        std::istringstream in(*line);
        std::string kind, key;
        in >> kind;
        if (kind == "figure") {
            double value = NAN;
            in >> key >> value;
            figures[key] = value;
        } else if (kind == "error") {
            *problem = line->substr(6);
        }
    }
    const std::string end = child.endDescription();
    // A message from the child says more than its exit status, so it is kept. The status is all
    // there is for tests that return 1 without an error line, such as childTimers() for a file
    // that does not load.
    if (end != "exit status 0" && problem->empty())
        *problem = end;
    return figures;
}

std::string fileMiB(const std::string &path)
{
    std::error_code ignored;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB",
        static_cast<double>(std::filesystem::file_size(path, ignored)) / kMiB);
    return text;
}

} // namespace

// Runs the one test named in options and returns the exit status of the process, where anything
// but 0 becomes a problem in runChild(). The QApplication has to exist before a test creates its
// first widget and stays until the test has returned.
int WidgetBench::childMain(int argc, char **argv, const BenchOptions &options)
{
    // Qt reads this variable when the QApplication is created, so it must be set before that. A
    // platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The meaning of widgetArgument depends on the test: "1" or "0" for a switch, seconds for the
    // CPU tests, a number of frames for timing, and a second file for timers.
    const std::string &test = options.widgetTest;
    const std::string &argument = options.widgetArgument;
    if (test == "load")
        return childLoad(options.file, argument == "1");
    if (test == "memory")
        return childMemory(options.file, argument == "1");
    if (test == "cpu")
        return childCpu(options.file, std::stod(argument));
    if (test == "timers")
        return childTimers(options.file, argument);
    if (test == "timing")
        return childTiming(options.file, std::stol(argument));
    if (test == "seek")
        return childSeek(options.file);
    if (test == "gui")
        return childGuiThread(options.file, argument == "1");
    if (test == "responsive")
        return childResponsive(options.file);
    if (test == "progressive")
        return ProgressiveBench::child(options.file);
    if (test == "firstframe")
        return FirstFrameBench::child(options.file);
    if (test == "qmovie-memory")
        return childQMovieMemory(options.file);
    if (test == "qmovie-cpu")
        return childQMovieCpu(options.file, std::stod(argument));
    // The text reaches the report through runChild(), so a name that differs between measure() and
    // this list shows up as a problem there.
    std::printf("error unknown widget test %s\n", test.c_str());
    return 2;
}

// Runs the tests one after another, waiting for each child, and prints each result before the next
// begins. files maps input names to paths; a name that is not in it gives an empty path, and the
// tests that need it are left out of both the text and the JSON.
std::string WidgetBench::measure(
    const std::string &program, const std::map<std::string, std::string> &files, bool shortMode)
{
    auto path = [&](const char *name) {
        const auto found = files.find(name);
        return found == files.end() ? std::string() : found->second;
    };
    const std::string big = path("gen-big"), small = path("gen-small"), sprite = path("gen-sprite"),
                      dense = path("gen-dense"), timing = path("gen-timing"),
                      once = path("gen-once"), noise = path("gen-noise"), huge = path("gen-huge");
    // The opening brace alone has size 1, which is how record() knows that no comma is needed yet.
    std::string json = "{";
    // Appends one test to the JSON. The problem is written even when it is empty, so each entry
    // has that key, and its comma is left out when a failed child gave no figures at all.
    auto record = [&](const std::string &name, const std::map<std::string, double> &figures,
                      const std::string &problem) {
        json += (json.size() > 1 ? ", " : "") + JsonText::quote(name) + ": {";
        bool first = true;
        for (const auto &[key, value] : figures) {
            json += (first ? "" : ", ") + JsonText::quote(key) + ": " + JsonText::number(value);
            first = false;
        }
        json += std::string(first ? "" : ", ") + "\"problem\": " + JsonText::quote(problem) + "}";
    };
    // A missing figure becomes NAN, so that a failed child prints as nan in the tables and not as
    // a very good zero.
    auto get = [](const std::map<std::string, double> &figures, const char *key) {
        const auto found = figures.find(key);
        return found == figures.end() ? NAN : found->second;
    };

    std::printf("\nthe widget (offscreen QApplication, each figure in a process of its own):\n");
    std::fflush(stdout);

    // Load.
    std::string readNote;
    if (!big.empty()) {
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        const std::size_t bytes = InputFile::read(big, &error).size();
        const double ms
            = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
        // Runs in this process and not in a child: it measures the engine without a widget, as a
        // scale for the load times below.
        const EngineCosts costs = engineCosts(big);
        char text[256];
        std::snprintf(text, sizeof text,
            "reading the %.0f MiB file alone %.0f ms (warm cache); the engine on it in memory: "
            "open (structure scan) %.1f ms, frame 0 %.2f ms, every frame %.0f ms",
            static_cast<double>(bytes) / kMiB, ms, costs.openMs, costs.firstFrameMs,
            costs.allFramesMs);
        readNote = text;
    }
    std::printf("  load (median of %d; goal: the read with PreloadSwitch True, a structure scan "
                "and frame 0, never a full decode)\n",
        kLoadRepeats);
    for (const auto &[name, file] : {std::pair{"big", big}, {"1mb", small}}) {
        if (file.empty())
            continue;
        for (const bool preload : {true, false}) {
            std::string problem;
            const auto figures = runChild(program, {"load", file, preload ? "1" : "0"}, &problem);
            // Builds names such as load_big_preload and load_1mb_stream. They are keys of the
            // returned JSON, so a change here changes what its readers find.
            record(
                std::string("load_") + name + (preload ? "_preload" : "_stream"), figures, problem);
            std::printf("    %-10s %-10s PreloadSwitch %-5s LoadFile %8.2f ms, frame 0 painted "
                        "%8.2f ms%s%s\n",
                name, fileMiB(file).c_str(), preload ? "True" : "False", get(figures, "load_ms"),
                get(figures, "painted_ms"), problem.empty() ? "" : "  PROBLEM: ", problem.c_str());
            std::fflush(stdout);
        }
    }
    if (!readNote.empty())
        std::printf("    for scale: %s\n", readNote.c_str());
    // From LoadFile to the end of the first paint, against QMovie in a QLabel.
    for (const auto &[name, file] :
        {std::pair{"first_frame_big", big}, {"first_frame_noise", noise}}) {
        if (file.empty())
            continue;
        std::string problem;
        const auto figures = runChild(program, {"firstframe", file}, &problem);
        record(name, figures, problem);
        std::printf("  first frame: %.1f ms (QMovie %.1f ms), %s %s, from LoadFile to the end of "
                    "the first paint, offscreen (median of 7 interleaved; goal: at most "
                    "QMovie's)%s%s\n",
            get(figures, "first_frame_ms"), get(figures, "qmovie_first_frame_ms"),
            std::filesystem::path(file).filename().c_str(), fileMiB(file).c_str(),
            problem.empty() ? "" : "  PROBLEM: ", problem.c_str());
        std::fflush(stdout);
    }

    // Memory.
    if (!big.empty()) {
        std::printf("  memory: peak RSS minus RSS before LoadFile, playing every frame of the "
                    "%s file (a manual clock steps through the deadlines)\n",
            fileMiB(big).c_str());
        std::error_code ignored;
        const double fileMib = static_cast<double>(std::filesystem::file_size(big, ignored)) / kMiB;
        for (const bool preload : {true, false}) {
            std::string problem;
            const auto figures = runChild(program, {"memory", big, preload ? "1" : "0"}, &problem);
            record(std::string("memory_") + (preload ? "preload" : "stream"), figures, problem);
            // The goal printed below is three canvases, plus the file itself when it is preloaded.
            // A canvas of 4 MiB and a file of 50 MiB give 62 MiB with preload and 12 MiB without.
            const double canvas = get(figures, "canvas_mib");
            std::printf("    PreloadSwitch %-5s %8.1f MiB over %4.0f of %4.0f frames (goal: %s3 "
                        "canvases = %.1f MiB, plus at most the cache budget)%s%s\n",
                preload ? "True" : "False", get(figures, "peak_over_base_mib"),
                get(figures, "frames_played"), get(figures, "frames_total"),
                preload ? ("file " + std::to_string(static_cast<int>(fileMib)) + " MiB + ").c_str()
                        : "",
                (preload ? fileMib : 0) + 3 * canvas,
                problem.empty() ? "" : "  PROBLEM: ", problem.c_str());
            std::fflush(stdout);
        }
    }

    // CPU per second of playback.
    const double seconds = shortMode ? 1 : 10;
    std::printf("  CPU per second of playback, %.0f s each (%% of one core)\n", seconds);
    for (const auto &[name, file] : {std::pair{"sprite", sprite}, {"dense", dense}}) {
        if (file.empty())
            continue;
        std::string problem;
        // The seconds travel as text, "10.000000", and childMain() turns them back into a number
        // with std::stod.
        const auto figures = runChild(program, {"cpu", file, std::to_string(seconds)}, &problem);
        record(std::string("cpu_") + name, figures, problem);
        const double widget = get(figures, "widget_cpu_pct");
        const double engine = get(figures, "engine_cpu_pct");
        std::printf(
            "    %-6s widget %6.2f%% (%.0f frames shown, %.0f due), engine alone on the same "
            "frames %6.2f%%, ratio %.2f (goal: %s); engine alone paced like playback %.2f%%, "
            "ratio %.2f%s%s\n",
            name, widget, get(figures, "frames_shown"), get(figures, "frames_due"), engine,
            widget / engine,
            std::string(name) == "sprite" ? "widget under 2%" : "ratio at most 1.3",
            get(figures, "engine_paced_cpu_pct"), widget / get(figures, "engine_paced_cpu_pct"),
            problem.empty() ? "" : "  PROBLEM: ", problem.c_str());
        std::fflush(stdout);
    }

    // Timers while nothing should run.
    if (!sprite.empty() && !once.empty()) {
        std::string problem;
        // Two files go to this child: the looping one as the file and the one that plays once in
        // the place of the test's argument.
        const auto figures = runChild(program, {"timers", sprite, once}, &problem);
        record("timers", figures, problem);
        std::printf("  timer schedules in %d ms (goal: none): loaded and stopped %.0f, after "
                    "stop() %.0f, hidden %.0f, finished %.0f%s; for reference playing %.0f, shown "
                    "again %.0f%s%s\n",
            kQuietMs, get(figures, "timers_loaded_stopped"), get(figures, "timers_after_stop"),
            get(figures, "timers_hidden"), get(figures, "timers_finished"),
            get(figures, "finished_seen") > 0 ? "" : " (finished never signalled)",
            get(figures, "timers_playing"), get(figures, "timers_shown_again"),
            problem.empty() ? "" : "  PROBLEM: ", problem.c_str());
        std::fflush(stdout);
    }

    // Frame timing.
    if (!timing.empty()) {
        // With 50 samples the 99th percentile is the slowest one itself, as ceil(49.5) - 1 is
        // index 49. With 1000 samples ten slower ones lie above it.
        const long frames = shortMode ? 50 : 1000;
        std::string problem;
        const auto figures
            = runChild(program, {"timing", timing, std::to_string(frames)}, &problem);
        record("timing", figures, problem);
        std::printf("  timing over %.0f frame changes of %.0f ms: lateness median %.3f ms, p99 "
                    "%.3f ms, max %.3f ms; drift at the end %.3f ms behind the schedule (median of "
                    "the last tenth; gained since the first tenth %.3f ms) (goal: p99 under 2 ms, "
                    "drift under 1 ms, idle machine)%s%s\n",
            get(figures, "timing_frames"), get(figures, "timing_delay_ms"),
            get(figures, "lateness_median_ms"), get(figures, "lateness_p99_ms"),
            get(figures, "lateness_max_ms"), get(figures, "drift_end_ms"),
            get(figures, "drift_trend_ms"), problem.empty() ? "" : "  PROBLEM: ", problem.c_str());
        std::fflush(stdout);
    }
    // The GUI thread's share of each frame.
    if (!huge.empty()) {
        std::string problem;
        // The same file is measured twice, here with room for a spare canvas and below without.
        // The goal applies to this first run; the second is printed for scale.
        const auto worker = runChild(program, {"gui", huge, "1"}, &problem);
        record("gui_thread", worker, problem);
        std::string alone;
        const auto here = runChild(program, {"gui", huge, "0"}, &alone);
        record("gui_thread_compositing", here, alone);
        std::printf("  gui thread per frame p99: %.2f ms (goal: under 1 ms; p50 %.2f, max %.2f ms: "
                    "from the deadline to the end of paintEvent over %.0f frames of %.0f x %.0f, "
                    "every frame changing wholly, in a 449 x 344 view)%s%s\n",
            get(worker, "gui_p99_ms"), get(worker, "gui_p50_ms"), get(worker, "gui_max_ms"),
            get(worker, "gui_frames"), get(worker, "width"), get(worker, "height"),
            problem.empty() ? "" : "  PROBLEM: ", problem.c_str());
        std::printf("    for scale, compositing on the GUI thread (no room for a spare canvas): "
                    "p99 %.2f ms, p50 %.2f ms%s%s\n",
            get(here, "gui_p99_ms"), get(here, "gui_p50_ms"),
            alone.empty() ? "" : "  PROBLEM: ", alone.c_str());
        std::fflush(stdout);
    }
    // The event loop while a large animation plays faster than it decodes.
    if (!huge.empty()) {
        std::string problem;
        const auto figures = runChild(program, {"responsive", huge}, &problem);
        record("responsive", figures, problem);
        std::printf("  event loop at speed 10000, %.0f x %.0f: longest gap of a 5 ms timer %.1f ms "
                    "playing, %.1f ms after a 900 ms stall (goal: each under 50 ms; %.0f frames "
                    "shown in 6 s)%s%s\n",
            get(figures, "width"), get(figures, "height"), get(figures, "playing_max_gap_ms"),
            get(figures, "after_stall_max_gap_ms"), get(figures, "frames_shown"),
            problem.empty() ? "" : "  PROBLEM: ", problem.c_str());
        std::fflush(stdout);
    }
    // Seeking.
    for (const auto &[name, file] : {std::pair{"seek", big}, {"seek_noise", noise}}) {
        if (file.empty())
            continue;
        std::string problem;
        const auto figures = runChild(program, {"seek", file}, &problem);
        record(name, figures, problem);
        // Two seek lines can appear in the report. The one for the noise file gets its frame size
        // into the label, to tell them apart.
        char label[64] = "seek p99:";
        if (std::string(name) != "seek") {
            std::snprintf(label, sizeof label, "seek p99 %.0fx%.0f:", get(figures, "width"),
                get(figures, "height"));
        }
        std::printf("  %s %.2f ms (goal: at most 10 ms; p50 %.2f, max %.2f ms; 200 "
                    "random jumps after one full play of the %.0f frames of %.0f x %.0f and a "
                    "first jump of %.1f ms from frame 0; key frames over the file %.0f ms after "
                    "it: RSS grew %.1f MiB, cap %.0f MiB)%s%s\n",
            label, get(figures, "seek_p99_ms"), get(figures, "seek_p50_ms"),
            get(figures, "seek_max_ms"), get(figures, "frames"), get(figures, "width"),
            get(figures, "height"), get(figures, "first_jump_ms"), get(figures, "collect_ms"),
            get(figures, "collected_rss_growth_mib"), get(figures, "keyframe_cap_mib"),
            problem.empty() ? "" : "  PROBLEM: ", problem.c_str());
        std::fflush(stdout);
    }

    // From the first byte to the first frame, served over the loopback address.
    if (!big.empty()) {
        std::string problem;
        const auto figures = runChild(program, {"progressive", big}, &problem);
        record("progressive", figures, problem);
        // A comparison with NAN is false, so a figure that is missing takes the same branch below
        // as a negative one.
        const double theirs = get(figures, "qmovie_progressive_ms");
        char qmovie[48];
        if (theirs >= 0)
            std::snprintf(qmovie, sizeof qmovie, "%.1f ms", theirs);
        else
            std::snprintf(qmovie, sizeof qmovie, "no frame from the reply");
        std::printf("  progressive first frame: %.1f ms (QMovie %s), %s served at 6.4 MB/s over "
                    "loopback (goal: at most QMovie's)%s%s\n",
            get(figures, "progressive_ms"), qmovie, fileMiB(big).c_str(),
            problem.empty() ? "" : "  PROBLEM: ", problem.c_str());
        std::fflush(stdout);
    }
    // QMovie on the same files, for scale.
    if (!big.empty()) {
        std::string problem;
        const auto figures = runChild(program, {"qmovie-memory", big}, &problem);
        record("qmovie_memory", figures, problem);
        std::printf("  QMovie (shown by a QLabel), memory on the %s file: %.1f MiB over %.0f "
                    "frames (Quorvel: see memory above)%s%s\n",
            fileMiB(big).c_str(), get(figures, "peak_over_base_mib"), get(figures, "frames_played"),
            problem.empty() ? "" : "  PROBLEM: ", problem.c_str());
        std::fflush(stdout);
    }
    // The same files and the same number of seconds as in the widget's CPU test, so that the
    // percentages can be set side by side.
    for (const auto &[name, file] : {std::pair{"sprite", sprite}, {"dense", dense}}) {
        if (file.empty())
            continue;
        std::string problem;
        const auto figures
            = runChild(program, {"qmovie-cpu", file, std::to_string(seconds)}, &problem);
        record(std::string("qmovie_cpu_") + name, figures, problem);
        std::printf("  QMovie (shown by a QLabel), CPU per second of playback, %-6s %6.2f%% (%.0f "
                    "frames shown; Quorvel: see CPU above)%s%s\n",
            name, get(figures, "qmovie_cpu_pct"), get(figures, "frames_shown"),
            problem.empty() ? "" : "  PROBLEM: ", problem.c_str());
        std::fflush(stdout);
    }
    // Closes the object that record() has been filling. Without any input files the result is
    // "{}".
    return json + "}";
}

} // namespace quorvel::bench
