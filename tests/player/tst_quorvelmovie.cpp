// SPDX-License-Identifier: MIT
// QuorvelMovie, the playback object: its API through the meta-object system
// alone, its state machine on a manual clock, jumps against frame-by-frame
// decoding, and loading from resources, arrays and devices.
#include "gifbuilder.h"
#include <quorvel/quorvel.h>
#include <quorvel/quorvelmanualclock.h>
#include <quorvel/quorvelmovie.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointer>
#include <QRandomGenerator>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <utility>

namespace {

// Clock times are in nanoseconds and the test rows in milliseconds; msToDeadline() divides by this
// to compare the two.
constexpr qint64 kMs = QuorvelManualClock::kNsPerMs;

QString fixture(const QString &name)
{
    // The macro has to expand to a string literal, because it is joined to "/" at compile time.
    return QStringLiteral(QUORVEL_PLAYER_FIXTURES "/") + name;
}

// A file that cannot be opened gives the same empty array as an empty file. loads() relies on
// this: it checks that a named fixture gave some bytes before it tests anything with them.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The environment variable wins; the fallback is relative to the working directory of the test
// run. A folder that does not exist lists no files, so the corpus rows are simply not added, and
// jumpsMatchFrameByFrame_data() adds one row that skips in their place.
QString corpusDir()
{
    const QString env = qEnvironmentVariable("QUORVEL_CORPUS_DIR");
    return env.isEmpty() ? QStringLiteral("../shared/corpus") : env;
}

// The corpus's GIFs, for the rows that run on real-world files; says once
// that they are left out when the corpus is absent.
QStringList corpusGifs()
{
    const QDir corpus(corpusDir());
    const QStringList names = corpus.entryList({QStringLiteral("*.gif")}, QDir::Files, QDir::Name);
    static bool said = false;
    if (names.isEmpty() && !std::exchange(said, true))
        qInfo("no corpus GIFs in \"%s\" (QUORVEL_CORPUS_DIR): the real-world files' rows are left "
              "out",
            qPrintable(corpus.absolutePath()));
    QStringList paths;
    for (const QString &name : names)
        paths << corpus.filePath(name);
    return paths;
}

// A property's value as the rows of the API table write it.
QString propertyText(const QObject &object, const char *name)
{
    // An unknown name gives index -1, an invalid property and in the end an empty string, so a
    // misspelt name in a row fails unless the value expected is itself empty.
    const QMetaObject *meta = object.metaObject();
    const QMetaProperty property = meta->property(meta->indexOfProperty(name));
    const QVariant value = property.read(&object);
    // An enum is written as its key, such as "Paused", so the rows stay readable and do not depend
    // on the numbers behind the keys.
    if (property.isEnumType())
        return QString::fromLatin1(property.enumerator().valueToKey(value.toInt()));
    // QVariant has no conversion from QSize to text, so toString() would give an empty string
    // here. An invalid size comes out as "-1x-1", which is what the row for a failed load expects.
    if (value.typeId() == QMetaType::QSize) {
        const QSize size = value.toSize();
        return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    }
    return value.toString();
}

// Calls a method by name through QMetaObject::invokeMethod, with no
// argument or one (converted to the parameter's type). Returns the result
// as text ("" for a void method), or "<no such method>".
QString invoke(QObject &object, const QString &name, const QString &argument)
{
    // The search starts at index 0, so inherited methods are found as well, and the first one with
    // the right name and number of parameters is used. An empty argument means a call without one,
    // so an empty string cannot be passed to a method this way.
    const QMetaObject *meta = object.metaObject();
    const int wanted = argument.isEmpty() ? 0 : 1;
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() != name.toLatin1() || method.parameterCount() != wanted)
            continue;
        // The conversion changes the variant in place, from text to the type the method declares:
        // "2" becomes an int, "true" a bool. After it, constData() points to a value of exactly
        // that type, as the generic argument below needs.
        QVariant value(argument);
        if (wanted == 1 && !value.convert(method.parameterMetaType(0)))
            return QStringLiteral("<bad argument>");
        // The variant is made with the method's return type, so it holds storage of the right size
        // for the call to write into. For a void method an empty return argument is passed
        // instead, nothing is written, and the result is the empty text.
        QVariant result(method.returnMetaType());
        const QGenericReturnArgument ret = method.returnMetaType().id() == QMetaType::Void
            ? QGenericReturnArgument()
            : QGenericReturnArgument(method.returnMetaType().name(), result.data());
        // The object lives in the calling thread, so the call is a direct one and the result is
        // ready when invokeMethod() returns.
        const bool called = wanted == 0
            ? QMetaObject::invokeMethod(&object, method.name().constData(), ret)
            : QMetaObject::invokeMethod(&object, method.name().constData(), ret,
                QGenericArgument(method.parameterMetaType(0).name(), value.constData()));
        if (!called)
            return QStringLiteral("<call failed>");
        return result.isValid() ? result.toString() : QString();
    }
    return QStringLiteral("<no such method>");
}

// The playback signals of a movie, in the order they came.
struct Recorder {
    // One entry for each signal, with its argument in brackets where a row of transitions_data()
    // needs it. Only the six signals connected below are recorded; others, such as
    // frameCountChanged, do not disturb a comparison.
    QStringList seen;

    // Signals sent before this point are not seen, which is why transitions() makes the recorder
    // between the setup and the action. The lambdas hold the address of the recorder, so it must
    // stay where it is while the movie emits.
    explicit Recorder(QuorvelMovie &movie)
    {
        const QMetaEnum states = QMetaEnum::fromType<QuorvelMovie::MovieState>();
        const QMetaEnum errors = QMetaEnum::fromType<QuorvelMovie::LoadError>();
        QObject::connect(&movie, &QuorvelMovie::started, [this] { seen << "started"; });
        QObject::connect(&movie, &QuorvelMovie::finished, [this] { seen << "finished"; });
        // The enum description is captured by value, since the local variable is gone by the time
        // a signal comes.
        QObject::connect(
            &movie, &QuorvelMovie::stateChanged, [this, states](QuorvelMovie::MovieState state) {
                seen << QStringLiteral("stateChanged(%1)").arg(states.valueToKey(state));
            });
        QObject::connect(&movie, &QuorvelMovie::frameChanged,
            [this](int frame) { seen << QStringLiteral("frameChanged(%1)").arg(frame); });
        // The text that comes with the signal is dropped here; jumpBeyondDamage() checks it.
        QObject::connect(&movie, &QuorvelMovie::damaged, [this] { seen << "damaged"; });
        QObject::connect(&movie, &QuorvelMovie::error, [this, errors](QuorvelMovie::LoadError e) {
            seen << QStringLiteral("error(%1)").arg(errors.valueToKey(int(e)));
        });
    }
};

using quorvel::test::GifBuilder;

// A square image whose pixels all have one palette index. Position, code size and local table stay
// as GifBuilder::Image sets them, so the colour comes from the global table the caller passes to
// header().
GifBuilder::Image solid(int size, std::uint8_t index)
{
    GifBuilder::Image image;
    image.width = image.height = size;
    // Both factors are widened before the multiplication, so the product is not computed as an
    // int.
    image.indices.assign(std::size_t(size) * std::size_t(size), index);
    return image;
}

// Three 8 x 8 frames of 100 ms, red, green and blue, looping forever; frame
// 1 has three pixels and then an LZW code beyond the table, damage that
// only decoding it finds.
QByteArray damagedInFrame1()
{
    // The code size of 2 suits the palette of four colours used below.
    quorvel::test::LzwWriter lzw(2);
    lzw.literals({1, 1, 1});
    // One past the next free entry, on purpose: LZW allows a code equal to the entry just being
    // defined, so nextFree() itself could still be decoded. The code after it has no meaning at
    // that point.
    lzw.code(lzw.nextFree() + 1);
    // Only the size of the solid image is wanted. Its pixels are dropped and the hand-made stream
    // is given instead, so the frame still claims 8 x 8 pixels while its data breaks off after
    // three.
    GifBuilder::Image bad = solid(8, 1);
    bad.indices.clear();
    bad.lzw = lzw.finish();
    GifBuilder gif;
    gif.header(8, 8, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}).loop(0);
    // GIF counts delays in hundredths of a second, so 10 is 100 ms. The frame after the damaged
    // one is intact: it lets the tests show that playing and jumping stop at the damage and do not
    // skip over it.
    gif.gce(0, 10).image(solid(8, 0)).gce(0, 10).image(bad).gce(0, 10).image(solid(8, 2));
    return gif.trailer().bytes();
}

// Eight frames of 384 x 384, each with a local table of 256 colours of its
// own, every other pixel of frames 1 to 7 transparent: the canvas holds far
// more than 256 colours, and the frames are large enough for key frames.
QByteArray manyColours()
{
    constexpr int kSide = 384;
    GifBuilder gif;
    // No global table is given; each frame brings its own 256 colours.
    gif.header(kSide, kSide).loop(0);
    for (int frame = 0; frame < 8; ++frame) {
        GifBuilder::Image image;
        image.width = image.height = kSide;
        image.minCodeSize = 8;
        // Within a table the red values all differ, because 7 is odd and so i * 7 takes 256
        // different values modulo 256. Between tables blue differs: frame * 30 runs from 0 to 210
        // without wrapping. So no colour appears twice, in one table or in two.
        for (int i = 0; i < 256; ++i)
            image.localTable << qRgb((i * 7 + frame * 31) & 0xFF, (i * 13) & 0xFF, frame * 30);
        image.indices.resize(std::size_t(kSide) * kSide);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                // The holes lie on the same half of the chessboard in each frame from 1 on, so
                // frame 0 goes on showing through them. With 255 colours from frame 0 and 255 from
                // the current frame, such a canvas has 510 colours.
                const bool hole = frame > 0 && (x + y) % 2 == 0;
                // Index 255 is kept for the holes. Visible pixels are taken modulo 255 and so use
                // 0 to 254; with modulo 256 some of them would turn transparent by accident.
                image.indices[std::size_t(y) * kSide + std::size_t(x)]
                    = std::uint8_t(hole ? 255 : (x * 5 + y * 3 + frame) % 255);
            }
        }
        // Disposal 1 leaves each frame in place, without which the holes of the next would not
        // show frame 0. The transparent index is -1, for none, in frame 0, which has no holes.
        gif.gce(1, 10, frame > 0 ? 255 : -1).image(image);
    }
    return gif.trailer().bytes();
}

// Twelve frames on a 512 x 512 canvas: most cover it, large enough to be
// composited ahead on a worker; every fourth is 448 x 448 at a moving place
// and is composited at its deadline. Through every disposal, with frames
// with a transparent index after frames kept, and through which what
// "restore previous" put back shows; looping forever.
QByteArray largeDisposals()
{
    GifBuilder gif;
    gif.header(512, 512, quorvel::test::distinctColours(16)).loop(0);
    for (int frame = 0; frame < 12; ++frame) {
        GifBuilder::Image image;
        // True for frames 3, 7 and 11.
        const bool partial = frame % 4 == 3;
        image.width = image.height = partial ? 448 : 512;
        // 512 - 448 leaves 64 pixels of play, and the remainder by 64 is at most 63, so the frame
        // stays inside the canvas. The places for frames 3, 7 and 11 are (5, 59), (33, 31) and
        // (61, 3), given as left and top.
        image.left = partial ? (frame * 23) % 64 : 0;
        image.top = partial ? (frame * 41) % 64 : 0;
        image.minCodeSize = 4;
        const auto side = std::size_t(image.width);
        image.indices.resize(side * side);
        // Blocks 32 pixels wide and 16 high, whose index moves on by one with each frame, so a
        // frame shown in place of its neighbour gives another hash. Modulo 15 keeps index 15 free
        // for the transparent pixels.
        for (std::size_t i = 0; i < image.indices.size(); ++i)
            image.indices[i]
                = std::uint8_t((i / side / 16 + i % side / 32 + std::size_t(frame)) % 15);
        // True for frames 0, 1, 3, 5, 6 and 9. Frames with and without holes thus meet different
        // disposals of the frame before them.
        const bool holes = frame % 3 == 0 || frame % 4 == 1;
        if (holes) {
            // Every fifth pixel is made transparent. What lies below shows there, so a wrong
            // canvas underneath changes the hash even when the frame covers the whole canvas.
            for (std::size_t i = 0; i < image.indices.size(); i += 5)
                image.indices[i] = 15;
        }
        // "Restore previous" on frames over the canvas that follow one kept.
        static constexpr int kDisposals[] = {0, 1, 3, 2};
        // In turn the frames are left as they are (0 and 1), taken away again (3) and cleared (2).
        // Frame 2, for example, is removed before frame 3 is drawn; frame 3 is smaller than the
        // canvas and has holes, so frame 1 shows again around it and through it.
        gif.gce(kDisposals[frame % 4], 10, holes ? 15 : -1).image(image);
    }
    return gif.trailer().bytes();
}

// Built animations as files, made once.
QString builtFile(const char *name, QByteArray (*build)())
{
    // One folder for the whole run, removed when the program ends. The name alone decides whether
    // a file is built, so two builders must not use the same name.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        // An empty path tells the caller that the file could not be written. On success the QFile
        // is closed at the end of this block, so the data is on disk before the path is returned.
        if (!file.open(QIODevice::WriteOnly) || file.write(build()) <= 0)
            return {};
    }
    return path;
}

QString manyColoursFile()
{
    return builtFile("many-colours.gif", manyColours);
}

// Eight frames of 384 x 384 (large enough for key frames): frame 0 shows
// all 256 colours of the global table, frame 1 adds colours - 256 new ones
// in one pixel each, the rest are transparent and keep the canvas.
template <int colours> QByteArray exactColours()
{
    constexpr int kSide = 384;
    QList<QRgb> global;
    for (int i = 0; i < 256; ++i)
        global << qRgb(i, 255 - i, (i * 3) & 0xFF);
    GifBuilder gif;
    gif.header(kSide, kSide, global).loop(0);
    for (int frame = 0; frame < 8; ++frame) {
        GifBuilder::Image image;
        image.width = image.height = kSide;
        image.minCodeSize = 8;
        image.indices.assign(std::size_t(kSide) * kSide, 255);
        if (frame == 0) {
            for (std::size_t i = 0; i < image.indices.size(); ++i)
                image.indices[i] = std::uint8_t(i % 256);
        } else {
            for (int i = 0; i < 255; ++i)
                image.localTable << qRgb(1, 2, i);
            image.localTable << qRgb(0, 0, 0);
            if (frame == 1) {
                for (int extra = 0; extra < colours - 256; ++extra)
                    image.indices[std::size_t(extra) * 97] = std::uint8_t(extra);
            }
        }
        gif.gce(1, 10, frame > 0 ? 255 : -1).image(image);
    }
    return gif.trailer().bytes();
}

// A top-level window holding one view, shown and exposed, on a manual clock.
struct Stage {
    QuorvelManualClock clock; // first, so that it outlives the view
    // Declared before the view because the view's initializer needs its address. The window is the
    // view's parent and deletes it, so nothing here does so itself.
    QWidget window;
    Quorvel *view = new Quorvel(&window);
    // Bound once, when the stage is made. The rows rely on view->movie() being the same object
    // after each load.
    QuorvelMovie &movie = *view->movie();

    Stage()
    {
        // The manual clock is in place before anything is loaded, so no step of a row depends on
        // real time.
        view->setClock(&clock);
        view->setGeometry(0, 0, 40, 40);
        window.resize(60, 60);
    }
    // Rows need a view that is really visible: while it is hidden the movie has no timer, as the
    // "hide" row shows. A window that is not exposed within the time limit gives false and fails
    // the test in transitions().
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    // -1 when nothing is scheduled.
    qint64 msToDeadline() const
    {
        // What is left of the delay of the frame on show. After "step 130" in timing-forever.gif,
        // frame 1 has had 30 of its 200 ms, so 170 remain.
        return clock.isScheduled() ? (clock.deadlineNs() - clock.nowNs()) / kMs : -1;
    }
    // One step of a row: "start", "pause", "resume", "stop", "play", "next",
    // "hide", "show", "jump N", "step N" (a punctual timer), "advance N"
    // (busy for N ms), "speed N", "loops N", "load FILE", "damaged" (loads
    // damagedInFrame1()).
    bool run(const QString &step)
    {
        // The first word is the verb, and all that follows the first space is its argument, so a
        // file name may contain spaces. For a verb without an argument the second part is empty.
        const QString verb = step.section(u' ', 0, 0);
        const QString arg = step.section(u' ', 1);
        if (verb == "start")
            movie.start();
        else if (verb == "pause")
            movie.setPaused(true);
        else if (verb == "resume")
            movie.setPaused(false);
        else if (verb == "stop")
            movie.stop();
        else if (verb == "play")
            view->Play();
        else if (verb == "next")
            movie.jumpToNextFrame();
        else if (verb == "hide")
            view->hide();
        else if (verb == "show")
            view->show();
        else if (verb == "jump")
            movie.jumpToFrame(arg.toInt());
        else if (verb == "step")
            clock.step(arg.toInt());
        else if (verb == "advance")
            clock.advance(arg.toInt());
        else if (verb == "speed")
            movie.setSpeed(arg.toInt());
        else if (verb == "loops")
            movie.setLoopCount(arg.toInt());
        else if (verb == "load")
            view->LoadFile(fixture(arg));
        else if (verb == "damaged")
            view->loadData(damagedInFrame1());
        else
            return false;
        // True means only that the verb is known, so that a misspelt step fails its row. A load
        // that fails or a jump that is refused also gives true; the signals and the state of the
        // movie show what became of it.
        return true;
    }
};

// The bytes are hashed as they lie in memory, so equal pixels in two formats would give different
// hashes. That is enough here, where both sides come from currentImage(); a hash takes the place
// of keeping each canvas of a long animation.
size_t imageHash(const QImage &image)
{
    return qHashBits(image.constBits(), size_t(image.sizeInBytes()));
}

// Hashes of every frame, decoded one after another from frame 0 (kept for
// the next row of the same file).
// Loads path; with canvases > 0, within a memory limit of that many of its
// canvases and extra bytes.
bool loadWithin(QuorvelMovie &movie, const QString &path, int canvases, qint64 extra)
{
    // The size of a canvas is known only after a load, so the file is loaded once to measure it
    // and again below, this time under the limit. For an 8 x 8 file with 6 canvases and 2 MiB, the
    // limit is 8 * 8 * 4 * 6 + 2097152 = 2098688 bytes.
    if (canvases > 0) {
        if (!movie.setFileName(path))
            return false;
        const QSize size = movie.frameSize();
        movie.setMemoryLimit(qint64(size.width()) * size.height() * 4 * canvases + extra);
    }
    return movie.setFileName(path);
}

// The reference for the comparison tests. It moves with jumpToNextFrame() alone, from frame 0
// upwards, and needs no clock because it does not play. A file that does not load gives an empty
// list, which the callers treat as a failure.
QList<size_t> frameByFrame(const QString &path)
{
    // Only the last file is remembered, so rows for the same file should follow one another;
    // otherwise the file is decoded again for each row.
    static QString lastPath;
    static QList<size_t> hashes;
    if (path == lastPath)
        return hashes;
    lastPath = path;
    hashes.clear();
    QuorvelMovie movie;
    if (!movie.setFileName(path))
        return hashes;
    for (;;) {
        hashes << imageHash(movie.currentImage());
        // The check for the last frame has to come first: jumpToNextFrame() wraps to frame 0
        // there, and the loop would go on without end. The count is read afresh each time because
        // damage found while decoding lowers it, as jumpBeyondDamage() shows.
        if (movie.currentFrameNumber() + 1 >= movie.frameCount() || !movie.jumpToNextFrame())
            break;
    }
    return hashes;
}

// Serves its bytes in pieces of at most 1000, as a pipe or socket would.
// Unfinished, it says more is coming after the last piece, but never
// delivers it (a download that has not finished).
class SequentialDevice final : public QIODevice {
public:
    SequentialDevice(QByteArray bytes, bool finished)
        : bytes_(std::move(bytes))
        , finished_(finished)
    {
    }
    bool isSequential() const override { return true; }
    // QIODevice may have taken bytes into its own buffer that the reader has not had yet, so
    // served_ alone does not decide: the base class must be at its end too. Unfinished, the device
    // does not report an end even when all its bytes are gone.
    bool atEnd() const override
    {
        return finished_ && served_ >= bytes_.size() && QIODevice::atEnd();
    }
    // Bytes not yet served plus those waiting in the buffer of QIODevice. The override has to add
    // the second part itself.
    qint64 bytesAvailable() const override
    {
        return bytes_.size() - served_ + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // The smallest of what is asked for, one piece and what is left: 2500 bytes arrive as
        // 1000, 1000, 500 and then 0. A result of 0 means no data at the moment, not an error, so
        // a reader must use atEnd() to tell a finished device from a stalled one.
        const qint64 count = std::min({maxSize, qint64(1000), bytes_.size() - served_});
        std::memcpy(data, bytes_.constData() + served_, size_t(count));
        served_ += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray bytes_;
    bool finished_;
    qint64 served_ = 0;
};

// Says it holds 2 GiB of data, more than may be copied into memory.
class HugeDevice final : public QIODevice {
public:
    // The factor is widened before the shift, since 2 << 30 does not fit in a 32-bit int. The size
    // is only claimed; no memory is held for it.
    qint64 size() const override { return qint64(2) << 30; }

protected:
    // Hands out zeros for as long as anyone reads, so a loader that ignored size() would get data
    // and move the position. loads() checks that the position is still 0.
    qint64 readData(char *data, qint64 maxSize) override
    {
        std::memset(data, 0, size_t(maxSize));
        return maxSize;
    }
    qint64 writeData(const char *, qint64) override { return -1; }
};

} // namespace

class TestQuorvelMovie : public QObject {
    Q_OBJECT

private slots:
    void everyPropertyNotifies();
    void apiThroughMetaObject_data();
    void apiThroughMetaObject();
    void pauseWhenUnseen_data();
    void pauseWhenUnseen();
    void sharedMovieLivesWithItsUsers();
    void transitions_data();
    void transitions();
    void jumpsMatchFrameByFrame_data();
    void jumpsMatchFrameByFrame();
    void jumpBeyondDamage();
    void playbackMatchesFrameByFrame_data();
    void playbackMatchesFrameByFrame();
    void loadsAndStopsWhileAFrameIsComposited();
    void loads_data();
    void loads();
    void loadDataSharesTheArray();
    void deviceIsNotKept();
    void constructorForms_data();
    void constructorForms();
    void pixmapOncePerFrame();
    void cacheAllKeepsEveryFrame_data();
    void cacheAllKeepsEveryFrame();
    void oneMovieManyViews();
    void catchingUpUnitesTheDamage();
};

void TestQuorvelMovie::everyPropertyNotifies()
{
    for (const QMetaObject *meta : {&QuorvelMovie::staticMetaObject, &Quorvel::staticMetaObject}) {
        // Starting at propertyOffset() leaves out what is inherited, because many properties of
        // QWidget have no NOTIFY signal.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            QVERIFY2(property.hasNotifySignal(),
                qPrintable(QStringLiteral("%1::%2 has no NOTIFY signal")
                               .arg(meta->className(), property.name())));
        }
    }
    // The rows of the API table write states and errors by key, which needs both enums to be
    // registered with the meta-object system.
    const QMetaObject &movie = QuorvelMovie::staticMetaObject;
    QVERIFY(movie.indexOfEnumerator("MovieState") >= 0);
    QVERIFY(movie.indexOfEnumerator("LoadError") >= 0);
}

void TestQuorvelMovie::apiThroughMetaObject_data()
{
    QTest::addColumn<QStringList>(
        "steps"); // "set NAME VALUE", "reset NAME", "call NAME [ARG] [=RESULT]"
    QTest::addColumn<QVariantMap>("expected"); // property -> value as text
    QTest::addColumn<QStringList>("notified"); // properties whose NOTIFY signal came

    const QString load = QStringLiteral("set fileName ") + fixture("timing-forever.gif");
    QTest::newRow("writing fileName loads")
        << QStringList{load}
        << QVariantMap{{"state", "NotRunning"}, {"currentFrameNumber", "0"}, {"frameCount", "4"},
               {"frameSize", "8x8"}, {"loopCount", "-1"}, {"nextFrameDelay", "100"},
               {"lastError", "None"}, {"lastErrorString", ""}}
        << QStringList{"fileName", "currentFrameNumber", "frameCount", "frameSize",
               "nextFrameDelay", "loopCount"};
    QTest::newRow("a failed load")
        << QStringList{load, "set fileName " + fixture("no-such-file.gif")}
        << QVariantMap{{"lastError", "FileNotFound"}, {"lastErrorString", "file not found"},
               {"frameCount", "0"}, {"currentFrameNumber", "-1"}, {"frameSize", "-1x-1"},
               {"nextFrameDelay", "0"}}
        << QStringList{"fileName", "lastError", "lastErrorString", "frameCount", "frameSize"};
    QTest::newRow("start, pause, resume")
        << QStringList{load, "call start", "call setPaused true"}
        << QVariantMap{{"state", "Paused"}} << QStringList{"state"};
    QTest::newRow("start, then start resumes")
        << QStringList{load, "call start", "call setPaused true", "call start"}
        << QVariantMap{{"state", "Running"}} << QStringList{"state"};
    QTest::newRow("stop") << QStringList{load, "call start", "call stop"}
                          << QVariantMap{{"state", "NotRunning"}} << QStringList{"state"};
    QTest::newRow("speed scales the delay")
        << QStringList{load, "set speed 250"}
        << QVariantMap{{"speed", "250"}, {"nextFrameDelay", "40"}}
        << QStringList{"speed", "nextFrameDelay"};
    QTest::newRow("speed clamped below")
        << QStringList{"set speed 0"} << QVariantMap{{"speed", "1"}} << QStringList{"speed"};
    QTest::newRow("speed clamped above") << QStringList{"call setSpeed 20000"}
                                         << QVariantMap{{"speed", "10000"}} << QStringList{"speed"};
    QTest::newRow("loop count set, then reset to the file's")
        << QStringList{load, "set loopCount 3", "reset loopCount"}
        << QVariantMap{{"loopCount", "-1"}} << QStringList{"loopCount"};
    QTest::newRow("loop count below -1 is forever")
        << QStringList{load, "set loopCount 2", "set loopCount -7"}
        << QVariantMap{{"loopCount", "-1"}} << QStringList{"loopCount"};
    QTest::newRow("jump") << QStringList{load, "call jumpToFrame 2 =true"}
                          << QVariantMap{{"currentFrameNumber", "2"}, {"nextFrameDelay", "300"}}
                          << QStringList{"currentFrameNumber", "nextFrameDelay"};
    QTest::newRow("jump to a frame that does not exist")
        << QStringList{load, "call jumpToFrame 4 =false", "call jumpToFrame -1 =false"}
        << QVariantMap{{"currentFrameNumber", "0"}} << QStringList{"currentFrameNumber"};
    QTest::newRow("next frame wraps to 0")
        << QStringList{load, "call jumpToFrame 3 =true", "call jumpToNextFrame =true"}
        << QVariantMap{{"currentFrameNumber", "0"}} << QStringList{"currentFrameNumber"};
    QTest::newRow("nothing loaded")
        << QStringList{"call jumpToNextFrame =false", "call start", "call warnings ="}
        << QVariantMap{{"state", "NotRunning"}, {"currentFrameNumber", "-1"}, {"loopCount", "0"}}
        << QStringList{};
    QTest::newRow("preload and memory limit")
        << QStringList{"set preload true", "set memoryLimit 1000000"}
        << QVariantMap{{"preload", "true"}, {"memoryLimit", "1000000"}}
        << QStringList{"preload", "memoryLimit"};
    QTest::newRow("memory limit 0 is the default")
        << QStringList{"set memoryLimit 1000000", "set memoryLimit 0"}
        << QVariantMap{{"memoryLimit", QString::number(QuorvelMovie::kDefaultMemoryLimit)}}
        << QStringList{"memoryLimit"};
    QTest::newRow("background colour and cache mode are kept")
        << QStringList{"set backgroundColor #336699", "set cacheMode CacheAll", load}
        << QVariantMap{{"backgroundColor", "#336699"}, {"cacheMode", "CacheAll"}}
        << QStringList{"backgroundColor", "cacheMode"};
    QTest::newRow("too little memory for the animation")
        << QStringList{"set memoryLimit 1000", load}
        << QVariantMap{{"lastError", "OutOfMemory"}, {"lastErrorString", "not enough memory"}}
        << QStringList{"lastError"};
}

void TestQuorvelMovie::apiThroughMetaObject()
{
    QFETCH(QStringList, steps);
    QFETCH(QVariantMap, expected);
    QFETCH(QStringList, notified);

    QuorvelManualClock clock;
    QuorvelMovie movie;
    movie.setClock(&clock);
    const QMetaObject *meta = movie.metaObject();
    // One spy for each property the class declares itself, attached before the first step so that
    // nothing is missed. The spy for property i sits at i minus the offset, a rule the loop at the
    // end uses again. QSignalSpy cannot be copied or moved, hence the pointers.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        spies.push_back(std::make_unique<QSignalSpy>(&movie, meta->property(i).notifySignal()));

    for (const QString &step : steps) {
        const QString verb = step.section(u' ', 0, 0);
        const QString name = step.section(u' ', 1, 1);
        QString argument = step.section(u' ', 2);
        QString wanted;
        // The first "=" in a step starts the expected result, whatever the verb, so names and
        // values must not contain one. "call jumpToFrame 4 =false" gives the argument "4" and the
        // result "false"; "call warnings =" gives no argument and expects an empty text, which
        // differs from having no "=" at all.
        const qsizetype equals = step.indexOf(u'=');
        if (equals >= 0) {
            wanted = step.mid(equals + 1);
            argument = step.mid(0, equals).section(u' ', 2).trimmed();
        }
        if (verb == "set") {
            // The value is passed as text and converted to the type of the property. An unknown
            // property or a text that cannot be converted gives false and fails the row.
            QVERIFY2(movie.setProperty(name.toLatin1().constData(), argument), qPrintable(step));
        } else if (verb == "reset") {
            const QMetaProperty property = meta->property(meta->indexOfProperty(name.toLatin1()));
            QVERIFY2(property.reset(&movie), qPrintable(step));
        } else {
            const QString result = invoke(movie, name, argument);
            // invoke() reports its own failures in angle brackets, so a method that does not exist
            // is not taken for a result.
            QVERIFY2(!result.startsWith(u'<'), qPrintable(step + ": " + result));
            if (equals >= 0)
                QCOMPARE(result, wanted);
        }
    }
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(propertyText(movie, it.key().toLatin1().constData()), it.value().toString());
    QStringList came;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        if (!spies[std::size_t(i - meta->propertyOffset())]->isEmpty())
            came << QString::fromLatin1(meta->property(i).name());
    }
    for (const QString &name : notified)
        QVERIFY2(
            came.contains(name), qPrintable(name + " was not notified; came: " + came.join(", ")));
}

void TestQuorvelMovie::transitions_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("action");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("deadline"); // ms from now; -1: no timer
    QTest::addColumn<QStringList>("emitted"); // signals during the action

    // timing-forever.gif: 4 frames of 100, 200, 300 and 400 ms, looping forever.
    const QString looping = QStringLiteral("load timing-forever.gif");
    const QString once = QStringLiteral("load three-once.gif"); // 3 x 100 ms, one play
    using L = QStringList;
    QTest::newRow("load") << L{} << L{looping} << "NotRunning" << 0 << -1 << L{"frameChanged(0)"};
    QTest::newRow("load while running")
        << L{looping, "start", "step 150"} << L{once} << "NotRunning" << 0 << -1
        << L{"stateChanged(NotRunning)", "frameChanged(0)"};
    QTest::newRow("failed load") << L{looping} << L{"load no-such-file.gif"} << "NotRunning" << -1
                                 << -1 << L{"error(FileNotFound)"};
    QTest::newRow("start") << L{looping} << L{"start"} << "Running" << 0 << 100
                           << L{"stateChanged(Running)", "started", "frameChanged(0)"};
    QTest::newRow("start while running")
        << L{looping, "start", "step 50"} << L{"start"} << "Running" << 0 << 50 << L{};
    QTest::newRow("pause") << L{looping, "start", "step 130"} << L{"pause"} << "Paused" << 1 << -1
                           << L{"stateChanged(Paused)"};
    QTest::newRow("resume runs the rest of the delay")
        << L{looping, "start", "step 130", "pause", "step 1000"} << L{"resume"} << "Running" << 1
        << 170 << L{"stateChanged(Running)"};
    QTest::newRow("start resumes a pause")
        << L{looping, "start", "step 130", "pause", "step 1000"} << L{"start"} << "Running" << 1
        << 170 << L{"stateChanged(Running)"};
    QTest::newRow("resume when stopped starts")
        << L{looping} << L{"resume"} << "Running" << 0 << 100
        << L{"stateChanged(Running)", "started", "frameChanged(0)"};
    QTest::newRow("pause when stopped")
        << L{looping} << L{"pause"} << "NotRunning" << 0 << -1 << L{};
    QTest::newRow("jump while running: the whole delay from now") << L{looping, "start",
        "step 50"} << L{"jump 2"} << "Running" << 2 << 300 << L{"frameChanged(2)"};
    QTest::newRow("jump while paused") << L{looping, "start", "step 50", "pause"} << L{"jump 3"}
                                       << "Paused" << 3 << -1 << L{"frameChanged(3)"};
    QTest::newRow("resume after a jump")
        << L{looping, "start", "step 50", "pause", "jump 3"} << L{"resume"} << "Running" << 3 << 400
        << L{"stateChanged(Running)"};
    QTest::newRow("start goes on from a jump") << L{looping, "jump 2"} << L{"start"} << "Running"
                                               << 2 << 300 << L{"stateChanged(Running)", "started"};
    QTest::newRow("next frame while running") << L{looping, "start", "step 50"} << L{"next"}
                                              << "Running" << 1 << 200 << L{"frameChanged(1)"};
    QTest::newRow("stop keeps the frame")
        << L{looping, "start", "step 150"} << L{"stop"} << "NotRunning" << 1 << -1
        << L{"stateChanged(NotRunning)"};
    QTest::newRow("start after stop begins at frame 0")
        << L{looping, "start", "step 150", "stop"} << L{"start"} << "Running" << 0 << 100
        << L{"stateChanged(Running)", "started", "frameChanged(0)"};
    QTest::newRow("Play restarts a running movie") << L{looping, "start", "step 350"} << L{"play"}
                                                   << "Running" << 0 << 100 << L{"frameChanged(0)"};
    QTest::newRow("hide: no timer")
        << L{looping, "start", "step 150"} << L{"hide"} << "Running" << 1 << -1 << L{};
    QTest::newRow("shown again: the whole delay")
        << L{looping, "start", "step 150", "hide", "step 5000"} << L{"show"} << "Running" << 1
        << 200 << L{};
    QTest::newRow("pause while hidden")
        << L{looping, "start", "step 150", "hide"} << L{"pause", "show", "resume"} << "Running" << 1
        << 200 << L{"stateChanged(Paused)", "stateChanged(Running)"};
    QTest::newRow("speed while running: the frame keeps its progress")
        << L{looping, "start", "step 60"} << L{"speed 200"} << "Running" << 0 << 20 << L{};
    QTest::newRow("speed while paused")
        << L{looping, "start", "step 60", "pause"} << L{"speed 50", "resume"} << "Running" << 0
        << 80 << L{"stateChanged(Running)"};
    QTest::newRow("catching up shows only the newest frame due")
        << L{looping, "start"} << L{"advance 350"} << "Running" << 2 << 250 << L{"frameChanged(2)"};
    QTest::newRow("catching up announces the frame due")
        << L{looping, "start"} << L{"advance 1050"} << "Running" << 0 << 50 << L{"frameChanged(0)"};
    // QMovie's order at the end: the last frame, its delay, then NotRunning and finished.
    QTest::newRow("the last frame is shown for its delay")
        << L{once, "start"} << L{"step 200"} << "Running" << 2 << 100
        << L{"frameChanged(1)", "frameChanged(2)"};
    QTest::newRow("finish") << L{once, "start", "step 200"} << L{"step 100"} << "NotRunning" << 2
                            << -1 << L{"stateChanged(NotRunning)", "finished"};
    QTest::newRow("start after the end plays again")
        << L{once, "start", "step 300"} << L{"start"} << "Running" << 0 << 100
        << L{"stateChanged(Running)", "started", "frameChanged(0)"};
    QTest::newRow("loop count 0 ends a looping file after one play")
        << L{looping, "loops 0", "start"} << L{"step 1000"} << "NotRunning" << 3 << -1
        << L{"frameChanged(1)", "frameChanged(2)", "frameChanged(3)", "stateChanged(NotRunning)",
               "finished"};
    QTest::newRow("damage ends the play") << L{"damaged", "start"} << L{"step 100"} << "Running"
                                          << 1 << 100 << L{"frameChanged(1)", "damaged"};
    QTest::newRow("damage ends the play after the frame's delay")
        << L{"damaged", "start", "step 100"} << L{"step 100"} << "NotRunning" << 1 << -1
        << L{"stateChanged(NotRunning)", "finished"};
    QTest::newRow("damage ends every play")
        << L{"damaged", "start", "step 200", "start"} << L{"step 200"} << "NotRunning" << 1 << -1
        << L{"frameChanged(1)", "damaged", "stateChanged(NotRunning)", "finished"};
    QTest::newRow("a jump beyond damage stops there")
        << L{"damaged", "start"} << L{"jump 2"} << "NotRunning" << 1 << -1
        << L{"stateChanged(NotRunning)", "frameChanged(1)", "damaged", "finished"};
    QTest::newRow("single frame: NotRunning, Running, NotRunning")
        << L{"load single.gif"} << L{"start", "step 10000"} << "NotRunning" << 0 << -1
        << L{"stateChanged(Running)", "started", "frameChanged(0)", "stateChanged(NotRunning)",
               "finished"};
}

void TestQuorvelMovie::transitions()
{
    QFETCH(QStringList, setup);
    QFETCH(QStringList, action);
    QFETCH(QString, state);
    QFETCH(int, frame);
    QFETCH(int, deadline);
    QFETCH(QStringList, emitted);

    Stage stage;
    QVERIFY(stage.show());
    for (const QString &step : setup)
        QVERIFY2(stage.run(step), qPrintable(step));
    // Made only now, so the signals of the setup are not in the list.
    Recorder recorder(stage.movie);
    for (const QString &step : action)
        QVERIFY2(stage.run(step), qPrintable(step));
    QCOMPARE(QMetaEnum::fromType<QuorvelMovie::MovieState>().valueToKey(stage.movie.state()),
        state.toLatin1());
    QCOMPARE(stage.movie.currentFrameNumber(), frame);
    QCOMPARE(stage.msToDeadline(), qint64(deadline));
    QCOMPARE(recorder.seen, emitted);
    // The view's own answer has to agree with the state of its movie, also for a hidden view,
    // which counts as playing though it has no timer.
    QCOMPARE(stage.view->isPlaying(), stage.movie.state() == QuorvelMovie::Running);
}

void TestQuorvelMovie::jumpsMatchFrameByFrame_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("playFirst"); // one full play before the jumps, or jumps only
    QTest::addColumn<int>(
        "canvases"); // a memory limit of this many canvases and 2 MiB; 0: the default

    // Key frames from jumps alone on the small fixtures; the corpus files
    // are played first, as a viewer does before the user seeks.
    const char *const fixtures[]
        = {"timing-forever.gif", "disposals.gif", "disposals-large.gif", "coverage-41x27.gif"};
    for (const char *name : fixtures)
        QTest::addRow("%s, jumps only", name) << fixture(QString::fromLatin1(name)) << false << 0;
    QStringList paths;
    for (const char *name : fixtures)
        paths << fixture(QString::fromLatin1(name));
    const QStringList corpus = corpusGifs();
    paths << corpus;
    // Key frames of a canvas of more than 256 colours are kept as they are.
    const QString many = manyColoursFile();
    QVERIFY(!many.isEmpty());
    QTest::newRow("more than 256 colours, jumps only") << many << false << 0;
    QTest::newRow("more than 256 colours, after a play") << many << true << 0;
    // The edge of packing key frames into one byte a pixel.
    QTest::newRow("exactly 256 colours")
        << builtFile("colours-256.gif", exactColours<256>) << true << 0;
    QTest::newRow("exactly 257 colours")
        << builtFile("colours-257.gif", exactColours<257>) << true << 0;
    if (corpus.isEmpty())
        QTest::newRow("corpus absent") << QString() << false << 0;
    for (const QString &path : paths) {
        const QByteArray name = QFileInfo(path).fileName().toUtf8();
        QTest::addRow("%s, after a play", name.constData()) << path << true << 0;
        // Room for about three key frames: they are spaced out as they come.
        QTest::addRow("%s, little memory", name.constData()) << path << true << 6;
    }
}

// Random jumps (and the first and last frame) land on the canvas that
// decoding every frame from frame 0 gives.
void TestQuorvelMovie::jumpsMatchFrameByFrame()
{
    QFETCH(QString, path);
    QFETCH(bool, playFirst);
    QFETCH(int, canvases);
    if (path.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no corpus GIFs in \"%1\" (QUORVEL_CORPUS_DIR): skipped")
                             .arg(QDir(corpusDir()).absolutePath())));
    const QList<size_t> expected = frameByFrame(path);
    QVERIFY2(!expected.isEmpty(), qPrintable(path + " does not load"));

    QuorvelManualClock clock;
    QuorvelMovie movie;
    movie.setClock(&clock);
    QVERIFY(loadWithin(movie, path, canvases, 2 << 20));
    QCOMPARE(movie.frameCount(), int(expected.size()));
    if (playFirst) {
        movie.setLoopCount(0);
        movie.start();
        for (int guard = 0; guard < 100000 && clock.isScheduled(); ++guard)
            clock.advanceTo(clock.deadlineNs());
        QCOMPARE(movie.currentFrameNumber(), movie.frameCount() - 1);
    }
    // Forward from a key frame left behind: a third of the way, back to 0,
    // then on to the end from the key frame at the third.
    const int count = movie.frameCount();
    QList<int> targets{count / 3, 0, count - 1, count / 2, 0, count - 1};
    QRandomGenerator random(20261218);
    for (int i = 0; i < 48; ++i)
        targets << int(random.bounded(count));
    for (const int target : targets) {
        QVERIFY2(movie.jumpToFrame(target), qPrintable(QString::number(target)));
        QCOMPARE(movie.currentFrameNumber(), target);
        QVERIFY2(imageHash(movie.currentImage()) == expected[target],
            qPrintable(QStringLiteral("%1: frame %2 differs from frame-by-frame decoding")
                           .arg(QFileInfo(path).fileName())
                           .arg(target)));
    }
}

// The frames after a damaged one do not exist: a jump past it stops at it,
// says so, and the animation counts one frame fewer from then on.
void TestQuorvelMovie::jumpBeyondDamage()
{
    QuorvelMovie movie;
    QVERIFY(movie.loadData(damagedInFrame1()));
    // Loading has not noticed the damage yet: all three frames are counted until something decodes
    // frame 1.
    QCOMPARE(movie.frameCount(), 3);
    QSignalSpy counts(&movie, &QuorvelMovie::frameCountChanged);
    QSignalSpy damaged(&movie, &QuorvelMovie::damaged);
    // The jump reports failure, yet it does move the movie: it ends on the damaged frame, not
    // where it began.
    QVERIFY2(!movie.jumpToFrame(2), "a jump past damage fails");
    QCOMPARE(movie.currentFrameNumber(), 1);
    QCOMPARE(movie.frameCount(), 2);
    QCOMPARE(counts.size(), 1);
    QCOMPARE(counts.at(0).at(0).toInt(), 2);
    QCOMPARE(damaged.size(), 1);
    QCOMPARE(damaged.at(0).at(0).toString(), QStringLiteral("bad LZW code in frame 1"));
    // At the end of an intact animation this call wraps to frame 0, but at a damaged frame it
    // refuses.
    QVERIFY2(!movie.jumpToNextFrame(), "nothing follows a damaged frame");
    QVERIFY(movie.jumpToFrame(0));
    QVERIFY(movie.jumpToFrame(1)); // the damaged frame itself can be shown
    // Showing the damaged frame again sends the signal again, while the list of warnings checked
    // next keeps the message just once.
    QCOMPARE(damaged.size(), 2);
    QCOMPARE(movie.warnings(), QStringList{QStringLiteral("bad LZW code in frame 1")});
}

void TestQuorvelMovie::playbackMatchesFrameByFrame_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("canvases"); // as in jumpsMatchFrameByFrame

    const char *const fixtures[]
        = {"timing-forever.gif", "three-twice.gif", "disposals.gif", "disposals-large.gif"};
    QStringList paths;
    for (const char *name : fixtures)
        paths << fixture(QString::fromLatin1(name));
    paths << manyColoursFile() << builtFile("large-disposals.gif", largeDisposals);
    for (const QString &path : paths) {
        const QByteArray name = QFileInfo(path).fileName().toUtf8();
        QTest::addRow("%s", name.constData()) << path << 0;
        // No room for a spare canvas beside the engine's buffers: frames are
        // composited where they are shown.
        QTest::addRow("%s, no spare canvas", name.constData()) << path << 2;
        // setCompositeAhead(): small frames composited ahead on a worker too.
        QTest::addRow("%s, composited ahead", name.constData()) << path << -1;
    }
    for (const QString &path : corpusGifs()) {
        QTest::addRow("%s", qPrintable(QFileInfo(path).fileName())) << path << 0;
        // -1: setCompositeAhead(), which sends these sizes to a worker too.
        const QSize size = QImageReader(path).size();
        const qint64 pixels = qint64(size.width()) * size.height();
        if (pixels > 0 && pixels < 256 * 1024)
            QTest::addRow("%s, composited ahead", qPrintable(QFileInfo(path).fileName()))
                << path << -1;
    }
}

// Playing, looping, jumping, pausing and restarting in a random order, on
// the manual clock: every frame shown, whether a worker composited it ahead
// or not, is the one that decoding every frame from frame 0 gives.
void TestQuorvelMovie::playbackMatchesFrameByFrame()
{
    QFETCH(QString, path);
    QFETCH(int, canvases);
    const QList<size_t> expected = frameByFrame(path);
    QVERIFY2(!expected.isEmpty(), qPrintable(path + " does not load"));

    QuorvelManualClock clock;
    QuorvelMovie movie;
    movie.setClock(&clock);
    QVERIFY(!movie.compositeAhead());
    movie.setCompositeAhead(canvases < 0);
    QVERIFY(loadWithin(movie, path, std::max(canvases, 0), 1 << 20));
    const int count = movie.frameCount();
    QString wrong;
    int shown = 0;
    connect(&movie, &QuorvelMovie::frameChanged, &movie, [&](int frame) {
        ++shown;
        if (wrong.isEmpty() && imageHash(movie.currentImage()) != expected.value(frame))
            wrong = QStringLiteral("frame %1 (the %2th shown)").arg(frame).arg(shown);
    });
    movie.setLoopCount(-1);
    movie.start();
    QRandomGenerator random(20261219);
    for (int step = 0; step < 3 * count + 40 && wrong.isEmpty(); ++step) {
        const quint32 roll = random.bounded(20);
        if (roll == 0)
            movie.jumpToFrame(int(random.bounded(count)));
        else if (roll == 1)
            movie.setPaused(movie.state() == QuorvelMovie::Running);
        else if (roll == 2)
            movie.stop();
        else if (roll == 3)
            movie.start();
        else if (clock.isScheduled())
            clock.advanceTo(clock.deadlineNs());
        else
            movie.start();
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(QFileInfo(path).fileName() + ": " + wrong));
    QVERIFY(shown > count || count == 1);
}

// Loading, stopping and deleting the movie while a worker may be compositing
// its next frame: each takes effect at once, and the frames shown after it
// are the new file's.
void TestQuorvelMovie::loadsAndStopsWhileAFrameIsComposited()
{
    const QString big = builtFile("large-disposals.gif", largeDisposals);
    const QString small = fixture(QStringLiteral("disposals.gif"));
    const QList<size_t> bigFrames = frameByFrame(big);
    const QList<size_t> smallFrames = frameByFrame(small);
    QuorvelManualClock clock;
    // Each case runs five times, as how far the worker has got differs from round to round. The
    // clock is shared and its time runs on, which does no harm because the steps go to the
    // deadline and not to a fixed time.
    for (int round = 0; round < 20; ++round) {
        auto movie = std::make_unique<QuorvelMovie>();
        movie->setClock(&clock);
        QVERIFY(movie->setFileName(big));
        movie->start();
        clock.advanceTo(clock.deadlineNs()); // frame 1 shown, frame 2 being composited
        QCOMPARE(movie->currentFrameNumber(), 1);
        switch (round % 4) {
        case 0: // another file
            // A frame of the old file finished late would show up as a wrong hash, either at once
            // or at the first deadline of the new file.
            QVERIFY(movie->setFileName(small));
            QCOMPARE(imageHash(movie->currentImage()), smallFrames[0]);
            movie->start();
            clock.advanceTo(clock.deadlineNs());
            QCOMPARE(imageHash(movie->currentImage()), smallFrames[1]);
            break;
        case 1: // stopped where it is, then on from a jump
            movie->stop();
            QCOMPARE(imageHash(movie->currentImage()), bigFrames[1]);
            // This is the very frame that the worker may have been compositing when stop() came.
            QVERIFY(movie->jumpToNextFrame());
            QCOMPARE(imageHash(movie->currentImage()), bigFrames[2]);
            break;
        case 2: // deleted: the worker frees what it holds
            break;
        case 3: // the same file again
            QVERIFY(movie->setFileName(big));
            QCOMPARE(imageHash(movie->currentImage()), bigFrames[0]);
            break;
        }
        // In case 2 this directly follows the step to frame 1, so the movie goes while its next
        // frame may still be in work.
        movie.reset();
    }
}

void TestQuorvelMovie::loads_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("source"); // a path or name, or a fixture's name
    QTest::addColumn<QuorvelMovie::LoadError>("error");
    QTest::addColumn<int>("frames");

    using E = QuorvelMovie::LoadError;
    const QString good = QStringLiteral("timing-forever.gif");
    QTest::newRow("resource") << "name"
                              << ":/plain/timing-forever.gif" << E::None << 4;
    QTest::newRow("qrc: URL") << "name"
                              << "qrc:/plain/timing-forever.gif" << E::None << 4;
    QTest::newRow("qrc:/// URL") << "name"
                                 << "qrc:///plain/timing-forever.gif" << E::None << 4;
    QTest::newRow("compressed resource") << "name"
                                         << ":/packed/three-once.gif" << E::None << 3;
    QTest::newRow("missing resource") << "name"
                                      << ":/plain/no-such-file.gif" << E::FileNotFound << 0;
    QTest::newRow("resource folder") << "name"
                                     << ":/plain" << E::NotRegularFile << 0;
    QTest::newRow("resource that is no GIF") << "name"
                                             << ":/plain/make-fixtures.sh" << E::NotGif << 0;
    QTest::newRow("file: URL") << "name" << QUrl::fromLocalFile(fixture(good)).toString() << E::None
                               << 4;
    QTest::newRow("file: URL to nothing")
        << "name" << QUrl::fromLocalFile(fixture("no-such-file.gif")).toString() << E::FileNotFound
        << 0;
    QTest::newRow("array") << "array" << good << E::None << 4;
    QTest::newRow("array, empty") << "array"
                                  << "" << E::NotGif << 0;
    QTest::newRow("array, header only") << "array"
                                        << "header" << E::NoImageData << 0;
    QTest::newRow("buffer") << "buffer" << good << E::None << 4;
    QTest::newRow("buffer, read from its position") << "buffer at 5" << good << E::None << 4;
    QTest::newRow("buffer, not open") << "closed buffer" << good << E::None << 4;
    QTest::newRow("buffer, not a GIF") << "buffer"
                                       << "make-fixtures.sh" << E::NotGif << 0;
    QTest::newRow("buffer, write-only") << "write-only buffer" << good << E::AccessDenied << 0;
    QTest::newRow("device larger than the file-size limit") << "huge device"
                                                            << "" << E::FileTooLarge << 0;
    QTest::newRow("sequential device") << "sequential" << good << E::None << 4;
    // Not at its end, but the GIF's trailer has arrived: the animation is whole.
    QTest::newRow("sequential, unfinished, trailer read")
        << "unfinished sequential" << good << E::None << 4;
    QTest::newRow("no device") << "null device"
                               << "" << E::ReadFailed << 0;
}

void TestQuorvelMovie::loads()
{
    QFETCH(QString, kind);
    QFETCH(QString, source);
    QFETCH(QuorvelMovie::LoadError, error);
    QFETCH(int, frames);

    QByteArray bytes;
    // The signature, a screen of 8 x 8 and no colour table, with nothing after it. The length is
    // given because the zero bytes would otherwise end the array early.
    if (source == "header")
        bytes = QByteArray("GIF89a\x08\x00\x08\x00\x00\x00\x00", 13);
    else if (!source.isEmpty() && kind != "name")
        bytes = readAll(fixture(source));
    // Without this, a fixture that could not be read would look like an empty array and give
    // NotGif for the wrong reason.
    QVERIFY(source.isEmpty() || kind == "name" || !bytes.isEmpty());

    QuorvelMovie movie;
    QSignalSpy errors(&movie, &QuorvelMovie::error);
    bool loaded = false;
    if (kind == "name") {
        // Checks that the resource really is stored compressed; otherwise the row would pass
        // without testing that path.
        if (source.startsWith(":/packed")) {
            QVERIFY2(QResource(source).compressionAlgorithm() != QResource::NoCompression,
                "wanted a compressed resource");
        }
        loaded = movie.setFileName(source);
        // The name is kept as it was given, as a URL too, and also when the load has failed.
        QCOMPARE(movie.fileName(), source);
    } else if (kind == "array") {
        loaded = movie.loadData(bytes);
    } else if (kind == "null device") {
        loaded = movie.load(nullptr);
    } else if (kind == "huge device") {
        HugeDevice device;
        QVERIFY(device.open(QIODevice::ReadOnly));
        loaded = movie.load(&device);
        // Nothing was read, so the refusal came from the size alone.
        QCOMPARE(device.pos(), 0);
    } else if (kind.endsWith("sequential")) {
        SequentialDevice device(bytes, !kind.startsWith("unfinished"));
        QVERIFY(device.open(QIODevice::ReadOnly));
        loaded = movie.load(&device);
    } else {
        QBuffer buffer;
        QByteArray content = bytes;
        // Five bytes of junk come before the GIF, and the device is moved past them below. A load
        // from the start of the buffer instead of its position would meet the junk and give
        // NotGif.
        if (kind == "buffer at 5")
            content.prepend("junk!");
        buffer.setData(content);
        if (kind == "write-only buffer")
            QVERIFY(buffer.open(QIODevice::WriteOnly));
        else if (kind != "closed buffer")
            QVERIFY(buffer.open(QIODevice::ReadOnly));
        if (kind == "buffer at 5")
            QVERIFY(buffer.seek(5));
        loaded = movie.load(&buffer);
        // The device is left as it was found: one that was open stays open, and one that load()
        // had to open is closed again.
        QCOMPARE(buffer.isOpen(), kind != "closed buffer");
    }

    QCOMPARE(movie.lastError(), error);
    QCOMPARE(loaded, error == QuorvelMovie::LoadError::None);
    QCOMPARE(movie.frameCount(), frames);
    if (!loaded) {
        QCOMPARE(errors.size(), 1);
        QVERIFY(!movie.lastErrorString().isEmpty());
        QVERIFY(!movie.isValid());
        if (kind == "unfinished sequential")
            QCOMPARE(
                movie.lastErrorString(), QStringLiteral("the data could not be read to its end"));
        return;
    }
    QCOMPARE(errors.size(), 0);
    // The same frames as the fixture file itself.
    QuorvelMovie file;
    // Resources and URLs end in the name of the fixture they were made from, so the last part of
    // the source finds the file to compare with.
    QVERIFY(file.setFileName(fixture(QFileInfo(source).fileName())));
    for (int frame = 0; frame < frames; ++frame) {
        QVERIFY(movie.jumpToFrame(frame));
        QVERIFY(file.jumpToFrame(frame));
        QCOMPARE(movie.currentImage(), file.currentImage());
    }
}

// loadData() keeps a reference to the caller's array, not a copy; a later
// change to the caller's array detaches it and leaves the animation alone.
void TestQuorvelMovie::loadDataSharesTheArray()
{
    QByteArray bytes = readAll(fixture("timing-forever.gif"));
    QuorvelMovie movie;
    // The array must have no other owner here, or the check after the load would pass without the
    // movie sharing it.
    QVERIFY(bytes.isDetached());
    QVERIFY(movie.loadData(bytes));
    QVERIFY2(!bytes.isDetached(), "wanted the movie to share the array");
    // The reference frame comes from a separate movie that reads the file itself, so it cannot be
    // touched by what happens to the array.
    const QImage frame3 = [&] {
        QuorvelMovie file;
        file.setFileName(fixture("timing-forever.gif"));
        file.jumpToFrame(3);
        return file.currentImage();
    }();
    // Writing detaches the caller's array first, so the movie keeps the old bytes. The movie is
    // still at frame 0, so the jump that follows needs the data after the change; decoded from the
    // new bytes, frame 3 would not match or would leave a warning.
    bytes.fill('x');
    QVERIFY(movie.jumpToFrame(3));
    QCOMPARE(movie.currentImage(), frame3);
    QVERIFY(movie.warnings().isEmpty());
}

// load() reads the device now: the device may go at once.
void TestQuorvelMovie::deviceIsNotKept()
{
    QuorvelMovie movie;
    {
        // The file is passed unopened, so load() has to open it itself, and it is destroyed at the
        // end of the block.
        auto file = std::make_unique<QFile>(fixture("timing-forever.gif"));
        QVERIFY(movie.load(file.get()));
        QVERIFY2(!file->isOpen(), "a device opened by load() is closed again");
    }
    // Forward and then back, with the file object gone: whatever these jumps need must be held by
    // the movie.
    QVERIFY(movie.jumpToFrame(3));
    QVERIFY(movie.jumpToFrame(1));
    QVERIFY(movie.warnings().isEmpty());
}

void TestQuorvelMovie::constructorForms_data()
{
    QTest::addColumn<bool>("device"); // from a QFile, or from the file's name
    QTest::addColumn<QByteArray>("format"); // "-": the form without a format
    QTest::addColumn<bool>("valid");

    for (const bool device : {false, true}) {
        const char *from = device ? "device" : "name";
        QTest::addRow("%s", from) << device << QByteArray("-") << true;
        QTest::addRow("%s, empty format", from) << device << QByteArray() << true;
        QTest::addRow("%s, GIF", from) << device << QByteArray("GIF") << true;
        QTest::addRow("%s, png", from) << device << QByteArray("png") << false;
    }
}

// QMovie's constructor forms; a device is remembered for device() until it goes.
void TestQuorvelMovie::constructorForms()
{
    QFETCH(bool, device);
    QFETCH(QByteArray, format);
    QFETCH(bool, valid);
    const QString path = fixture(QStringLiteral("timing-forever.gif"));
    auto file = std::make_unique<QFile>(path);
    std::unique_ptr<QuorvelMovie> movie;
    if (device) {
        movie = format == "-" ? std::make_unique<QuorvelMovie>(file.get())
                              : std::make_unique<QuorvelMovie>(file.get(), format);
    } else {
        movie = format == "-" ? std::make_unique<QuorvelMovie>(path)
                              : std::make_unique<QuorvelMovie>(path, format);
    }
    QCOMPARE(movie->isValid(), valid);
    QCOMPARE(movie->lastError(),
        valid ? QuorvelMovie::LoadError::None : QuorvelMovie::LoadError::NotGif);
    QCOMPARE(movie->device(), device && valid ? file.get() : nullptr);
    if (valid)
        QCOMPARE(movie->frameCount(), 4);
    file.reset();
    QCOMPARE(movie->device(), nullptr);

    QFile again(path);
    movie->setDevice(&again);
    QVERIFY(movie->isValid());
    QCOMPARE(movie->device(), &again);
    QVERIFY(movie->loadData(readAll(path)));
    QCOMPARE(movie->device(), nullptr);
}

// currentPixmap() is made once per frame shown (the same pixmap for every
// call), scaled to scaledSize(); frameRect() and resized() follow the scale.
void TestQuorvelMovie::pixmapOncePerFrame()
{
    QuorvelManualClock clock;
    QuorvelMovie movie;
    movie.setClock(&clock);
    QSignalSpy resized(&movie, &QuorvelMovie::resized);
    QVERIFY(movie.setFileName(fixture(QStringLiteral("timing-forever.gif"))));
    QCOMPARE(resized.size(), 1);
    QCOMPARE(movie.frameRect(), QRect(0, 0, 8, 8));
    const QPixmap first = movie.currentPixmap();
    QCOMPARE(first.size(), QSize(8, 8));
    QCOMPARE(movie.currentPixmap().cacheKey(), first.cacheKey());
    QCOMPARE(
        first.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), movie.currentImage());
    movie.start();
    clock.advanceTo(clock.deadlineNs());
    QCOMPARE(movie.currentFrameNumber(), 1);
    const QPixmap second = movie.currentPixmap();
    QVERIFY(second.cacheKey() != first.cacheKey());
    QCOMPARE(movie.currentPixmap().cacheKey(), second.cacheKey());

    movie.setScaledSize(QSize(24, 16));
    QCOMPARE(resized.size(), 2);
    QCOMPARE(resized.at(1).at(0).toSize(), QSize(24, 16));
    QCOMPARE(movie.frameRect(), QRect(0, 0, 24, 16));
    const QPixmap scaled = movie.currentPixmap();
    QCOMPARE(scaled.size(), QSize(24, 16));
    QCOMPARE(movie.currentPixmap().cacheKey(), scaled.cacheKey());
    QCOMPARE(movie.currentImage().size(), QSize(8, 8));
    movie.setScaledSize(QSize());
    QCOMPARE(movie.frameRect(), QRect(0, 0, 8, 8));
    QCOMPARE(resized.size(), 3);
}

// CacheAll keeps a key frame for every frame composited, so that every later
// jump is a copy; the frames still match decoding from frame 0.
void TestQuorvelMovie::cacheAllKeepsEveryFrame_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("large, every disposal") << builtFile("large-disposals.gif", largeDisposals);
    QTest::newRow("disposals") << fixture(QStringLiteral("disposals.gif"));
    QTest::newRow("disposals, large") << fixture(QStringLiteral("disposals-large.gif"));
    QTest::newRow("small") << fixture(QStringLiteral("three-twice.gif"));
    // Kept as they are, not as palette indices.
    QTest::newRow("more than 256 colours") << manyColoursFile();
}

// The second play puts kept frames back instead of decoding them; every
// frame shown, and every jump, is what decoding frame by frame gives.
void TestQuorvelMovie::cacheAllKeepsEveryFrame()
{
    QFETCH(QString, path);
    const QList<size_t> expected = frameByFrame(path);
    QVERIFY(!expected.isEmpty());
    QuorvelManualClock clock;
    QuorvelMovie movie;
    movie.setClock(&clock);
    movie.setCacheMode(QuorvelMovie::CacheAll);
    QVERIFY(movie.setFileName(path));
    movie.setLoopCount(1);
    QList<int> wrong;
    int shown = 0;
    connect(&movie, &QuorvelMovie::frameChanged, this, [&](int frame) {
        ++shown;
        if (imageHash(movie.currentImage()) != expected[frame])
            wrong << frame;
    });
    movie.start();
    for (int guard = 0; guard < 1000 && clock.isScheduled(); ++guard)
        clock.advanceTo(clock.deadlineNs());
    QCOMPARE(movie.state(), QuorvelMovie::NotRunning);
    QVERIFY2(shown >= 2 * movie.frameCount(), qPrintable(QString::number(shown)));
    QCOMPARE(wrong, QList<int>());
    for (int target = movie.frameCount() - 1; target >= 0; --target) {
        QVERIFY(movie.jumpToFrame(target));
        QCOMPARE(imageHash(movie.currentImage()), expected[target]);
    }
}

// One movie shown by two views: both show its frames and its state, which
// is shared; it runs while one of them can be seen; a load, nullptr or the
// movie's deletion brings a view's own movie back.
void TestQuorvelMovie::oneMovieManyViews()
{
    QuorvelManualClock clock;
    QWidget window;
    auto *first = new Quorvel(&window);
    auto *second = new Quorvel(&window);
    first->setGeometry(0, 0, 20, 20);
    second->setGeometry(30, 0, 20, 20);
    window.resize(60, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto shared = std::make_unique<QuorvelMovie>();
    shared->setClock(&clock);
    QVERIFY(shared->setFileName(fixture(QStringLiteral("timing-forever.gif"))));
    first->setMovie(shared.get());
    second->setMovie(shared.get());
    QCOMPARE(first->movie(), shared.get());
    QCOMPARE(second->pixelWidth(), 8);
    QSignalSpy firstFrames(first, &Quorvel::frameChanged);
    QSignalSpy secondFrames(second, &Quorvel::frameChanged);
    second->start();
    clock.advanceTo(clock.deadlineNs());
    QCOMPARE(firstFrames.size(), 2); // frame 0 at the start, then frame 1
    QCOMPARE(secondFrames.size(), 2);
    QCOMPARE(first->currentFrame(), 1);
    QVERIFY(first->isPlaying());
    const QRgb wanted = shared->currentImage().pixel(1, 1);
    for (Quorvel *view : {first, second})
        QCOMPARE(view->grab().toImage().pixel(1, 1), wanted);

    first->hide();
    QVERIFY2(clock.isScheduled(), "the second view still sees it");
    second->hide();
    QVERIFY2(!clock.isScheduled(), "no view sees it");
    first->show();
    QVERIFY(clock.isScheduled());
    second->show();
    first->setPaused(true);
    QCOMPARE(second->state(), QuorvelMovie::Paused);

    QVERIFY(first->LoadFile(fixture(QStringLiteral("single.gif"))));
    QVERIFY(first->movie() != shared.get());
    QCOMPARE(shared->state(), QuorvelMovie::Paused);
    QCOMPARE(shared->fileName(), fixture(QStringLiteral("timing-forever.gif")));
    second->setMovie(nullptr);
    QVERIFY(second->movie() != shared.get());
    QCOMPARE(second->pixelWidth(), Quorvel::kEmptySize);
    second->setMovie(shared.get());
    QCOMPARE(second->pixelWidth(), 8);
    shared.reset();
    QVERIFY(second->movie() != nullptr);
    QCOMPARE(second->pixelWidth(), Quorvel::kEmptySize);
    QVERIFY(!second->isPlaying());
}

// Frames composited while catching up but never shown get no signal; the
// frame shown says, in one updated(), every area changed since the frame
// shown before it.
void TestQuorvelMovie::catchingUpUnitesTheDamage()
{
    auto corner = [](int at) {
        GifBuilder::Image image = solid(2, 1);
        image.left = image.top = at;
        return image;
    };
    GifBuilder gif;
    gif.header(8, 8, {0xFFFF0000, 0xFF00FF00}).loop(0);
    gif.gce(1, 10).image(solid(8, 0)).gce(1, 10).image(corner(0)).gce(1, 10).image(corner(4));
    gif.gce(1, 10).image(corner(3));
    QuorvelManualClock clock;
    QuorvelMovie movie;
    movie.setClock(&clock);
    QVERIFY(movie.loadData(gif.trailer().bytes()));
    movie.start();
    QSignalSpy frames(&movie, &QuorvelMovie::frameChanged);
    QSignalSpy updates(&movie, &QuorvelMovie::updated);
    clock.advance(250); // frames 1 and 2 are due
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.at(0).at(0).toInt(), 2);
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates.at(0).at(0).toRect(), QRect(0, 0, 6, 6));
    clock.advance(100);
    QCOMPARE(frames.size(), 2);
    QCOMPARE(updates.at(1).at(0).toRect(), QRect(3, 3, 2, 2));
}

// With the policy on, a running movie with no view that nobody asks for a
// frame stops its timer after 1 s and resumes, from the same frame, when
// asked; off (the default), it runs on.
void TestQuorvelMovie::pauseWhenUnseen_data()
{
    QTest::addColumn<bool>("policy");
    QTest::addColumn<int>("askEveryMs"); // 0: never
    QTest::addColumn<bool>("pixmap"); // ask with currentPixmap(), else currentImage()
    QTest::addColumn<bool>("runsAfter3s");
    QTest::newRow("off, never asked") << false << 0 << false << true;
    QTest::newRow("on, never asked") << true << 0 << false << false;
    QTest::newRow("on, image every 900 ms") << true << 900 << false << true;
    QTest::newRow("on, pixmap every 900 ms") << true << 900 << true << true;
    QTest::newRow("on, asked every 1500 ms") << true << 1500 << false << false;
}

void TestQuorvelMovie::pauseWhenUnseen()
{
    QFETCH(bool, policy);
    QFETCH(int, askEveryMs);
    QFETCH(bool, pixmap);
    QFETCH(bool, runsAfter3s);
    QuorvelManualClock clock;
    QuorvelMovie movie;
    movie.setClock(&clock);
    QVERIFY(!movie.pauseWhenUnseen());
    movie.setPauseWhenUnseen(policy);
    QCOMPARE(movie.pauseWhenUnseen(), policy);
    movie.setFileName(fixture("three-forever.gif"));
    movie.start();
    QCOMPARE(movie.state(), QuorvelMovie::Running);
    const auto ask = [&] { pixmap ? void(movie.currentPixmap()) : void(movie.currentImage()); };
    for (int ms = 100; ms <= 3000; ms += 100) {
        clock.step(100);
        if (askEveryMs != 0 && ms % askEveryMs == 0 && ms < 3000)
            ask();
    }
    QCOMPARE(clock.isScheduled(), runsAfter3s);
    QCOMPARE(movie.state(), QuorvelMovie::Running);
    if (runsAfter3s)
        return;
    // Asked again: the frame it stopped at, for its whole delay, then on.
    const int stoppedAt = movie.currentFrameNumber();
    clock.step(5000);
    QCOMPARE(movie.currentFrameNumber(), stoppedAt);
    ask();
    QVERIFY(clock.isScheduled());
    QCOMPARE(clock.deadlineNs(), clock.nowNs() + 100 * kMs);
    clock.step(100);
    QCOMPARE(movie.currentFrameNumber(), (stoppedAt + 1) % 3);
    // Turned off, it runs without being asked.
    movie.setPauseWhenUnseen(false);
    clock.step(3000);
    QVERIFY(clock.isScheduled());
}

// One movie per file for every caller, running and pausing when unseen,
// deleted with its last user; a later call makes a new one.
void TestQuorvelMovie::sharedMovieLivesWithItsUsers()
{
    const QString path = fixture("three-forever.gif");
    std::shared_ptr<QuorvelMovie> first = QuorvelMovie::shared(path);
    QVERIFY(first);
    QCOMPARE(first->state(), QuorvelMovie::Running);
    QVERIFY(first->pauseWhenUnseen());
    const QString relative = QDir::current().relativeFilePath(path);
    std::shared_ptr<QuorvelMovie> second = QuorvelMovie::shared(relative);
    QCOMPARE(second.get(), first.get());
    QCOMPARE(first.use_count(), 2);
    std::shared_ptr<QuorvelMovie> other = QuorvelMovie::shared(fixture("three-once.gif"));
    QVERIFY(other.get() != first.get());

    QPointer<QuorvelMovie> watched = first.get();
    first.reset();
    QVERIFY2(watched, "one user left");
    second.reset();
    QVERIFY2(!watched, "freed with its last user");
    std::shared_ptr<QuorvelMovie> again = QuorvelMovie::shared(path);
    QVERIFY(again && again.get() != other.get());
    QCOMPARE(again->fileName(), path);
    QCOMPARE(again->state(), QuorvelMovie::Running);
}

// The rows of transitions() show a QWidget, so the generated main() has to create a QApplication.
// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(TestQuorvelMovie)
#include "tst_quorvelmovie.moc"
