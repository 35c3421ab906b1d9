// SPDX-License-Identifier: MIT
// QuorvelImage as QML programs use it, drawn by the scene graph on a real X
// server (Xvfb) with Mesa's software OpenGL: its pixels against the engine's
// frames, its states through property changes, what a bad source does,
// shared playback, pausing while it cannot be seen, and its properties
// against AnimatedImage's. Runs again with QT_SCALE_FACTOR=2 for the pixels
// (see CMakeLists.txt).
#include "decodeall.h"
#include "gifbuilder.h"
#include "loopbackserver.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointF>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using quorvel::test::GifBuilder;

namespace {

// Properties and signals of AnimatedImage that QuorvelImage does not carry,
// each with its reason (the README's list of differences says the same).
const QSet<QString> kNotCarried = {};

// Fully opaque, so it can be compared directly with grabbed pixels. show() paints each window with
// it, over() blends frames onto it, and geometry() and badInput() expect it wherever the item
// draws nothing.
constexpr QRgb kBackground = 0xFF204060;

// A variable that is set but empty counts as unset and gives the compiled-in path. The folder need
// not exist: pixels_data() looks for each file by name.
QString corpusDir()
{
    const QString dir = qEnvironmentVariable("QUORVEL_CORPUS_DIR");
    return dir.isEmpty() ? QStringLiteral(QUORVEL_CORPUS_FALLBACK) : dir;
}

// side x side, `frames` frames of 20 ms, each a different pattern with a
// transparent corner; loops 0 is forever, -1 writes no loop extension.
QByteArray pattern(int side, int frames, int loops)
{
    // Eight colours go with the minimum code size of 3 below (2 to the power 3). Indices 0 to 6
    // make the pattern and 7 is kept for the transparent corner.
    const QList<QRgb> colours = quorvel::test::distinctColours(8);
    GifBuilder gif;
    gif.header(side, side, colours);
    if (loops >= 0)
        gif.loop(loops);
    for (int f = 0; f < frames; ++f) {
        GifBuilder::Image image;
        image.width = image.height = side;
        image.minCodeSize = 3;
        image.indices.resize(std::size_t(side) * side);
        // The remainder keeps the pattern within 0 to 6, so index 7 appears in the 2 x 2 corner
        // alone. At (5, 3) in frame 2 the sum is 5 / 2 + 3 + 2 = 7, which gives index 0; in frame
        // 3 it gives 1. Each pixel outside the corner therefore changes from one frame to the
        // next, and a wrong frame shows up in a comparison. The pattern would repeat after seven
        // frames; the files made here have three or four.
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.indices[std::size_t(y * side + x)]
                    = std::uint8_t(x < 2 && y < 2 ? 7 : (x / 2 + y + f) % 7);
        // The 2 is the delay in hundredths of a second, which is the 20 ms the timed tests count
        // on, and 7 is the transparent index. The corner is transparent in each frame, so the
        // window's colour shows there throughout.
        gif.gce(1, 2, 7).image(image);
    }
    return gif.trailer().bytes();
}

// Used for the log line of initTestCase() only; no test depends on the name. A backend without a
// case of its own is reported by its number.
QString backendName(QSGRendererInterface::GraphicsApi api)
{
    switch (api) {
    case QSGRendererInterface::Software:
        return QStringLiteral("software");
    case QSGRendererInterface::OpenGL:
        return QStringLiteral("OpenGL");
    case QSGRendererInterface::Vulkan:
        return QStringLiteral("Vulkan");
    default:
        return QStringLiteral("other (%1)").arg(int(api));
    }
}

// frame (straight alpha from the engine) over the window's colour.
QRgb over(QRgb pixel)
{
    // Adding 127 before dividing by 255 rounds to the nearest value. Red 255 at alpha 128 over the
    // background's 32 gives (32640 + 4064 + 127) / 255 = 144, where plain truncation would give
    // 143. Alpha 255 returns the frame's colour unchanged and alpha 0 the background's. qRgb()
    // makes the result opaque, as the grabbed pixels are.
    const int a = qAlpha(pixel);
    auto mix = [a](int top, int bottom) { return (top * a + bottom * (255 - a) + 127) / 255; };
    return qRgb(mix(qRed(pixel), qRed(kBackground)), mix(qGreen(pixel), qGreen(kBackground)),
        mix(qBlue(pixel), qBlue(kBackground)));
}

// Empty when the device pixels of grab at `at` show frame at `ratio`
// device pixels per pixel; otherwise the first difference and their count.
QString compare(const QImage &grab, QPoint at, int ratio, const QImage &frame)
{
    // Both images get a fixed format before pixels are read. The frame goes to ARGB32, which holds
    // straight alpha, because over() multiplies by alpha itself.
    const QImage shot = grab.convertToFormat(QImage::Format_RGB32);
    const QImage expected = frame.convertToFormat(QImage::Format_ARGB32);
    int wrong = 0;
    QString first;
    // The loops run over device pixels, and the integer division maps them back to the frame: at
    // ratio 2, device columns 4 and 5 both must show frame column 2. The offset `at` is in device
    // pixels too, so callers multiply the item's position by the ratio first.
    for (int y = 0; y < frame.height() * ratio; ++y) {
        for (int x = 0; x < frame.width() * ratio; ++x) {
            const QRgb want = over(expected.pixel(x / ratio, y / ratio));
            const QPoint p(at.x() + x, at.y() + y);
            // A point outside the grab reads as 0. The wanted colour has alpha 255, so such a
            // point counts as a difference, and an item cut off by the window's edge cannot pass.
            const QRgb got = shot.rect().contains(p) ? shot.pixel(p) | 0xFF000000 : 0;
            // The counter goes up only on a mismatch, because && evaluates its right side last.
            // The text is therefore built once, for the first wrong pixel in row order, however
            // many follow.
            if (got != want && ++wrong == 1)
                first = QStringLiteral("at (%1, %2): %3, expected %4")
                            .arg(x)
                            .arg(y)
                            .arg(quorvel::test::argbText(got), quorvel::test::argbText(want));
        }
    }
    return wrong ? QStringLiteral("%1 device pixels differ, first %2").arg(wrong).arg(first)
                 : QString();
}

} // namespace

// The drawing tests share one path: show() writes a QML scene to a file and opens it in a window,
// the test finds the item by its objectName, then reads and writes it through QObject properties.
// The C++ type of the item is not needed, and its status is compared as a number: 0 Null, 1 Ready,
// 2 Loading, 3 Error. initTestCase() must run first, since the data functions and tests take their
// GIF files from dir_.
class TestQuorvelImage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void propertiesOfAnimatedImage();
    void pixels_data();
    void pixels();
    void geometry_data();
    void geometry();
    void network();
    void textureProvider();
    void bytes();
    void states_data();
    void states();
    void badInput_data();
    void badInput();
    void sharing_data();
    void sharing();
    void unseen_data();
    void unseen();

private:
    QString write(const QString &name, const QByteArray &bytes);
    // A window showing qml (with `import QtQuick` and `import Quorvel`);
    // null when it could not be made or shown.
    std::unique_ptr<QQuickView> show(const QString &qml, QSize size = QSize(200, 150));
    // Holds the generated GIFs and the QML files. QTemporaryDir removes the folder when the test
    // object is destroyed.
    QTemporaryDir dir_;
    // Numbers the QML files, starting with view1.qml, so that no call of show() overwrites the
    // file of an earlier one.
    int qmlFiles_ = 0;
};

// Returns the full path of the written file, or an empty string when it could not be opened or
// took fewer bytes than given. The local QFile closes on return, which flushes the content before
// a caller hands the path to QML.
QString TestQuorvelImage::write(const QString &name, const QByteArray &bytes)
{
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

// The caller owns the view, and the scene with its engine goes when the view does. Item pointers
// taken from it are valid only while the returned pointer is kept, which is why each test holds it
// in a local variable to its end.
std::unique_ptr<QQuickView> TestQuorvelImage::show(const QString &qml, QSize size)
{
    const QString file = write(QStringLiteral("view%1.qml").arg(++qmlFiles_),
        QByteArrayLiteral("import QtQuick\nimport Quorvel\n") + qml.toUtf8());
    auto view = std::make_unique<QQuickView>();
    view->setColor(QColor::fromRgb(kBackground));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(size);
    view->setSource(QUrl::fromLocalFile(file));
    // A local QML file is loaded within setSource(), so the status is already final here. Errors
    // in the generated QML are printed, as the null result alone would not tell the caller what
    // was wrong.
    if (view->status() != QQuickView::Ready) {
        qWarning() << view->errors();
        return nullptr;
    }
    view->show();
    // The tests grab pixels and count frames as soon as they get the view. Waiting until the
    // window system has exposed the window keeps the time it takes to appear out of their
    // measurements.
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    return view;
}

void TestQuorvelImage::initTestCase()
{
    QVERIFY(dir_.isValid());
    // The three loop settings serve states(): 0 repeats for ever, -1 leaves the loop extension
    // out, and 1 asks for one repeat after the first play, so two plays in all. The two files
    // after them are for badInput(): plain text, and a GIF signature with nothing behind it.
    QVERIFY(!write(QStringLiteral("four.gif"), pattern(8, 4, 0)).isEmpty());
    QVERIFY(!write(QStringLiteral("once.gif"), pattern(8, 3, -1)).isEmpty());
    QVERIFY(!write(QStringLiteral("twice.gif"), pattern(8, 3, 1)).isEmpty());
    QVERIFY(!write(QStringLiteral("text.gif"), "not a picture").isEmpty());
    QVERIFY(!write(QStringLiteral("header.gif"), "GIF89a").isEmpty());

    // An empty scene shows whether a window can be opened at all. When this function fails, Qt
    // Test runs none of the tests, so a missing display gives one clear failure instead of one per
    // row.
    auto view = show(QStringLiteral("Item {}"));
    QVERIFY(view);
    QString renderer;
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    // The renderer's name comes from a context made here, not from the scene graph's own. It tells
    // which OpenGL driver this process gets, even when the scene graph reports another backend.
    // Without a context the log line says so and the run goes on.
    if (context.create() && context.makeCurrent(&surface)) {
        renderer = QString::fromLatin1(
            reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER)));
        context.doneCurrent();
    }
    qInfo("scene graph: %s (%s), platform %s, device pixel ratio %g",
        qPrintable(backendName(view->rendererInterface()->graphicsApi())),
        qPrintable(renderer.isEmpty() ? QStringLiteral("no OpenGL context") : renderer),
        qPrintable(QGuiApplication::platformName()), view->devicePixelRatio());
}

// Every property and signal AnimatedImage adds to Item, read from its
// meta-object at run time, is QuorvelImage's too, or in kNotCarried.
void TestQuorvelImage::propertiesOfAnimatedImage()
{
    // Declared before the two objects, so it is destroyed after them; objects made by a QML engine
    // should not outlive it.
    QQmlEngine engine;
    auto make = [&engine](const QByteArray &qml) {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl());
        // create() leaves ownership with the caller, so the object goes into a unique_ptr and
        // outlives the component, which ends with the lambda. A null result is passed on after its
        // errors are printed, and the checks below catch it.
        QObject *made = component.create();
        if (!made)
            qWarning() << component.errors();
        return std::unique_ptr<QObject>(made);
    };
    const auto animated = make("import QtQuick\nAnimatedImage {}");
    const auto ours = make("import Quorvel\nQuorvelImage {}");
    QVERIFY(animated);
    QVERIFY(ours);
    const QMetaObject *item = &QQuickItem::staticMetaObject;
    const QMetaObject *theirs = animated->metaObject();
    const QMetaObject *mine = ours->metaObject();
    QStringList missing;
    QStringList names;
    // Meta-object indices count inherited members first. Starting at Item's own count therefore
    // skips everything QQuickItem declares and leaves what AnimatedImage and the classes between
    // them add. A name may appear twice when a class declares a property again, hence the removal
    // of duplicates before the log line.
    for (int i = item->propertyCount(); i < theirs->propertyCount(); ++i) {
        const QString name = QString::fromLatin1(theirs->property(i).name());
        names << name;
        if (mine->indexOfProperty(theirs->property(i).name()) < 0 && !kNotCarried.contains(name))
            missing << name;
    }
    // Collected from index 0, so signals that QuorvelImage inherits count as well. They are
    // matched by name alone; parameters are not compared.
    QSet<QByteArray> mySignals;
    for (int i = 0; i < mine->methodCount(); ++i)
        if (mine->method(i).methodType() == QMetaMethod::Signal)
            mySignals.insert(mine->method(i).name());
    for (int i = item->methodCount(); i < theirs->methodCount(); ++i) {
        const QMetaMethod method = theirs->method(i);
        const QString name = QString::fromLatin1(method.name());
        if (method.methodType() == QMetaMethod::Signal && !mySignals.contains(method.name())
            && !kNotCarried.contains(name))
            missing << name + QStringLiteral("()");
    }
    names.removeDuplicates();
    qInfo("AnimatedImage's properties beyond Item's: %s", qPrintable(names.join(u' ')));
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u' ')));
}

// The item's device pixels against the engine's frames, at the run's
// device pixel ratio (1, or 2 with QT_SCALE_FACTOR=2): first, middle and
// last frame, jumped to through currentFrame.
void TestQuorvelImage::pixels_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("pattern") << dir_.filePath(QStringLiteral("four.gif"));
    const QDir corpus(corpusDir());
    const QStringList picked = {
        QStringLiteral("giflib--pic__welcome2.gif"),
        QStringLiteral("wuffs--test__data__animated-red-blue.gif"),
        QStringLiteral("image-gif--tests__samples__moon_impact.gif"),
        QStringLiteral("gifdrawable--sample__src__main__assets__Animated-Flag-Greece.gif"),
        QStringLiteral("pillow--docs__handbook__animated_hopper.gif"),
        QStringLiteral("libnsgif--test__data__waves.gif"),
    };
    // Corpus files are optional. Each one that is present adds a row, and with none the generated
    // pattern still runs, so the test has at least one row.
    int found = 0;
    for (const QString &name : picked) {
        if (corpus.exists(name)) {
            QTest::newRow(qPrintable(name)) << corpus.filePath(name);
            ++found;
        }
    }
    if (!found)
        qInfo("corpus not found at %s: the generated pattern only", qPrintable(corpus.path()));
}

void TestQuorvelImage::pixels()
{
    QFETCH(QString, file);
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // The expected pictures come from decoding the same bytes directly, without QML or the scene
    // graph. A difference therefore points at how the item picks or draws a frame.
    const quorvel::test::Decoded frames
        = quorvel::test::decodeAll(quorvel::test::memorySource(in.readAll()));
    QVERIFY(!frames.canvases.isEmpty());
    const QSize size(frames.width, frames.height);
    // The window is made to fit the frame, so this limit keeps it within a size the test screen
    // can show.
    if (size.width() > 560 || size.height() > 420)
        QSKIP("larger than the test window");
    // Playback is off, so the frame stays put between the jump and the grab. Ten extra pixels each
    // way leave room for the offset: at x 3 and y 5 the item ends 7 pixels before the right edge
    // and 5 before the bottom.
    auto view = show(QStringLiteral("Item { QuorvelImage { objectName: \"image\"; x: 3; y: 5; "
                                    "playing: false; source: \"%1\" } }")
                         .arg(QUrl::fromLocalFile(file).toString()),
        size + QSize(10, 10));
    QVERIFY(view);
    QQuickItem *image = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("image"));
    QVERIFY(image);
    QCOMPARE(image->property("status").toInt(), 1); // Ready
    QCOMPARE(image->size(), QSizeF(size));
    const qreal ratio = view->devicePixelRatio();
    // compare() needs a whole number of device pixels for each frame pixel. At a ratio such as
    // 1.25 the edges would fall inside device pixels and no exact colour could be expected.
    QVERIFY2(std::abs(ratio - std::round(ratio)) < 1e-9, "a whole device pixel ratio");
    // The smaller of the two counts, so that the indices below are valid both for the item and for
    // the decoded list. Four frames give the jumps 0, 2 and 3; a single frame is checked three
    // times.
    const int count
        = std::min<int>(int(frames.canvases.size()), image->property("frameCount").toInt());
    for (int frame : {0, count / 2, count - 1}) {
        QVERIFY(image->setProperty("currentFrame", frame));
        QCOMPARE(image->property("currentFrame").toInt(), frame);
        const QImage grab = view->grabWindow();
        // The item's position is in logical pixels and compare() takes device pixels: at ratio 2,
        // (3, 5) becomes (6, 10).
        const QString wrong
            = compare(grab, QPoint(3, 5) * int(ratio), int(ratio), frames.canvases[frame]);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("frame %1: %2").arg(frame).arg(wrong)));
    }
}

// Fill modes, alignment, mirrors and the clip rectangle: the painted size,
// and device pixels of the item (probes, at logical points) against the
// frame's pixels they must show. Every case scales by whole factors, so
// each probe is exact.
void TestQuorvelImage::geometry_data()
{
    QTest::addColumn<QString>("declared");
    QTest::addColumn<QSizeF>("painted");
    // The two lists are read in pairs: the point at index i of the first must show the frame pixel
    // at index i of the second. A pixel of (-1, -1) means that nothing is painted there and the
    // window's colour must show.
    QTest::addColumn<QList<QPointF>>("at"); // in the item
    QTest::addColumn<QList<QPoint>>("shows"); // in the 8 x 8 frame

    QTest::newRow("natural size") << "" << QSizeF(8, 8) << QList<QPointF>{{0.5, 0.5}, {7.5, 6.5}}
                                  << QList<QPoint>{{0, 0}, {7, 6}};
    // Each axis has its own factor here, 40 / 8 = 5 across and 24 / 8 = 3 down. The point (4.5,
    // 2.5) is thus still in frame pixel (0, 0), and (39.5, 23.5) is in (7, 7).
    QTest::newRow("stretch") << "width: 40; height: 24" << QSizeF(40, 24)
                             << QList<QPointF>{{4.5, 2.5}, {39.5, 23.5}}
                             << QList<QPoint>{{0, 0}, {7, 7}};
    // The smaller factor, 3, wins, so 24 of the 40 pixels across are painted, with 8 left free on
    // each side. The point at x 8.5 is just inside the picture, and the one at 0.5 lies in the
    // free margin.
    QTest::newRow("fit, centred")
        << "width: 40; height: 24; fillMode: QuorvelImage.PreserveAspectFit" << QSizeF(24, 24)
        << QList<QPointF>{{8.5, 0.5}, {31.5, 23.5}, {0.5, 0.5}}
        << QList<QPoint>{{0, 0}, {7, 7}, {-1, -1}};
    QTest::newRow("fit, left")
        << "width: 40; height: 24; fillMode: QuorvelImage.PreserveAspectFit; "
           "horizontalAlignment: QuorvelImage.AlignLeft"
        << QSizeF(24, 24) << QList<QPointF>{{0.5, 0.5}, {23.5, 23.5}}
        << QList<QPoint>{{0, 0}, {7, 7}};
    // The larger factor, 5, wins, so the picture is 40 high in an item of 24 and loses 8 pixels at
    // the top and at the bottom. The point at y 0.5 is 8.5 pixels into the picture, and 8.5 / 5
    // falls in row 1; y 23.5 gives 31.5 / 5, row 6.
    QTest::newRow("crop") << "width: 40; height: 24; fillMode: QuorvelImage.PreserveAspectCrop"
                          << QSizeF(40, 40) << QList<QPointF>{{0.5, 0.5}, {39.5, 23.5}}
                          << QList<QPoint>{{0, 1}, {7, 6}};
    // The middle tile starts at (20 - 8) / 2 = 6, and the others continue from it both ways. The
    // point at 0.5 lies 5.5 before that start, which is 2.5 into the tile before, so it shows
    // pixel 2; 19.5 is 5.5 into the tile after, pixel 5.
    QTest::newRow("tile, centred")
        << "width: 20; height: 20; fillMode: QuorvelImage.Tile" << QSizeF(20, 20)
        << QList<QPointF>{{6.5, 6.5}, {0.5, 0.5}, {19.5, 19.5}}
        << QList<QPoint>{{0, 0}, {2, 2}, {5, 5}};
    // Only the height repeats; the width is stretched to fill the item, here by 2. The second tile
    // starts at y 8, so y 8.5 shows row 0 again, and y 19.5 is 3.5 into the third tile.
    QTest::newRow("tile vertically")
        << "width: 16; height: 20; fillMode: QuorvelImage.TileVertically; "
           "verticalAlignment: QuorvelImage.AlignTop"
        << QSizeF(16, 20) << QList<QPointF>{{0.5, 8.5}, {15.5, 19.5}}
        << QList<QPoint>{{0, 0}, {7, 3}};
    // With right alignment the last tile ends at the item's edge and starts at x 12. Counting
    // back, the first one starts at -4, so the point at 0.5 shows column 4. The height is
    // stretched by 2.
    QTest::newRow("tile horizontally")
        << "width: 20; height: 16; fillMode: QuorvelImage.TileHorizontally; "
           "horizontalAlignment: QuorvelImage.AlignRight"
        << QSizeF(20, 16) << QList<QPointF>{{12.5, 0.5}, {0.5, 15.5}}
        << QList<QPoint>{{0, 0}, {4, 7}};
    // The frame keeps its size and is centred, so 2 pixels are hidden on each side and the point
    // at 0.5 shows pixel 2. The painted size stays that of the frame, although the item is
    // smaller.
    QTest::newRow("pad, centred") << "width: 4; height: 4; fillMode: QuorvelImage.Pad"
                                  << QSizeF(8, 8) << QList<QPointF>{{0.5, 0.5}, {3.5, 3.5}}
                                  << QList<QPoint>{{2, 2}, {5, 5}};
    QTest::newRow("mirror") << "mirror: true" << QSizeF(8, 8)
                            << QList<QPointF>{{0.5, 0.5}, {7.5, 0.5}}
                            << QList<QPoint>{{7, 0}, {0, 0}};
    QTest::newRow("mirror vertically")
        << "mirrorVertically: true" << QSizeF(8, 8) << QList<QPointF>{{0.5, 0.5}, {0.5, 7.5}}
        << QList<QPoint>{{0, 7}, {0, 0}};
    // No size is declared, so the item takes that of the rectangle, 4 x 4, and its first pixel is
    // the frame's (2, 3).
    QTest::newRow("clip rectangle")
        << "sourceClipRect: Qt.rect(2, 3, 4, 4)" << QSizeF(4, 4)
        << QList<QPointF>{{0.5, 0.5}, {3.5, 3.5}} << QList<QPoint>{{2, 3}, {5, 6}};
}

void TestQuorvelImage::geometry()
{
    QFETCH(QString, declared);
    QFETCH(QSizeF, painted);
    QFETCH(QList<QPointF>, at);
    QFETCH(QList<QPoint>, shows);
    const QString file = dir_.filePath(QStringLiteral("four.gif"));
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // value(0) gives a null image when nothing was decoded, which the check below reports, where
    // plain indexing would read past the end of an empty list.
    const QImage frame = quorvel::test::decodeAll(quorvel::test::memorySource(in.readAll()))
                             .canvases.value(0)
                             .convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!frame.isNull());
    // The declared text of the row comes last in the item, after the source. The item is placed at
    // (10, 10), which the probes below add back.
    auto view = show(QStringLiteral("Item { QuorvelImage { objectName: \"image\"; x: 10; y: 10; "
                                    "playing: false; source: \"%1\"; %2 } }")
                         .arg(QUrl::fromLocalFile(file).toString(), declared));
    QVERIFY(view);
    QQuickItem *image = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("image"));
    QVERIFY(image);
    QCOMPARE(
        QSizeF(image->property("paintedWidth").toReal(), image->property("paintedHeight").toReal()),
        painted);
    const QImage grab = view->grabWindow().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = view->devicePixelRatio();
    for (int i = 0; i < at.size(); ++i) {
        // Half points stay inside their pixel at both ratios. With ratio 2, the point 0.5 becomes
        // (0.5 + 10) * 2 = 21, the second of the two device pixels, 20 and 21, that show the
        // item's first column.
        const QPointF device = (at[i] + QPointF(10, 10)) * ratio;
        const QRgb got
            = grab.pixel(int(std::floor(device.x())), int(std::floor(device.y()))) | 0xFF000000;
        const QRgb want = shows[i].x() < 0 ? kBackground : over(frame.pixel(shows[i]));
        QVERIFY2(got == want,
            qPrintable(QStringLiteral("at (%1, %2): %3, expected %4 (the frame's %5, %6)")
                           .arg(at[i].x())
                           .arg(at[i].y())
                           .arg(quorvel::test::argbText(got), quorvel::test::argbText(want))
                           .arg(shows[i].x())
                           .arg(shows[i].y())));
    }
}

// An http source through the QML engine's network access manager: frame 0
// shown while the rest arrives, then the whole animation; an HTTP error is
// status Error with its code.
void TestQuorvelImage::network()
{
    QFile in(dir_.filePath(QStringLiteral("four.gif")));
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    quorvel::test::LoopbackServer server;
    QVERIFY(server.isListening());
    // The header and frame 0 at once, the rest after a pause.
    server.route("/slow.gif", {.body = bytes, .pieceBytes = int(bytes.size() / 2), .pauseMs = 400});
    auto view
        = show(QStringLiteral("Item { QuorvelImage { objectName: \"image\"; source: \"%1\" } "
                              "QuorvelImage { objectName: \"missing\"; x: 20; source: \"%2\" } }")
                   .arg(server.url("/slow.gif"), server.url("/missing.gif")));
    QVERIFY(view);
    QQuickItem *image = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("image"));
    QQuickItem *missing = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("missing"));
    QVERIFY(image && missing);
    // Waits for the first frame, not for the end of the download. The checks that follow do not
    // wait, so they see the state between the two pieces: size known, progress above 0 and below
    // 1, status still Loading.
    QTRY_VERIFY_WITH_TIMEOUT(image->property("frameCount").toInt() >= 1, 5000);
    QCOMPARE(image->property("status").toInt(), 2); // Loading
    QCOMPARE(image->property("sourceSize").toSize(), QSize(8, 8));
    QVERIFY(image->property("progress").toReal() > 0);
    QVERIFY(image->property("progress").toReal() < 1);
    QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 1, 5000); // Ready
    QCOMPARE(image->property("frameCount").toInt(), 4);
    QCOMPARE(image->property("progress").toReal(), 1.0);
    QVERIFY(image->property("playing").toBool());
    // The two items load independently, so the failing one gets a wait of its own.
    QTRY_COMPARE_WITH_TIMEOUT(missing->property("status").toInt(), 3, 5000); // Error
    QVERIFY2(missing->property("errorString").toString().contains(QLatin1String("404")),
        qPrintable(missing->property("errorString").toString()));
}

// As a texture provider: a ShaderEffect (Qt's default shaders draw its
// source as it is) shows the frame the item shows, and follows a jump.
void TestQuorvelImage::textureProvider()
{
    const QString file = dir_.filePath(QStringLiteral("four.gif"));
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const quorvel::test::Decoded frames
        = quorvel::test::decodeAll(quorvel::test::memorySource(in.readAll()));
    // Makes sure that frame 3, the second one compared below, exists in the decoded list.
    QCOMPARE(frames.canvases.size(), 4);
    // The effect is as large as the item and stands beside it, the item from x 2 to 10 and the
    // effect from 20 to 28. One grab thus holds both, and both can be compared with the same
    // decoded frame.
    auto view = show(QStringLiteral("Item { QuorvelImage { id: image; objectName: \"image\"; "
                                    "x: 2; y: 2; playing: false; source: \"%1\" } "
                                    "ShaderEffect { x: 20; y: 2; width: 8; height: 8; "
                                    "property variant source: image } }")
                         .arg(QUrl::fromLocalFile(file).toString()));
    QVERIFY(view);
    QQuickItem *image = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("image"));
    QVERIFY(image);
    const int ratio = int(view->devicePixelRatio());
    // The first pass covers the texture as first provided. The second, after a jump, fails if the
    // effect keeps showing the old frame.
    for (int frame : {0, 3}) {
        QVERIFY(image->setProperty("currentFrame", frame));
        const QImage grab = view->grabWindow();
        const QString inItem = compare(grab, QPoint(2, 2) * ratio, ratio, frames.canvases[frame]);
        QVERIFY2(inItem.isEmpty(), qPrintable(inItem));
        const QString inEffect
            = compare(grab, QPoint(20, 2) * ratio, ratio, frames.canvases[frame]);
        QVERIFY2(inEffect.isEmpty(),
            qPrintable(QStringLiteral("frame %1 in the effect: %2").arg(frame).arg(inEffect)));
    }
}

// Bytes the program holds, through sourceData: played as a file is; an
// empty array goes back to source.
void TestQuorvelImage::bytes()
{
    QFile in(dir_.filePath(QStringLiteral("four.gif")));
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray data = in.readAll();
    auto view = show(QStringLiteral("Item { QuorvelImage { objectName: \"image\"; "
                                    "property int shown: 0; onFrameChanged: shown++ } }"));
    QVERIFY(view);
    QQuickItem *image = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("image"));
    QVERIFY(image);
    QCOMPARE(image->property("status").toInt(), 0); // Null
    // The status is read straight after the write with no wait between, so the item has to decode
    // bytes from memory before setProperty() returns.
    QVERIFY(image->setProperty("sourceData", data));
    QCOMPARE(image->property("status").toInt(), 1); // Ready
    QCOMPARE(image->property("frameCount").toInt(), 4);
    QCOMPARE(image->size(), QSizeF(8, 8));
    // Taken after loading, because showing the first frame may have raised the counter already.
    // Only frames from here on count as playback.
    const int before = image->property("shown").toInt();
    QTRY_VERIFY_WITH_TIMEOUT(image->property("shown").toInt() >= before + 3, 5000);
    // No source was ever set on this item, so going back to it means status Null and no frames.
    // This also shows that nothing of the old animation is left behind.
    QVERIFY(image->setProperty("sourceData", QByteArray()));
    QCOMPARE(image->property("status").toInt(), 0); // Null
    QCOMPARE(image->property("frameCount").toInt(), 0);
}

// States through QML: properties as declared, then written one after the
// other, with what playback does after them.
void TestQuorvelImage::states_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("declared");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<int>("frame"); // -1: any
    QTest::addColumn<bool>("advances");
    // Rows with a count here wait for the end of playback before the other columns are checked, so
    // their playing and frame values describe the finished state. In the other rows they describe
    // the state right after the writes.
    QTest::addColumn<int>(
        "plays"); // plays until it ends (its last frame shown); -1: it does not end

    const QStringList none;
    QTest::newRow("plays by default") << "four.gif"
                                      << "" << none << true << false << -1 << true << -1;
    QTest::newRow("playing false")
        << "four.gif"
        << "playing: false" << none << false << false << 0 << false << -1;
    // paused does not change playing: both are true, and frame 0 stays.
    QTest::newRow("paused") << "four.gif"
                            << "paused: true" << none << true << true << 0 << false << -1;
    QTest::newRow("stopped at a frame")
        << "four.gif"
        << "playing: false; currentFrame: 2" << none << false << false << 2 << false << -1;
    QTest::newRow("stopped later")
        << "four.gif"
        << "" << QStringList{"playing=false"} << false << false << -1 << false << -1;
    QTest::newRow("paused later") << "four.gif"
                                  << "" << QStringList{"paused=true"} << true << true << -1 << false
                                  << -1;
    QTest::newRow("resumed") << "four.gif"
                             << "paused: true" << QStringList{"paused=false"} << true << false << -1
                             << true << -1;
    QTest::newRow("jump while stopped")
        << "four.gif"
        << "playing: false" << QStringList{"currentFrame=3"} << false << false << 3 << false << -1;
    // The writes are made in list order, the jump before the start. The frame is left open, since
    // playback may have moved on by the time it is read.
    QTest::newRow("started after a jump")
        << "four.gif"
        << "playing: false" << QStringList{"currentFrame=3", "playing=true"} << true << false << -1
        << true << -1;
    // At this speed a frame of 20 ms lasts 8 ms. The row checks that playback runs, not how fast.
    QTest::newRow("faster") << "four.gif"
                            << "speed: 2.5" << none << true << false << -1 << true << -1;
    // A file without a loop extension plays once; loops overrides it.
    QTest::newRow("plays once") << "once.gif"
                                << "" << none << false << false << 2 << false << 1;
    // loops counts plays in all, not repeats after the first, so 2 here and the loop count of 1
    // inside twice.gif both end after two plays.
    QTest::newRow("loops 2") << "once.gif"
                             << "loops: 2" << none << false << false << 2 << false << 2;
    QTest::newRow("file loops twice") << "twice.gif"
                                      << "" << none << false << false << 2 << false << 2;
    QTest::newRow("loops forever")
        << "once.gif"
        << "loops: QuorvelImage.Infinite" << none << true << false << -1 << true << -1;
}

void TestQuorvelImage::states()
{
    QFETCH(QString, file);
    QFETCH(QString, declared);
    QFETCH(QStringList, writes);
    QFETCH(bool, playing);
    QFETCH(bool, paused);
    QFETCH(int, frame);
    QFETCH(bool, advances);
    QFETCH(int, plays);

    // Two counters are added to the item in QML. shown goes up with each frame change, and plays
    // goes up when the last frame is reached, so it counts plays without any timing in the test.
    auto view
        = show(QStringLiteral("Item { QuorvelImage { objectName: \"image\"; "
                              "property int shown: 0; property int plays: 0; "
                              "onFrameChanged: { shown++; if (currentFrame === frameCount - 1) "
                              "plays++ } source: \"%1\"; %2 } }")
                   .arg(QUrl::fromLocalFile(dir_.filePath(file)).toString(), declared));
    QVERIFY(view);
    QQuickItem *image = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("image"));
    QVERIFY(image);
    QCOMPARE(image->property("status").toInt(), 1); // Ready
    // Each write is a property name and a value split at the equals sign. The words true and false
    // become a bool, and anything else is read as an integer.
    for (const QString &write : writes) {
        const QStringList parts = write.split(u'=');
        QVERIFY(image->setProperty(qPrintable(parts[0]),
            parts[1] == QLatin1String("true")        ? QVariant(true)
                : parts[1] == QLatin1String("false") ? QVariant(false)
                                                     : QVariant(parts[1].toInt())));
    }
    // An animation that ends turns playing to false by itself, which is what the wait looks for.
    // Two plays of three 20 ms frames take about 120 ms, so 5 seconds leaves ample room on a slow
    // machine.
    if (plays >= 0) {
        QTRY_VERIFY_WITH_TIMEOUT(!image->property("playing").toBool(), 5000);
        QCOMPARE(image->property("plays").toInt(), plays);
    }
    QCOMPARE(image->property("playing").toBool(), playing);
    QCOMPARE(image->property("paused").toBool(), paused);
    if (frame >= 0)
        QCOMPARE(image->property("currentFrame").toInt(), frame);
    const int before = image->property("shown").toInt();
    if (advances) {
        QTRY_VERIFY_WITH_TIMEOUT(image->property("shown").toInt() >= before + 3, 5000);
    } else {
        // A stopped item gives no signal to wait for, so the test lets time pass. In 150 ms a
        // running animation would show about seven frames of 20 ms.
        QTest::qWait(150);
        QCOMPARE(image->property("shown").toInt(), before);
    }
}

// A bad source: status Error with a reason, nothing drawn, and the rest of
// the scene drawn as before.
void TestQuorvelImage::badInput_data()
{
    QTest::addColumn<QString>("binding");
    auto file = [this](const char *name) {
        return QStringLiteral("source: \"%1\"")
            .arg(QUrl::fromLocalFile(dir_.filePath(QString::fromLatin1(name))).toString());
    };
    // This name is not among the files that initTestCase() writes. The folder row below is the
    // other case: its path exists but is not a file.
    QTest::newRow("missing file") << file("missing.gif");
    QTest::newRow("not a GIF") << file("text.gif");
    QTest::newRow("header only") << file("header.gif");
    QTest::newRow("a folder")
        << QStringLiteral("source: \"%1\"").arg(QUrl::fromLocalFile(dir_.path()).toString());
    // The signature is right here, but just five of the seven bytes of the logical screen
    // descriptor follow it, so the data has to be refused after the signature was accepted.
    QTest::newRow("bytes, not a GIF") << QStringLiteral("sourceData: \"GIF87a junk\"");
    QTest::newRow("unsupported scheme") << QStringLiteral("source: \"image://provider/x\"");
}

void TestQuorvelImage::badInput()
{
    QFETCH(QString, binding);
    // The item has a fixed size of 40 x 40, so there is an area to look at even though no frame
    // gives it one. The rectangle from x 50 to 70 stands outside it and shows that the rest of the
    // scene is still drawn.
    auto view = show(QStringLiteral("Item { Rectangle { x: 50; width: 20; height: 20; "
                                    "color: \"#ff8000\" } QuorvelImage { objectName: \"image\"; "
                                    "width: 40; height: 40; %1 } }")
                         .arg(binding));
    QVERIFY(view);
    QQuickItem *image = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("image"));
    QVERIFY(image);
    QCOMPARE(image->property("status").toInt(), 3); // Error
    QVERIFY(!image->property("errorString").toString().isEmpty());
    QCOMPARE(image->property("frameCount").toInt(), 0);
    const QImage grab = view->grabWindow().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = view->devicePixelRatio();
    // The first point is the middle of the item and must show the bare window; the second is the
    // middle of the rectangle. Both are logical points scaled to device pixels.
    QCOMPARE(grab.pixel(QPoint(20, 20) * ratio), kBackground);
    QCOMPARE(grab.pixel(QPoint(60, 10) * ratio), qRgb(0xff, 0x80, 0x00));
}

// cache: items of one source share its playback, until one writes it.
void TestQuorvelImage::sharing_data()
{
    QTest::addColumn<bool>("cache");
    QTest::newRow("shared") << true;
    QTest::newRow("cache false") << false;
}

void TestQuorvelImage::sharing()
{
    QFETCH(bool, cache);
    const QString source
        = QUrl::fromLocalFile(dir_.filePath(QStringLiteral("four.gif"))).toString();
    auto view
        = show(QStringLiteral("Item { property alias first: first; "
                              "QuorvelImage { id: first; objectName: \"first\"; cache: %1; "
                              "source: \"%2\"; property int shown: 0; onFrameChanged: shown++ } }")
                   .arg(cache ? "true" : "false", source));
    QVERIFY(view);
    auto *first = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("first"));
    QVERIFY(first);
    // The first item must be well past frame 0 before the second is made. Otherwise a new item at
    // frame 0 could not be told from one that joined a running playback.
    QTRY_VERIFY_WITH_TIMEOUT(first->property("currentFrame").toInt() >= 2, 5000);
    first->setProperty("playing", false); // a playback of its own from here
    QVERIFY(!first->property("playing").toBool());
    const int stoppedAt = first->property("currentFrame").toInt();
    QVERIFY(stoppedAt >= 2);

    QQmlComponent component(view->engine());
    component.setData(QStringLiteral("import Quorvel\nQuorvelImage { cache: %1; source: \"%2\" }")
                          .arg(cache ? "true" : "false", source)
                          .toUtf8(),
        QUrl());
    std::unique_ptr<QObject> made(component.create());
    auto *second = qobject_cast<QQuickItem *>(made.get());
    QVERIFY(second);
    // This sets the visual parent only, which brings the item into the window; the unique_ptr
    // still owns it. It is declared after the view and is therefore destroyed before the view and
    // its engine.
    second->setParentItem(view->rootObject());
    second->setX(40);
    // A new item starts its own play at frame 0: the first one left the
    // shared playback when it wrote playing.
    QCOMPARE(second->property("currentFrame").toInt(), 0);
    QVERIFY(second->property("playing").toBool());

    QQmlComponent third(view->engine());
    third.setData(QStringLiteral("import Quorvel\nQuorvelImage { cache: %1; source: \"%2\" }")
                      .arg(cache ? "true" : "false", source)
                      .toUtf8(),
        QUrl());
    // The third component is prepared before this wait, so that the new item can be created right
    // after it, while the second one is still past frame 0.
    QTRY_VERIFY_WITH_TIMEOUT(second->property("currentFrame").toInt() >= 2, 5000);
    std::unique_ptr<QObject> joined(third.create());
    QVERIFY(joined);
    // Read straight after the third item is made, with no wait in between. A shared playback must
    // then give the same frame for both, while with cache off the new item is at its own frame 0.
    const int secondAt = second->property("currentFrame").toInt();
    if (cache)
        QCOMPARE(joined->property("currentFrame").toInt(), secondAt);
    else
        QCOMPARE(joined->property("currentFrame").toInt(), 0);
    // The first item left the shared playback when it was stopped, so neither the new items nor
    // the time spent waiting may have moved it.
    QCOMPARE(first->property("currentFrame").toInt(), stoppedAt);
}

// A running animation that cannot be seen shows no new frame, and plays on
// once it can again.
void TestQuorvelImage::unseen_data()
{
    // "holder" is the Flickable around the item, so those rows check that a change to an ancestor
    // counts as well as one to the item itself.
    QTest::addColumn<QString>("target"); // an objectName, or "window"
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("hidden");
    QTest::addColumn<QVariant>("shown");
    QTest::newRow("visible false") << "image"
                                   << "visible" << QVariant(false) << QVariant(true);
    QTest::newRow("opacity 0") << "image"
                               << "opacity" << QVariant(0.0) << QVariant(1.0);
    QTest::newRow("parent hidden") << "holder"
                                   << "visible" << QVariant(false) << QVariant(true);
    QTest::newRow("parent transparent") << "holder"
                                        << "opacity" << QVariant(0.0) << QVariant(0.5);
    // The holder is 40 wide, so at x -100 it ends at -60, and the item inside goes out of the
    // window with it.
    QTest::newRow("outside the window") << "holder"
                                        << "x" << QVariant(-100) << QVariant(0);
    // The item lies at x 10 to 18 of the content. Scrolled by 60 it is at -50 to -42, outside the
    // clipped area, although the holder itself has not moved.
    QTest::newRow("scrolled out") << "holder"
                                  << "contentX" << QVariant(60.0) << QVariant(0.0);
    QTest::newRow("window hidden") << "window"
                                   << "visible" << QVariant(false) << QVariant(true);
}

void TestQuorvelImage::unseen()
{
    QFETCH(QString, target);
    QFETCH(QString, property);
    QFETCH(QVariant, hidden);
    QFETCH(QVariant, shown);
    auto view
        = show(QStringLiteral(
            "Item { Flickable { objectName: \"holder\"; width: 40; height: 40; clip: true; "
            "contentWidth: 200; QuorvelImage { objectName: \"image\"; x: 10; source: \"%1\"; "
            "property int shown: 0; onFrameChanged: shown++ } } }")
                   .arg(QUrl::fromLocalFile(dir_.filePath(QStringLiteral("four.gif"))).toString()));
    QVERIFY(view);
    QQuickItem *image = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("image"));
    QVERIFY(image);
    // The window is not part of the item tree, so findChild() on the root object cannot find it,
    // and the view itself is used.
    QObject *changed = target == QLatin1String("window")
        ? static_cast<QObject *>(view.get())
        : view->rootObject()->findChild<QObject *>(target);
    QVERIFY(changed);
    // Playback must be seen running first. An animation that had not started would otherwise pass
    // the check that frames stop.
    QTRY_VERIFY_WITH_TIMEOUT(image->property("shown").toInt() >= 2, 5000);
    QVERIFY(changed->setProperty(qPrintable(property), hidden));
    // A frame already due may still come while the window draws the
    // change: frames stop within a few 300 ms windows (a running one shows
    // 15 in each).
    int before = image->property("shown").toInt();
    bool stopped = false;
    // Ends at the first window in which the count did not change, or gives up after five, 1.5
    // seconds in all. `before` moves along each time, so it ends as the last count seen, which the
    // check for playing on starts from.
    for (int window = 0; window < 5 && !stopped; ++window) {
        QTest::qWait(300);
        const int now = image->property("shown").toInt();
        stopped = now == before;
        before = now;
    }
    QVERIFY2(stopped, "frames went on while it could not be seen");
    // Being out of sight must not alter what the program set: playing stays true, and showing the
    // item again is enough to continue, without a further write.
    QVERIFY(image->property("playing").toBool());
    QVERIFY(changed->setProperty(qPrintable(property), shown));
    QTRY_VERIFY_WITH_TIMEOUT(image->property("shown").toInt() >= before + 2, 5000);
}

// Unlike a test without a GUI, this one opens windows, so it needs a full GUI application object.
QTEST_MAIN(TestQuorvelImage)
#include "tst_quorvelimage.moc"
