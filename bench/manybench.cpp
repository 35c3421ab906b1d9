// SPDX-License-Identifier: MIT
#include "manybench.h"
#include "processfigures.h"

#include "gifencoder.h"
#include "workerprocess.h"

#include <quorvel/quorvel.h>
#include <quorvel/quorvelmovie.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QMovie>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWindow>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace quorvel::bench {

namespace {

// Compares many small animations shown by this library with the same files shown by QMovie, in
// processor time, resident memory and wake-ups. measure() makes sure the GIFs are in the cache
// folder, then runs one child process for each side of each setup. In the child, childMain()
// builds that setup, lets it settle, measures for the given seconds and prints "key value" lines.
// runChild() collects those lines into a map, from which measure() prints both sides. The two
// processes share just the setup names and the three keys, so these have to match at both ends.
constexpr int kFiles = ManyBench::kAnimationFiles;
constexpr int kCopies = 4; // each file shown this many times
// 50 files times 4 is 200, a number the setup names and titles spell out, so they have to be
// edited along with it.
constexpr int kViews = kFiles * kCopies;
constexpr int kCell = 170;
constexpr int kColumns = 10;
// The child prints nothing until its figures are ready, so the wait for the first line has to
// cover start-up, the settling second and the whole measured time.
constexpr int kChildTimeoutMs = 120'000;

// File i: sides from 28 x 28 to 160 x 160, some wider than high; even files
// redraw the whole canvas every frame, odd ones a moving square on a kept
// background.
bool writeAnimation(int i, const std::string &path)
{
    // Dividing by kFiles - 1 lets the last file reach 160: i = 0 gives 28, i = 25 gives 28 + 3300
    // / 49 = 95, i = 49 gives 160.
    const int side = 28 + (160 - 28) * i / (kFiles - 1);
    const auto width = std::uint16_t(side);
    // Every third file is three quarters as high as wide but not under 28: i = 5 is 41 x 30, while
    // i = 2 would be 33 x 24 and becomes 33 x 28.
    const auto height = std::uint16_t(i % 3 == 2 ? std::max(28, side * 3 / 4) : side);
    // Between 8 and 24 frames: i = 0 has 8, i = 5 has 8 + 35 % 17 = 9.
    const int frames = 8 + (i * 7) % 17;
    std::vector<Rgb> palette(16);
    for (int c = 0; c < 16; ++c)
        palette[std::size_t(c)] = {std::uint8_t(c * 16), std::uint8_t((c * 37 + i * 11) & 0xFF),
            std::uint8_t(255 - c * 16)};
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    GifEncoder encoder(out, width, height, palette, std::uint16_t(0));
    std::vector<std::uint8_t> pixels(std::size_t(width) * height);
    const int square = std::max(8, side / 4);
    for (int f = 0; f < frames; ++f) {
        EncoderFrame frame;
        // From 4 to 10 hundredths of a second, so that the files do not all change frames in step.
        frame.delayCs = std::uint16_t(4 + i % 7);
        // Frame 0 covers the whole canvas in odd files too; it is the background their squares
        // move over.
        if (f == 0 || i % 2 == 0) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels[std::size_t(y) * width + std::size_t(x)]
                        = std::uint8_t(((x + f * 3) / 4 + (y + f) / 5 + ((x * y + f) % 3)) & 15);
            frame.width = width;
            frame.height = height;
            // The span points into pixels, which the next frame overwrites, so the encoder must be
            // done with it when addFrame() returns.
            frame.indices = std::span(pixels.data(), pixels.size());
        } else {
            // The modulo is the room left beside the square, so left + square stays within the
            // width, and likewise for the height.
            frame.left = std::uint16_t((f * 5) % std::max(1, width - square));
            frame.top = std::uint16_t((f * 3) % std::max(1, height - square));
            frame.width = frame.height = std::uint16_t(square);
            // The square is one colour, packed without gaps at the start of pixels; the rest of
            // the buffer is not read for this frame.
            std::fill(pixels.begin(), pixels.begin() + square * square, std::uint8_t(f & 15));
            frame.indices = std::span(pixels.data(), std::size_t(square) * square);
        }
        encoder.addFrame(frame);
    }
    const bool ok = encoder.finish();
    // fclose() stands first so that the file is closed even when finish() failed; its own result
    // catches data that could not be flushed.
    return std::fclose(out) == 0 && ok;
}

// Looks only at whether a file exists and keeps those that do, so a change to writeAnimation()
// takes effect once the "many" folder has been cleared. The first file that cannot be written ends
// the loop with an empty result.
std::string ensureFiles(const std::string &cacheDir)
{
    const std::filesystem::path folder = std::filesystem::path(cacheDir) / "many";
    // A folder that could not be made shows up as a failed fopen() in writeAnimation().
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    for (int i = 0; i < kFiles; ++i) {
        const std::filesystem::path file = folder / ("emote-" + std::to_string(i) + ".gif");
        if (!std::filesystem::exists(file) && !writeAnimation(i, file.string()))
            return {};
    }
    return folder.string();
}

QString fileFor(const QString &folder, int view)
{
    // Copies of a file are kFiles views apart: views 3, 53, 103 and 153 show emote-3.gif.
    return folder + QStringLiteral("/emote-%1.gif").arg(view % kFiles);
}

// Every voluntary context switch of the process: each time one of its
// threads slept and was woken.
long wakeUps()
{
    rusage usage{};
    // A running total since the process began, so childMain() takes the difference of two
    // readings.
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// A grid of views in a scroll area; rowsInView rows of kColumns in view;
// blankRows empty rows of cells below the views.
void buildViews(QScrollArea &area, const QString &folder, bool ours, int views, int rowsInView,
    std::vector<std::unique_ptr<QMovie>> &movies, int blankRows = 0)
{
    // Qt owns everything made with new here: the grid belongs to content, addWidget() gives the
    // cells to content, and setWidget() gives content to the area.
    auto *content = new QWidget;
    auto *grid = new QGridLayout(content);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    for (int v = 0; v < views; ++v) {
        QWidget *cell = nullptr;
        if (ours) {
            auto *view = new Quorvel;
            view->LoadFile(fileFor(folder, v));
            view->Play();
            cell = view;
        } else {
            auto *label = new QLabel;
            // QLabel::setMovie() does not take ownership, so movies must outlive the labels in the
            // area. Growing the vector moves the pointers, not the movies.
            movies.push_back(std::make_unique<QMovie>(fileFor(folder, v)));
            label->setMovie(movies.back().get());
            movies.back()->start();
            cell = label;
        }
        // Larger than the largest animation (160), so every row is exactly kCell high and the
        // scroll positions can be worked out.
        cell->setFixedSize(kCell, kCell);
        grid->addWidget(cell, v / kColumns, v % kColumns);
    }
    if (blankRows > 0) {
        auto *blank = new QWidget;
        blank->setFixedSize(kColumns * kCell, blankRows * kCell);
        // The first free row, rounded up: 200 views give row 20. With two blank rows and two in
        // view, scrolling to the end (22 * 170 - 340 = 3400) puts just the blank in the viewport.
        grid->addWidget(blank, (views + kColumns - 1) / kColumns, 0, 1, kColumns);
    }
    // Without frame and scroll bars the viewport is as large as the area, so exactly rowsInView
    // rows show. The hidden scroll bar can still be moved by code.
    area.setFrameShape(QFrame::NoFrame);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setWidget(content);
    area.resize(kColumns * kCell, rowsInView * kCell);
}

// One movie per row, painted by the delegate.
class MovieDelegate final : public QStyledItemDelegate {
public:
    std::vector<std::shared_ptr<QuorvelMovie>> ours; // QuorvelMovie::shared(), one per file
    std::vector<std::unique_ptr<QMovie>> theirs;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override
    {
        // The row number is the index into whichever vector buildList() filled; the other is
        // empty. A row past both paints nothing.
        const auto row = std::size_t(index.row());
        if (row < ours.size())
            painter->drawPixmap(option.rect.topLeft(), ours[row]->currentPixmap());
        else if (row < theirs.size())
            painter->drawPixmap(option.rect.topLeft(), theirs[row]->currentPixmap());
    }
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return {kCell, kCell};
    }
};

// Gives each row an empty item and a movie whose frameChanged repaints that row. The list owns
// neither model nor delegate, and the repaint lambdas refer to list and model, so the caller keeps
// all three alive while events run.
void buildList(QListView &list, QStandardItemModel &model, MovieDelegate &delegate,
    const QString &folder, bool ours)
{
    for (int v = 0; v < kViews; ++v) {
        model.appendRow(new QStandardItem);
        // v is copied because the loop goes on. A row scrolled out of view has its rectangle
        // outside the viewport, so its update paints nothing.
        const auto repaint
            = [&list, &model, v] { list.viewport()->update(list.visualRect(model.index(v, 0))); };
        if (ours) {
            delegate.ours.push_back(QuorvelMovie::shared(fileFor(folder, v)));
            QObject::connect(
                delegate.ours.back().get(), &QuorvelMovie::frameChanged, &list, repaint);
        } else {
            delegate.theirs.push_back(std::make_unique<QMovie>(fileFor(folder, v)));
            QMovie *movie = delegate.theirs.back().get();
            QObject::connect(movie, &QMovie::frameChanged, &list, repaint);
            movie->start();
        }
    }
    list.setModel(&model);
    list.setItemDelegate(&delegate);
    // Lets the list take one row's size for all instead of asking the delegate for each.
    list.setUniformItemSizes(true);
    list.resize(kCell + 20, 6 * kCell);
}

// Shows widget and runs the event loop until the platform exposes it (at most 5 s).
void showExposed(QWidget &widget)
{
    widget.show();
    QElapsedTimer waited;
    waited.start();
    // windowHandle() is null until show() has made the native window, hence the test before
    // isExposed(). Running out of time is not reported.
    while (
        !(widget.windowHandle() && widget.windowHandle()->isExposed()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Setup {
    const char *name; // the child's argument, without the "ours-"/"qmovie-" prefix
    const char *title;
};

// childMain() branches on these names. One it does not know ends the child without figures, and
// the parent prints nan.
constexpr Setup kSetups[] = {
    {"all", "200 views in a scroll area, all in view"},
    {"twenty-of-200", "200 views in a scroll area, 20 in view"},
    {"twenty", "the 20 views alone"},
    {"none-of-200", "200 views in a scroll area, scrolled past them all (none in view)"},
    {"list", "a list view of 200 rows painted by its delegate: shared movies (QMovie: one a row)"},
};

std::map<std::string, double> runChild(
    const std::string &program, const std::string &setup, const std::string &folder, double seconds)
{
    WorkerProcess child(program, {"--many-child", setup, folder, std::to_string(seconds)});
    std::map<std::string, double> figures;
    while (auto line = child.readLine(kChildTimeoutMs)) {
        std::istringstream in(*line);
        std::string key;
        double value = NAN;
        // "cpu 12.345" becomes figures["cpu"] = 12.345; a line without a number is passed over. A
        // child that fails early thus leaves an empty map.
        if (in >> key >> value)
            figures[key] = value;
    }
    child.endDescription();
    return figures;
}

} // namespace

std::string ManyBench::animationFolder(const std::string &cacheDir)
{
    return ensureFiles(cacheDir);
}

void ManyBench::measure(const std::string &program, const std::string &cacheDir, bool shortMode)
{
    const std::string folder = ensureFiles(cacheDir);
    if (folder.empty()) {
        std::printf("many animations: could not write the files (skipped)\n");
        return;
    }
    const double seconds = shortMode ? 1.0 : 5.0;
    std::printf("many animations (offscreen, %d files 28 x 28 to 160 x 160, each shown %d times, "
                "%.0f s a setup, one child process each):\n",
        kFiles, kCopies, seconds);
    for (const Setup &setup : kSetups) {
        if (shortMode && std::string(setup.name) != "all")
            continue;
        // One side after the other, so that the two do not compete for the processor.
        const auto ours = runChild(program, std::string("ours-") + setup.name, folder, seconds);
        const auto theirs = runChild(program, std::string("qmovie-") + setup.name, folder, seconds);
        // A missing figure prints as nan, which cannot be taken for a measured zero.
        const auto get = [](const std::map<std::string, double> &figures, const char *key) {
            const auto it = figures.find(key);
            return it == figures.end() ? NAN : it->second;
        };
        std::printf("  %s\n    many animations: cpu %.1f %% (QMovie %.1f %%), rss +%.1f MiB "
                    "(QMovie +%.1f MiB)\n    wake-ups per second: %.0f (QMovie %.0f)\n",
            setup.title, get(ours, "cpu"), get(theirs, "cpu"), get(ours, "rss") / 1024,
            get(theirs, "rss") / 1024, get(ours, "wakes"), get(theirs, "wakes"));
        // Here no view is visible, so the total divided by 200 is the cost of one hidden
        // animation: 2 % in all is 0.01 % each, hence the four decimals.
        if (std::string(setup.name) == "none-of-200") {
            std::printf(
                "    an unseen animation: cpu %.4f %% (QMovie %.4f %%), rss +%.0f KiB (QMovie "
                "+%.0f KiB)\n",
                get(ours, "cpu") / kViews, get(theirs, "cpu") / kViews, get(ours, "rss") / kViews,
                get(theirs, "rss") / kViews);
        }
    }
    std::fflush(stdout);
}

int ManyBench::childMain(int argc, char **argv)
{
    if (argc < 5)
        return 2;
    // Has to come before QApplication, whose constructor picks the platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string setup = argv[2];
    const QString folder = QString::fromLocal8Bit(argv[3]);
    const double seconds = std::atof(argv[4]);
    const bool ours = setup.rfind("ours-", 0) == 0;
    // Cuts at the first dash only: "ours-twenty-of-200" leaves "twenty-of-200".
    const std::string kind = setup.substr(setup.find('-') + 1);

    // What a shown window costs by itself stays out of the figure.
    QWidget warm;
    warm.resize(100, 100);
    showExposed(warm);
    warm.hide();
    QCoreApplication::processEvents();
    const double rssBefore = statusKib("VmRSS");

    // Declared before area, so destroyed after it and the labels that point to these movies.
    std::vector<std::unique_ptr<QMovie>> movies;
    QScrollArea area;
    QListView list;
    QStandardItemModel model;
    MovieDelegate delegate;
    QWidget *shown = &area;
    if (kind == "all")
        buildViews(area, folder, ours, kViews, kViews / kColumns, movies);
    else if (kind == "twenty-of-200")
        buildViews(area, folder, ours, kViews, 2, movies);
    else if (kind == "twenty")
        buildViews(area, folder, ours, 20, 2, movies);
    else if (kind == "none-of-200")
        buildViews(area, folder, ours, kViews, 2, movies, 2);
    else if (kind == "list") {
        buildList(list, model, delegate, folder, ours);
        shown = &list;
    } else
        return 2;
    showExposed(*shown);
    if (kind == "none-of-200") {
        // Done after the window is exposed, because the scroll range follows from the laid-out
        // sizes.
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
    }

    // A second to settle (files opened, first loops decoded), then the figures.
    // Not QCoreApplication::quit(): it closes the windows first.
    const auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(1000);
    const double cpuStart = processCpuMs();
    const long wakesStart = wakeUps();
    QElapsedTimer wall;
    wall.start();
    runFor(int(seconds * 1000));
    // The measured time is used rather than the requested one, as the loop may end late.
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    // Percent of one core: 500 ms of CPU in 5000 ms is 10 %, and several threads can pass 100 %.
    // 600 wake-ups in that time are 120 a second.
    std::printf("cpu %.3f\nwakes %.1f\nrss %.1f\n", 100 * (processCpuMs() - cpuStart) / wallMs,
        double(wakeUps() - wakesStart) * 1000 / wallMs, statusKib("VmRSS") - rssBefore);
    std::fflush(stdout);
    return 0;
}

} // namespace quorvel::bench
