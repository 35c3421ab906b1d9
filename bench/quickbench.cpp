// SPDX-License-Identifier: MIT
#include "quickbench.h"
#include "processfigures.h"

#include "jsontext.h"
#include "manybench.h"
#include "syntheticinputs.h"
#include "virtualdisplay.h"
#include "workerprocess.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace quorvel::bench {

namespace {

// Compares the cost of QuorvelImage and AnimatedImage in Qt Quick, each run in a child process of
// its own. The parent prepares the animation files and a display, starts the program with
// --quick-child for each item, setup and round, and reads back lines that begin with figure, info
// or error. The child warms up the window and the scene graph, takes a baseline, loads the scene,
// lets it settle and then measures for a fixed time. The parent prints medians over the rounds and
// returns them as JSON.
constexpr int kChildTimeoutMs = 60'000;
constexpr int kDisplayWidth = 1920;
constexpr int kDisplayHeight = 1080;
constexpr int kGridItems = 200;
constexpr int kGridColumns = 20;
constexpr int kGridCell = 80;

// The bench's dense 480 x 270 animation: every frame covers the canvas with
// a noisy gradient, 25 frames of 40 ms (one loop a second).
const SceneSpec kDense{
    "gen-dense-480x270x25.gif", SceneKind::Photo, 480, 270, 25, 4, false, 12, InputUse::Playback};

// One QML type under test. The key travels to the child as an argument and comes back as the
// item's name in the results and the JSON.
struct Item {
    const char *key; // the child's argument
    const char *type; // the QML type
    const char *import; // the import line it needs beside QtQuick's
};

constexpr Item kOurs{"quorvel", "QuorvelImage", "import Quorvel\n"};
constexpr Item kTheirs{"animatedimage", "AnimatedImage", ""};

// One scene to measure. The key selects the QML text in sceneText() and the file or folder that
// measure() passes to the child.
struct Setup {
    const char *key;
    const char *title;
    int width, height; // of the window
};

// The grid window is 20 * 80 = 1600 wide and 200 / 20 * 80 = 800 high, so all 200 cells are in
// view at once and the window fits the 1920 x 1080 display.
constexpr Setup kSetups[] = {
    {"dense", "one dense animation", 640, 480},
    {"grid", "200 small animations in a GridView", kGridColumns *kGridCell,
        kGridItems / kGridColumns *kGridCell},
};

// CPU time so far, in ms: the GUI thread's, the scene graph's render
// thread's, Mesa's rendering threads' (all read from /proc/self/task) and
// the whole process's.
struct CpuTimes {
    // The first three don't add up to process: threads with other names count only there.
    double gui = 0, render = 0, mesa = 0, process = 0;
};

// A thread's run time in ms: schedstat's nanoseconds where the kernel keeps
// them, else stat's clock ticks (user + system).
double threadMs(const std::filesystem::path &task)
{
    // Only the first number is read, the time spent on the CPU in nanoseconds.
    std::ifstream schedstat(task / "schedstat");
    double ns = 0;
    if (schedstat >> ns)
        return ns / 1e6;
    std::ifstream stat(task / "stat");
    std::string text;
    std::getline(stat, text);
    // The thread name stands in parentheses and may itself hold blanks or parentheses, so the
    // fields are counted from the last closing one.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Skips the parenthesis and the blank after it: in "7 (a b) S 1" reading starts at S, which is
    // field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    // After the name: state is field 3, utime 14 and stime 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            user = std::stod(field);
        else if (index == 15)
            system = std::stod(field);
    }
    // Ticks to ms: at 100 ticks a second, 250 ticks are 2500 ms.
    return (user + system) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The kernel cuts thread names to 15 characters, which "QSGRenderThread" just fits; a longer
// prefix would never match. A thread that has ended meanwhile gives an empty name.
std::string threadName(const std::filesystem::path &task)
{
    std::ifstream comm(task / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Sorts the live threads by id and name and adds up their run times. The values are running
// totals, so only the difference of two calls means anything. With the basic render loop there is
// no render thread: its work is then in gui, and render stays 0.
CpuTimes cpuTimes()
{
    CpuTimes times;
    const std::string gui = std::to_string(getpid());
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string name = threadName(task.path());
        // On Linux the main thread's id equals the process id, and the task folders are named by
        // thread id.
        if (task.path().filename() == gui)
            times.gui += threadMs(task.path());
        else if (name.rfind("QSGRenderThread", 0) == 0)
            times.render += threadMs(task.path());
        else if (name.rfind("llvmpipe", 0) == 0)
            times.mesa += threadMs(task.path());
    }
    // The process clock also keeps the time of threads that have ended, which the task folder no
    // longer lists.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    times.process = double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    return times;
}

bool hasThreadNamed(const std::string &prefix)
{
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (threadName(task.path()).rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// Waits inside an event loop, not in a sleep, so that timers, animations and window updates go on
// meanwhile.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The line format is the one runChild() splits at blanks, so a key must not contain any.
void figure(const char *key, double value)
{
    std::printf("figure %s %.6f\n", key, value);
}

// Counts the frame changes of every item it is connected to.
class FrameCounter final : public QObject {
    Q_OBJECT
public:
    // Runs from the moment watch() connects, which childMain() does only after the settling time.
    long changes = 0;
    int items = 0;
    // Items whose status was Ready at the time of watch(); later changes of status are not
    // followed.
    int ready = 0;

    // Connects to each item under root that has a frameChanged signal.
    void watch(QQuickItem *root)
    {
        // Only descendants are examined, not root itself. The recursion is needed for the
        // GridView, whose delegates sit under its content item and not directly under the view.
        for (QQuickItem *child : root->childItems()) {
            const QMetaObject *meta = child->metaObject();
            // Signal and slot are looked up by name at run time, so both item types take the same
            // path. As count() has no parameters, it fits the signal whatever arguments that
            // carries.
            const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("count()"));
            for (int i = 0; i < meta->methodCount(); ++i) {
                const QMetaMethod method = meta->method(i);
                if (method.methodType() == QMetaMethod::Signal && method.name() == "frameChanged") {
                    connect(child, method, this, slot);
                    ++items;
                    // A type without a status property yields an invalid QMetaProperty here, and
                    // isEnumType() is then false: the item counts in items but not in ready.
                    const QMetaProperty status = meta->property(meta->indexOfProperty("status"));
                    const int value = child->property("status").toInt();
                    // Compares the enumerator's name, because each type has an enum of its own and
                    // the numbers need not agree.
                    if (status.isEnumType()
                        && qstrcmp(status.enumerator().valueToKey(value), "Ready") == 0)
                        ++ready;
                    // One connection per item; a second match would count each change twice.
                    break;
                }
            }
            watch(child);
        }
    }

public slots:
    void count() { ++changes; }
};

// Builds the QML of the measured scene. For "dense" path is the GIF itself, for the grid the
// folder that holds the emote files.
QString sceneText(const Item &item, const Setup &setup, const QString &path)
{
    QString text = QStringLiteral("import QtQuick\n") + QLatin1String(item.import);
    const QString type = QLatin1String(item.type);
    if (qstrcmp(setup.key, "dense") == 0) {
        text += QStringLiteral("Item {\n    %1 { x: 8; y: 8; source: \"%2\" }\n}\n")
                    .arg(type, QUrl::fromLocalFile(path).toString());
    } else {
        // %3 serves both cell sides and %6 both item sides, 80 - 4 = 76. The percent sign before a
        // blank is no place marker and stays as QML's remainder operator: with N files, item N
        // shows emote-0.gif again.
        text += QStringLiteral("GridView {\n"
                               "    width: %1; height: %2; cellWidth: %3; cellHeight: %3\n"
                               "    interactive: false\n"
                               "    model: %4\n"
                               "    delegate: %5 {\n"
                               "        width: %6; height: %6\n"
                               "        fillMode: Image.PreserveAspectFit\n"
                               "        source: \"%7/emote-\" + (index % %8) + \".gif\"\n"
                               "    }\n"
                               "}\n")
                    .arg(setup.width)
                    .arg(setup.height)
                    .arg(kGridCell)
                    .arg(kGridItems)
                    .arg(type)
                    .arg(kGridCell - 4)
                    .arg(QUrl::fromLocalFile(path).toString())
                    .arg(ManyBench::kAnimationFiles);
    }
    return text;
}

// The GL renderer's name, read once on the thread that renders.
class RendererName {
public:
    // Called before every frame, but only the first call gets past the exchange. It has to run on
    // the rendering thread, where the OpenGL context is current.
    void take()
    {
        if (taken_.exchange(true))
            return;
        // Only the OpenGL backend has a current context here.
        QOpenGLContext *context = QOpenGLContext::currentContext();
        const auto *name = context ? context->functions()->glGetString(GL_RENDERER) : nullptr;
        // childMain() asks for the name on the GUI thread, while this may run on the render
        // thread.
        const std::lock_guard lock(mutex_);
        name_ = name ? reinterpret_cast<const char *>(name) : "";
    }
    std::string name()
    {
        const std::lock_guard lock(mutex_);
        return name_;
    }

private:
    // Marks that a call has begun, not that name_ is filled in yet.
    std::atomic<bool> taken_{false};
    std::mutex mutex_;
    std::string name_;
};

// Null for an unknown key, which childMain() answers with exit status 2.
const Setup *setupNamed(const std::string &key)
{
    for (const Setup &setup : kSetups) {
        if (key == setup.key)
            return &setup;
    }
    return nullptr;
}

// Starts one child and collects its lines until there are no more. Figures that came before a
// failure are still returned, with the failure in problem. The info map is shared by the caller's
// runs, so a later child overwrites the values of an earlier one.
std::map<std::string, double> runChild(const std::string &program,
    const std::vector<std::string> &arguments, std::map<std::string, std::string> *info,
    std::string *problem)
{
    std::vector<std::string> all = {"--quick-child"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    WorkerProcess child(program, all);
    std::map<std::string, double> figures;
    // The limit holds for each line, not for the whole run. The first wait is the long one: it
    // spans the child's start, warm-up, settling and measuring, as the figures are printed only at
    // the end.
    while (auto line = child.readLine(kChildTimeoutMs)) {
        std::istringstream in(*line);
        std::string kind, key;
        in >> kind >> key;
        if (kind == "figure") {
            double value = NAN;
            in >> value;
            figures[key] = value;
        } else if (kind == "info") {
            std::string rest;
            // Takes the rest of the line, since a renderer's name may contain blanks.
            std::getline(in >> std::ws, rest);
            (*info)[key] = rest;
        } else if (kind == "error") {
            *problem = line->substr(6);
        }
    }
    const std::string end = child.endDescription();
    // The exit status is reported only when the child sent no error line, which says more.
    if (end != "exit status 0" && problem->empty())
        *problem = end;
    return figures;
}

// Gets its own copy to filter and sort. {3, 1, 2} gives 2 and {1, 2, 3, 4} gives 2.5; no usable
// value gives NaN.
double median(std::vector<double> values)
{
    // NaN has no place in an ordering, so std::sort must not see one.
    std::erase_if(values, [](double value) { return std::isnan(value); });
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

// Measures one item in one setup and prints the figures for runChild(). After --quick-child come
// the item, the setup, the path, the settling and measuring times in seconds, and the display.
// Returns 2 for bad arguments and 1 when the QML can't be created.
int QuickBench::childMain(int argc, char **argv)
{
    if (argc < 8)
        return 2;
    const std::string itemKey = argv[2];
    const Setup *setup = setupNamed(argv[3]);
    const QString path = QString::fromLocal8Bit(argv[4]);
    const int settleMs = int(std::atof(argv[5]) * 1000);
    const int measureMs = int(std::atof(argv[6]) * 1000);
    const std::string display = argv[7];
    const Item *item = itemKey == kOurs.key ? &kOurs : itemKey == kTheirs.key ? &kTheirs : nullptr;
    if (!setup || !item)
        return 2;
    // measure() passes "-" when it has no X display. The variables must be set before
    // QGuiApplication is constructed, because that loads the platform plugin.
    if (display == "-") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
    } else {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", display.c_str());
        // Makes Mesa draw on the CPU, so the drawing shows up in the CPU figures.
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    }
    QGuiApplication app(argc, argv);

    // The window, the scene graph, Mesa's shaders and the imports are in the
    // baseline: the figures are what the animations cost.
    QQuickWindow window;
    window.resize(setup->width, setup->height);
    RendererName renderer;
    // The direct connection runs take() on the thread that emits the signal. A queued one would
    // run on the GUI thread, where the render thread's context is not current.
    QObject::connect(
        &window, &QQuickWindow::beforeRendering, &window, [&renderer] { renderer.take(); },
        Qt::DirectConnection);
    // Atomic because the render thread counts up while the GUI thread waits in render().
    std::atomic<int> frames{0};
    QObject::connect(
        &window, &QQuickWindow::afterRendering, &window, [&frames] { ++frames; },
        Qt::DirectConnection);
    // Runs the event loop until the window has rendered `count` more frames
    // (at most 5 s).
    const auto render = [&window, &frames](int count) {
        const int wanted = frames + count;
        QElapsedTimer waited;
        waited.start();
        while (frames < wanted && waited.elapsed() < 5000) {
            // A scene that doesn't change draws no new frames, so each pass asks for one. When the
            // 5 s run out, the child goes on without an error.
            window.update();
            runFor(10);
        }
    };
    window.show();
    render(3);
    QQmlEngine engine;
    if (!QStringLiteral(QUORVEL_BENCH_QML_DIR).isEmpty())
        engine.addImportPath(QStringLiteral(QUORVEL_BENCH_QML_DIR));
    // Still images of the same file, smoothed and not, drawn and removed:
    // Mesa compiles its shaders for textured quads (touching much of
    // LLVM's code) before the baseline, not during the figures.
    const QString still = QUrl::fromLocalFile(
        qstrcmp(setup->key, "dense") == 0 ? path : path + QStringLiteral("/emote-0.gif"))
                              .toString();
    QQmlComponent warm(&engine);
    // The import line is part of the warm-up, so the cost of loading the module falls before the
    // baseline. 76 is the size of the images in the grid as well.
    warm.setData(QStringLiteral("import QtQuick\n%1Item {\n"
                                "    Image { source: \"%2\"; width: 76; height: 76 }\n"
                                "    Image { x: 100; source: \"%2\"; smooth: false }\n}\n")
                     .arg(QLatin1String(item->import), still)
                     .toUtf8(),
        QUrl(QStringLiteral("warm.qml")));
    auto *warmRoot = qobject_cast<QQuickItem *>(warm.create());
    if (!warmRoot) {
        std::printf("error %s\n", warm.errorString().simplified().toStdString().c_str());
        return 1;
    }
    warmRoot->setParentItem(window.contentItem());
    render(3);
    // The still images must be gone, and frames drawn without them, before memory is read;
    // otherwise their memory would be part of the baseline.
    delete warmRoot;
    render(3);
    runFor(100);
    // Without the reset the peak would still contain that of start-up and warm-up.
    const bool peakReset = resetPeakRss();
    const double baseKib = statusKib("VmRSS");

    QElapsedTimer wall;
    wall.start();
    // Taken before the scene is created, so the settling figures include parsing the QML and
    // loading the files.
    const CpuTimes start = cpuTimes();
    QQmlComponent scene(&engine);
    scene.setData(sceneText(*item, *setup, path).toUtf8(), QUrl(QStringLiteral("scene.qml")));
    auto *root = qobject_cast<QQuickItem *>(scene.create());
    if (!root) {
        std::printf("error %s\n", scene.errorString().simplified().toStdString().c_str());
        return 1;
    }
    // Sets only the visual parent, which does not own the item; childMain() deletes root itself at
    // the end.
    root->setParentItem(window.contentItem());
    runFor(settleMs);
    FrameCounter counter;
    // Has to come after settling, when the view has created its delegates; items made later would
    // not be counted.
    counter.watch(root);
    const CpuTimes settled = cpuTimes();
    const double settledMs = double(wall.nsecsElapsed()) / 1e6;
    runFor(measureMs);
    const CpuTimes end = cpuTimes();
    // The wall clock runs through from before loading, so the settling part is taken off.
    const double steadyMs = double(wall.nsecsElapsed()) / 1e6 - settledMs;
    // If the peak could not be reset, the current size stands in for it. The maximum also keeps
    // the peak from falling below the current size.
    const double peakKib = std::max(peakReset ? statusKib("VmHWM") : 0, statusKib("VmRSS"));

    // Percent of one core: 250 ms of CPU in 5000 ms is 5 %. The process as a whole can exceed 100
    // with several threads.
    const auto percent = [](double ms, double overMs) { return 100.0 * ms / overMs; };
    figure("gui_pct", percent(end.gui - settled.gui, steadyMs));
    figure("render_pct", percent(end.render - settled.render, steadyMs));
    figure("mesa_pct", percent(end.mesa - settled.mesa, steadyMs));
    figure("process_pct", percent(end.process - settled.process, steadyMs));
    figure("settle_gui_pct", percent(settled.gui - start.gui, settledMs));
    figure("settle_process_pct", percent(settled.process - start.process, settledMs));
    // Growth over the warmed-up baseline in MiB, not the size of the process.
    figure("peak_mib", (peakKib - baseKib) / 1024.0);
    figure("end_mib", (statusKib("VmRSS") - baseKib) / 1024.0);
    // The sum over all items: one item playing 25 frames of 40 ms makes 125 changes in 5 s, thus
    // 25 per second.
    figure("frames_per_s", double(counter.changes) * 1000.0 / steadyMs);
    figure("items", counter.items);
    figure("ready", counter.ready);
    const QSGRendererInterface::GraphicsApi api = window.rendererInterface()->graphicsApi();
    std::printf("info backend %s\n",
        api == QSGRendererInterface::OpenGL         ? "OpenGL"
            : api == QSGRendererInterface::Software ? "software"
                                                    : "other");
    const std::string rendererName = renderer.name();
    // The dash keeps the line's third field filled; measure() turns it back into an empty name.
    std::printf("info renderer %s\n", rendererName.empty() ? "-" : rendererName.c_str());
    // Must be asked while the window still exists, as the render thread belongs to it.
    std::printf("info loop %s\n", hasThreadNamed("QSGRenderThread") ? "threaded" : "basic");
    std::fflush(stdout);
    // Deleted here, while the engine and the window it depends on still exist.
    delete root;
    return 0;
}

// Runs every setup with every item and gathers the results. Only missing animation files end it
// early with "null"; a failing child is listed as a problem and the other runs go on.
std::string QuickBench::measure(
    const std::string &program, const std::string &cacheDir, bool shortMode)
{
    std::string error;
    const std::string dense = SyntheticInputs::ensure(kDense, cacheDir, &error);
    const std::string folder = ManyBench::animationFolder(cacheDir);
    std::vector<const Item *> items;
    if (std::string(QUORVEL_BENCH_QML_DIR).empty())
        std::printf("\nqml: the Quorvel QML module is not built; AnimatedImage alone\n");
    else
        items.push_back(&kOurs);
    // AnimatedImage runs in any case, being the measure for the other item.
    items.push_back(&kTheirs);
    if (dense.empty() || folder.empty()) {
        std::printf("\nqml: could not write the animations (%s); skipped\n", error.c_str());
        return "null";
    }
    VirtualDisplay display;
    std::string displayProblem;
    // Without an X display the children fall back to the offscreen platform and the software
    // backend, and the heading gives the reason.
    const bool onX = display.start(kDisplayWidth, kDisplayHeight, 10'000, &displayProblem);
    const std::string displayName = onX ? display.name() : "-";
    const int rounds = shortMode ? 1 : 3;
    const double settle = shortMode ? 0.3 : 1.0;
    const double seconds = shortMode ? 0.7 : 5.0;

    std::map<std::string, std::string> info;
    std::string json = "{";
    bool headed = false;
    for (const Setup &setup : kSetups) {
        const std::string file = qstrcmp(setup.key, "dense") == 0 ? dense : folder;
        std::map<std::string, std::map<std::string, std::vector<double>>> runs; // item, key
        std::map<std::string, std::string> problems;
        for (int round = 0; round < rounds; ++round) {
            // Interleaved, each round starting with the other item.
            for (std::size_t i = 0; i < items.size(); ++i) {
                // With two items, round 0 runs 0 then 1 and round 1 runs 1 then 0, so a slow drift
                // of the machine doesn't burden the same item each time.
                const Item *item = items[(i + std::size_t(round)) % items.size()];
                std::string problem;
                const auto figures = runChild(program,
                    {item->key, setup.key, file, std::to_string(settle), std::to_string(seconds),
                        displayName},
                    &info, &problem);
                for (const auto &[key, value] : figures)
                    runs[item->key][key].push_back(value);
                // Keeps the last problem of each item; the figures of its other rounds still enter
                // the median.
                if (!problem.empty())
                    problems[item->key] = problem;
            }
        }
        // The heading waits for the first setup's children, because the backend, renderer and
        // render loop are known only from their info lines.
        if (!headed) {
            headed = true;
            const std::string gl = info["renderer"] == "-" ? "" : info["renderer"];
            std::printf("\nqml items against AnimatedImage (%s, Qt Quick's %s backend%s%s, %s "
                        "render loop; %s of %.1f s after %.1f s of settling, one child process "
                        "each):\n",
                onX ? ("X11 on the bench's own Xvfb " + displayName).c_str()
                    : ("offscreen (no Xvfb: " + displayProblem + ")").c_str(),
                info["backend"].c_str(), gl.empty() ? "" : " on ", gl.c_str(), info["loop"].c_str(),
                rounds > 1 ? ("medians of " + std::to_string(rounds) + " interleaved runs").c_str()
                           : "one run",
                seconds, settle);
        }
        // NaN for an item that returned no figures at all. For a single missing figure the lookup
        // adds an empty list, so its key appears in the JSON too.
        const auto get = [&](const Item &item, const char *key) {
            const auto found = runs.find(item.key);
            return found == runs.end() ? NAN : median(found->second[key]);
        };
        const bool both = items.size() == 2;
        // With AnimatedImage alone both names refer to it, and the lines below need no second
        // form.
        const Item &ours = both ? kOurs : kTheirs;
        const char *title = setup.title;
        std::printf("  %s (%s):\n", title,
            qstrcmp(setup.key, "dense") == 0 ? "gen-dense-480x270x25.gif, 25 frames of 40 ms"
                                             : "the many-animations files, 8 to 24 frames each");
        // Without the module, AnimatedImage's figures stand on both sides
        // and the lines say so instead of naming a goal.
        const char *lead = both ? "qml" : "AnimatedImage alone (no Quorvel module):";
        std::printf("    %s gui thread cpu per second: %.2f %% (AnimatedImage %.2f %%) for %s; "
                    "process %.1f %% (AnimatedImage %.1f %%), render thread %.1f %% (%.1f %%), "
                    "Mesa's threads %.1f %% (%.1f %%); while settling gui thread %.1f %% (%.1f "
                    "%%); frame changes per second %.0f (%.0f) (goal: gui thread at most 0.5 of "
                    "AnimatedImage's)\n",
            lead, get(ours, "gui_pct"), get(kTheirs, "gui_pct"), title, get(ours, "process_pct"),
            get(kTheirs, "process_pct"), get(ours, "render_pct"), get(kTheirs, "render_pct"),
            get(ours, "mesa_pct"), get(kTheirs, "mesa_pct"), get(ours, "settle_gui_pct"),
            get(kTheirs, "settle_gui_pct"), get(ours, "frames_per_s"),
            get(kTheirs, "frames_per_s"));
        std::printf("    %s peak memory: %.1f MiB (AnimatedImage %.1f MiB) for %s; at the end "
                    "%.1f MiB (%.1f MiB); items ready %.0f of %.0f (%.0f of %.0f) (goal: at most "
                    "0.25 of AnimatedImage's)\n",
            lead, get(ours, "peak_mib"), get(kTheirs, "peak_mib"), title, get(ours, "end_mib"),
            get(kTheirs, "end_mib"), get(ours, "ready"), get(ours, "items"), get(kTheirs, "ready"),
            get(kTheirs, "items"));
        for (const auto &[key, problem] : problems)
            std::printf("    %s  PROBLEM: %s\n", key.c_str(), problem.c_str());
        std::fflush(stdout);

        // A length of 1 means that only the opening brace is there, so no comma is due. The
        // nesting is setup, item, figure, with the median as the value.
        json += std::string(json.size() > 1 ? ", " : "") + JsonText::quote(setup.key) + ": {";
        bool firstItem = true;
        // The map sorts by key, so animatedimage precedes quorvel whatever the order of the runs.
        // An item without any figures is left out.
        for (const auto &[key, figures] : runs) {
            json += std::string(firstItem ? "" : ", ") + JsonText::quote(key) + ": {";
            firstItem = false;
            bool first = true;
            for (const auto &[name, values] : figures) {
                json += std::string(first ? "" : ", ") + JsonText::quote(name) + ": "
                    + JsonText::number(median(values));
                first = false;
            }
            json += "}";
        }
        json += "}";
    }
    return json + "}";
}

} // namespace quorvel::bench

#include "quickbench.moc"
