// SPDX-License-Identifier: MIT
// The Quorvel view as a Qt view: its size hint in logical pixels in a
// layout and across screens, optional scaling and alignment, and what it
// tells assistive technology. Runs at several device pixel ratios (see
// CMakeLists.txt); every figure is worked out from the ratio of the run.
#include "gifbuilder.h"
#include <quorvel/quorvel.h>
#include <quorvel/quorvelmanualclock.h>
#include <quorvel/quorvelmovie.h>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <cmath>

namespace {

QString fixture(const char *name)
{
    return QStringLiteral(QUORVEL_PLAYER_FIXTURES "/") + QString::fromLatin1(name);
}

int logical(int device, qreal ratio)
{
    return int(std::ceil(device / ratio - 1e-9));
}

QString colourName(QRgb rgb)
{
    return QColor(rgb).name();
}

QString corpusDir()
{
    const QString env = qEnvironmentVariable("QUORVEL_CORPUS_DIR");
    return env.isEmpty() ? QStringLiteral("../shared/corpus") : env;
}

// A top-level window holding one view at its top left corner, on a manual clock.
struct Stage {
    QuorvelManualClock clock;
    QWidget window;
    Quorvel *view = new Quorvel(&window);

    Stage()
    {
        view->setClock(&clock);
        view->setGeometry(0, 0, 40, 40);
        window.resize(60, 60);
    }
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    qreal ratio() const { return view->devicePixelRatioF(); }
    // The window in device pixels.
    QImage shot() { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QString windowColour() const { return window.palette().color(QPalette::Window).name(); }
};

} // namespace

class TestQuorvelView : public QObject {
    Q_OBJECT

private slots:
    void sizeHintInLogicalPixels();
    void sizeHintFollowsTheScreen();
    void currentImageHasTheScreensRatio();
    void scaling_data();
    void scaling();
    void corpusFramesPaintAsTheCanvas_data();
    void corpusFramesPaintAsTheCanvas();
    void transparencyShows_data();
    void transparencyShows();
    void alignment_data();
    void alignment();
    void accessible_data();
    void accessible();
};

// In a layout the view gets the animation's size, every device pixel of it.
void TestQuorvelView::sizeHintInLogicalPixels()
{
    QuorvelManualClock clock;
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new Quorvel;
    view->setClock(&clock);
    layout->addWidget(view);
    layout->addStretch();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const qreal ratio = view->devicePixelRatioF();
    if (qEnvironmentVariableIsSet("QUORVEL_EXPECT_RATIO"))
        QCOMPARE(ratio, qEnvironmentVariable("QUORVEL_EXPECT_RATIO").toDouble());
    QCOMPARE(view->sizeHint(), QSize(logical(25, ratio), logical(25, ratio)));

    QSignalSpy widths(view, &Quorvel::pixelWidthChanged);
    QSignalSpy heights(view, &Quorvel::pixelHeightChanged);
    QVERIFY(view->LoadFile(fixture("coverage-41x27.gif")));
    const QSize wanted(logical(41, ratio), logical(27, ratio));
    QCOMPARE(view->sizeHint(), wanted);
    QTRY_COMPARE(view->size().width(), wanted.width());
    QCOMPARE(widths.size(), 1);
    QCOMPARE(widths.at(0).at(0).toInt(), 41);
    QCOMPARE(heights.size(), 1);
    QCOMPARE(heights.at(0).at(0).toInt(), 27);
    QVERIFY(view->LoadFile(fixture("coverage-41x27.gif")));
    QCOMPARE(widths.size(), 1); // the same size: nothing to announce

    QVERIFY(view->LoadFile(fixture("halves-4x4.gif")));
    QTRY_COMPARE(view->size().width(), logical(4, ratio));
    QVERIFY(!view->LoadFile(fixture("no-such-file.gif")));
    QCOMPARE(widths.size(), 3);
    QCOMPARE(widths.at(2).at(0).toInt(), Quorvel::kEmptySize);
    QTRY_COMPARE(view->size().width(), logical(Quorvel::kEmptySize, ratio));

    view->setScaledSize(QSize(30, 20));
    QCOMPARE(view->sizeHint(), QSize(30, 20));
    QTRY_COMPARE(view->size().width(), 30);
}

// Moved to a screen with another ratio, the view asks for its new size.
void TestQuorvelView::sizeHintFollowsTheScreen()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *other = nullptr;
    for (QScreen *screen : screens) {
        if (screen->devicePixelRatio() != screens.first()->devicePixelRatio())
            other = screen;
    }
    if (!other)
        QSKIP("needs two screens of different device pixel ratios");

    QuorvelManualClock clock;
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *view = new Quorvel;
    view->setClock(&clock);
    layout->addWidget(view);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(view->LoadFile(fixture("coverage-41x27.gif")));
    const QSize before = view->sizeHint();
    QCOMPARE(before.width(), logical(41, view->devicePixelRatioF()));
    const QSize layoutBefore = layout->sizeHint();

    window.windowHandle()->setScreen(other);
    QTRY_COMPARE(view->devicePixelRatioF(), other->devicePixelRatio());
    const QSize after = view->sizeHint();
    QCOMPARE(after,
        QSize(logical(41, other->devicePixelRatio()), logical(27, other->devicePixelRatio())));
    QVERIFY(after != before);
    // The layout heard of it.
    QTRY_VERIFY(layout->sizeHint() != layoutBefore);
    QCOMPARE(view->currentImage().devicePixelRatio(), other->devicePixelRatio());
}

void TestQuorvelView::currentImageHasTheScreensRatio()
{
    Stage stage;
    QVERIFY(stage.show());
    QVERIFY(stage.view->LoadFile(fixture("single.gif")));
    const QImage image = stage.view->currentImage();
    QCOMPARE(image.size(), QSize(8, 8));
    QCOMPARE(image.devicePixelRatio(), stage.ratio());
    QCOMPARE(colourName(image.pixel(3, 3)), QStringLiteral("#ffa500"));
    // A copy: the next frame does not change it.
    QuorvelMovie &movie = *stage.view->movie();
    QVERIFY(movie.setFileName(fixture("timing-forever.gif")));
    const QImage red = movie.currentImage();
    QVERIFY(movie.jumpToFrame(1));
    QCOMPARE(colourName(red.pixel(0, 0)), QStringLiteral("#ff0000"));
}

void TestQuorvelView::scaling_data()
{
    QTest::addColumn<QString>("mode"); // "1:1", "whole" (a whole factor), "fractional"
    QTest::newRow("1:1 device pixels") << "1:1";
    QTest::newRow("a whole factor: nearest neighbour") << "whole";
    QTest::newRow("any other factor: smooth") << "fractional";
}

// halves-4x4.gif: black on the left, white on the right.
void TestQuorvelView::scaling()
{
    QFETCH(QString, mode);
    Stage stage;
    QVERIFY(stage.show());
    QVERIFY(stage.view->LoadFile(fixture("halves-4x4.gif")));
    const qreal ratio = stage.ratio();
    int deviceSize = 4;
    if (mode == "whole") {
        // The smallest whole factor whose device size is whole logical pixels.
        int factor = 2;
        while (std::abs(4 * factor / ratio - std::round(4 * factor / ratio)) > 1e-9)
            ++factor;
        deviceSize = 4 * factor;
        const int side = int(std::round(deviceSize / ratio));
        stage.view->setScaledSize(QSize(side, side));
    } else if (mode == "fractional") {
        stage.view->setScaledSize(QSize(5, 5));
        deviceSize = int(std::round(5 * ratio));
    }
    QCOMPARE(stage.view->sizeHint(),
        mode == "1:1" ? QSize(logical(4, ratio), logical(4, ratio)) : stage.view->scaledSize());
    const QImage shot = stage.shot();
    const int y = deviceSize / 2;
    int greys = 0;
    for (int x = 0; x < deviceSize; ++x) {
        const int value = qGray(shot.pixel(x, y));
        if (value != 0 && value != 255)
            ++greys;
        else if (mode != "fractional")
            QCOMPARE(value, x < deviceSize / 2 ? 0 : 255);
    }
    if (mode == "fractional")
        QVERIFY2(greys > 0, "wanted a smooth edge between black and white");
    else
        QCOMPARE(greys, 0);
    QCOMPARE(colourName(shot.pixel(deviceSize + 1, y)), stage.windowColour());
}

// Every real-world file's first frames, as the view paints them, are its
// canvas drawn over the window: where a canvas counts as opaque it is
// copied, so a canvas wrongly taken for opaque shows black where the window
// should show through.
void TestQuorvelView::corpusFramesPaintAsTheCanvas_data()
{
    QTest::addColumn<QString>("path");
    const QDir corpus(corpusDir());
    const QStringList names = corpus.entryList({QStringLiteral("*.gif")}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        QTest::newRow("no corpus") << QString();
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << corpus.filePath(name);
}

void TestQuorvelView::corpusFramesPaintAsTheCanvas()
{
    QFETCH(QString, path);
    if (path.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no corpus GIFs in %1 (QUORVEL_CORPUS_DIR)")
                             .arg(QDir(corpusDir()).absolutePath())));
    constexpr int kFrames = 8;
    constexpr int kMaxSide = 1200;
    Stage stage;
    QVERIFY(stage.view->LoadFile(path));
    const QSize size = stage.view->movie()->frameSize();
    if (size.width() > kMaxSide || size.height() > kMaxSide)
        QSKIP("larger than the window the test shows");
    const qreal ratio = stage.view->devicePixelRatioF();
    const QSize logicalSize(logical(size.width(), ratio), logical(size.height(), ratio));
    stage.view->setGeometry(QRect(QPoint(0, 0), logicalSize));
    stage.window.resize(logicalSize + QSize(4, 4));
    QVERIFY(stage.show());
    const int frames = std::min(stage.view->frameCount(), kFrames);
    for (int frame = 0; frame < frames; ++frame) {
        if (frame > 0)
            QVERIFY(stage.view->jumpToNextFrame());
        QImage canvas = stage.view->currentImage();
        canvas.setDevicePixelRatio(1);
        QImage wanted(size, QImage::Format_RGB32);
        wanted.fill(stage.window.palette().color(QPalette::Window));
        QPainter(&wanted).drawImage(0, 0, canvas);
        const QImage shot = stage.shot().copy(QRect(QPoint(0, 0), size));
        QVERIFY2(shot == wanted,
            qPrintable(QStringLiteral("frame %1 of %2 painted otherwise")
                           .arg(frame)
                           .arg(QFileInfo(path).fileName())));
    }
}

// Whether a canvas is opaque decides how it is drawn (copied, or blended
// over what lies below): each row's frame must show the window's colour
// exactly where the canvas has no pixel. 8 x 8 canvases; frame 1 is shown.
void TestQuorvelView::transparencyShows_data()
{
    using quorvel::test::GifBuilder;
    QTest::addColumn<QByteArray>("gif");
    QTest::addColumn<QString>("topLeft"); // colour at (0, 0); "window" where none
    QTest::addColumn<QString>("bottomRight"); // at (7, 7)
    const auto frame = [](int left, int top, int side, std::uint8_t index) {
        GifBuilder::Image im;
        im.left = left;
        im.top = top;
        im.width = im.height = side;
        im.indices.assign(std::size_t(side * side), index);
        return im;
    };
    const auto two = [](int disposal, const GifBuilder::Image &first, int transparent,
                         const GifBuilder::Image &second) {
        return GifBuilder()
            .header(8, 8, quorvel::test::distinctColours(4))
            .gce(disposal, 10, transparent)
            .image(first)
            .gce(1, 10)
            .image(second)
            .trailer()
            .bytes();
    };
    const QString red = QStringLiteral("#ff0000");
    const QString green = QStringLiteral("#00ff00");
    const QString blue = QStringLiteral("#0000ff");
    const QString window = QStringLiteral("window");
    QTest::newRow("opaque frames")
        << two(1, frame(0, 0, 8, 0), -1, frame(0, 0, 4, 1)) << green << red;
    QTest::newRow("a first frame smaller than the canvas")
        << two(1, frame(0, 0, 4, 0), -1, frame(0, 0, 2, 1)) << green << window;
    QTest::newRow("a transparent index in the first frame")
        << two(1, frame(0, 0, 8, 2), 2, frame(0, 0, 4, 1)) << green << window;
    QTest::newRow("cleared to the background, then covered in part")
        << two(2, frame(0, 0, 8, 0), -1, frame(0, 0, 4, 1)) << green << window;
    QTest::newRow("cleared to the background, then covered whole")
        << two(2, frame(0, 0, 8, 0), -1, frame(0, 0, 8, 2)) << blue << blue;
    QTest::newRow("the first frame undone, then a smaller one")
        << two(3, frame(0, 0, 8, 0), -1, frame(0, 0, 4, 1)) << green << window;
}

void TestQuorvelView::transparencyShows()
{
    QFETCH(QByteArray, gif);
    QFETCH(QString, topLeft);
    QFETCH(QString, bottomRight);
    QVERIFY(!gif.isEmpty());
    Stage stage;
    QVERIFY(stage.show());
    QVERIFY(stage.view->loadData(gif));
    QVERIFY(stage.view->jumpToFrame(1));
    const QImage shot = stage.shot();
    const auto expected = [&](const QString &colour) {
        return colour == QStringLiteral("window") ? stage.windowColour() : colour;
    };
    QCOMPARE(colourName(shot.pixel(0, 0)), expected(topLeft));
    QCOMPARE(colourName(shot.pixel(7, 7)), expected(bottomRight));
}

void TestQuorvelView::alignment_data()
{
    QTest::addColumn<Qt::Alignment>("alignment");
    QTest::addColumn<QString>("corner"); // where the 8 x 8 frame lies in the 40 x 40 view
    QTest::newRow("top left by default") << (Qt::AlignLeft | Qt::AlignTop) << "top left";
    QTest::newRow("centre") << Qt::Alignment(Qt::AlignCenter) << "centre";
    QTest::newRow("bottom right") << (Qt::AlignRight | Qt::AlignBottom) << "bottom right";
}

void TestQuorvelView::alignment()
{
    QFETCH(Qt::Alignment, alignment);
    QFETCH(QString, corner);
    Stage stage;
    QVERIFY(stage.show());
    QVERIFY(stage.view->LoadFile(fixture("single.gif")));
    if (alignment != stage.view->alignment()) {
        QSignalSpy changed(stage.view, &Quorvel::alignmentChanged);
        stage.view->setAlignment(alignment);
        QCOMPARE(changed.size(), 1);
    }
    const int area = int(std::floor(40 * stage.ratio()));
    const int left = corner == "top left" ? 0 : corner == "centre" ? (area - 8) / 2 : area - 8;
    const QImage shot = stage.shot();
    const QString orange = QStringLiteral("#ffa500");
    QCOMPARE(colourName(shot.pixel(left, left)), orange);
    QCOMPARE(colourName(shot.pixel(left + 7, left + 7)), orange);
    if (left > 0)
        QCOMPARE(colourName(shot.pixel(left - 1, left - 1)), stage.windowColour());
    QCOMPARE(colourName(shot.pixel(left + 8, left + 8)), stage.windowColour());
}

void TestQuorvelView::accessible_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    const QString load = QStringLiteral("load timing-forever.gif");
    QTest::newRow("loaded") << QStringList{load} << "timing-forever.gif"
                            << "frame 1 of 4, stopped";
    QTest::newRow("playing") << QStringList{load, "start"} << "timing-forever.gif"
                             << "frame 1 of 4, playing";
    QTest::newRow("frames go by, the description stays")
        << QStringList{load, "start", "step 350"} << "timing-forever.gif"
        << "frame 1 of 4, playing";
    QTest::newRow("paused") << QStringList{load, "start", "step 350", "pause"}
                            << "timing-forever.gif"
                            << "frame 3 of 4, paused";
    QTest::newRow("a jump while paused")
        << QStringList{load, "start", "pause", "jump 3"} << "timing-forever.gif"
        << "frame 4 of 4, paused";
    QTest::newRow("stopped") << QStringList{load, "start", "step 150", "stop"}
                             << "timing-forever.gif"
                             << "frame 2 of 4, stopped";
    QTest::newRow("a file read as a device: its name")
        << QStringList{"device timing-forever.gif"} << "timing-forever.gif"
        << "frame 1 of 4, stopped";
    QTest::newRow("the program's name first") << QStringList{load, "name Spinner"} << "Spinner"
                                              << "frame 1 of 4, stopped";
    QTest::newRow("a failed load: the tooltip")
        << QStringList{load, "load no-such-file.gif"} << "no-such-file.gif"
        << "cannot show no-such-file.gif: file not found";
    QTest::newRow("nothing loaded") << QStringList{} << ""
                                    << "";
}

void TestQuorvelView::accessible()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, name);
    QFETCH(QString, description);
    Stage stage;
    QVERIFY(stage.show());
    Quorvel &view = *stage.view;
    for (const QString &step : steps) {
        const QString arg = step.section(u' ', 1);
        if (step.startsWith("load")) {
            view.LoadFile(fixture(arg.toLatin1().constData()));
        } else if (step.startsWith("device")) {
            QFile file(fixture(arg.toLatin1().constData()));
            QVERIFY(view.load(&file));
        } else if (step == "start")
            view.start();
        else if (step == "pause")
            view.setPaused(true);
        else if (step == "stop")
            view.stop();
        else if (step.startsWith("jump"))
            QVERIFY(view.jumpToFrame(arg.toInt()));
        else if (step.startsWith("step"))
            stage.clock.step(arg.toInt());
        else if (step.startsWith("name"))
            view.setAccessibleName(arg);
        else
            QFAIL(qPrintable("unknown step " + step));
    }
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Animation);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->text(QAccessible::Description), description);
    QCOMPARE(bool(iface->state().animated), view.isPlaying());
    if (!view.toolTip().isEmpty())
        QCOMPARE(view.toolTip(), description);
}

QTEST_MAIN(TestQuorvelView)
#include "tst_quorvelview.moc"
