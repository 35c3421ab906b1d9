// SPDX-License-Identifier: MIT
// Runs the built quorvel-frames on small fixtures and checks what it writes.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// ulimit -v cannot hold a program built with AddressSanitizer, which maps
// terabytes of shadow memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

ToolRun runProgram(const QString &program, const QStringList &args, const QString &workDir = {},
    const QString &faults = {})
{
    QProcess process;
    if (!faults.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVEL_FRAMES_FAULTS"), faults);
        process.setProcessEnvironment(environment);
    }
    process.setProgram(program);
    process.setArguments(args);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start();
    ToolRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

ToolRun runTool(const QStringList &args, const QString &workDir = {})
{
    return runProgram(QStringLiteral(QUORVEL_FRAMES_TOOL), args, workDir);
}

// The tool with failures injected (QUORVEL_FRAMES_FAULTS, see its main.cpp).
ToolRun runToolWithFaults(const QString &faults, const QStringList &args)
{
    return runProgram(QStringLiteral(QUORVEL_FRAMES_TOOL), args, {}, faults);
}

// The tool with at most `kib` KiB of virtual memory (ulimit -v), its
// standard output thrown away.
ToolRun runToolWithMemoryLimit(qint64 kib, const QStringList &args)
{
    return runProgram(QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"),
            QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\" >/dev/null").arg(kib),
            QStringLiteral(QUORVEL_FRAMES_TOOL)}
            + args);
}

// GIF89a, 1 x 1 screen with a 2-entry global table, then `frames` frames of
// one pixel (each a 100 ms Graphic Control Extension and the image), trailer.
QByteArray tinyFrames(int frames)
{
    const QByteArray header("GIF89a" // signature and version
                            "\x01\x00\x01\x00" // logical screen 1 x 1
                            "\x80\x00\x00" // global table of 2 entries, background 0, aspect 0
                            "\x00\x00\x00\xff\xff\xff", // black, white
        19);
    const QByteArray frame("\x21\xf9\x04\x00\x0a\x00\x00\x00" // GCE: delay 10 cs
                           "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00" // 1 x 1 at 0,0
                           "\x02\x02\x44\x01\x00", // code size 2; clear, 0, end; terminator
        23);
    return header + frame.repeated(frames) + ';';
}

QJsonObject parseJson(const QByteArray &bytes, QString *problem)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        *problem = QStringLiteral("not a JSON object (%1): %2")
                       .arg(error.errorString(), QString::fromUtf8(bytes.left(200)));
    return doc.object();
}

QJsonObject readJsonFile(const QString &path, QString *problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read %1").arg(path);
        return {};
    }
    return parseJson(file.readAll(), problem);
}

// Every name in a folder, hidden ones (a temporary frames.json) included.
QStringList entriesIn(const QString &dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// What differs between two dumps, file by file; empty when they are equal.
QString dumpDifference(const QString &dir, const QString &reference)
{
    if (entriesIn(dir) != entriesIn(reference))
        return QStringLiteral("files: wanted %1, seen %2")
            .arg(entriesIn(reference).join(u' '), entriesIn(dir).join(u' '));
    for (const QString &name : entriesIn(reference)) {
        QFile seen(dir + u'/' + name);
        QFile wanted(reference + u'/' + name);
        if (!seen.open(QIODevice::ReadOnly) || !wanted.open(QIODevice::ReadOnly)
            || seen.readAll() != wanted.readAll())
            return name + QStringLiteral(" differs");
    }
    return {};
}

// Standard error as lines, the last newline ending the last line.
QList<QByteArray> errorLines(const ToolRun &run)
{
    QList<QByteArray> lines = run.err.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

QStringList pngsIn(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
}

// 0xRRGGBBAA of one pixel, as stored (straight alpha).
quint32 rgbaAt(const QImage &image, int x, int y)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const uchar *p = rgba.constScanLine(y) + x * 4;
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

QString hex(quint32 rgba)
{
    return QStringLiteral("%1").arg(rgba, 8, 16, QLatin1Char('0'));
}

} // namespace

class FramesToolTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void animationCanvas();
    void animationFrames_data();
    void animationFrames();
    void animationPixels_data();
    void animationPixels();
    void otherFiles_data();
    void otherFiles();
    void emptyCanvasWritesNoPng();
    void failures_data();
    void failures();
    void unwritableOutputFails();
    void usageErrors_data();
    void usageErrors();
    void infoPrintsJsonAndWritesNothing();
    void maxFrames_data();
    void maxFrames();
    void threadsChangeNothing_data();
    void threadsChangeNothing();
    void manyFramesInBoundedMemory();
    void outOfMemoryIsAnError();
    void writerThreadsThatCannotStart_data();
    void writerThreadsThatCannotStart();
    void outputFailuresLeaveNoDump_data();
    void outputFailuresLeaveNoDump();
    void folderNamesKeepTheirBytes_data();
    void folderNamesKeepTheirBytes();
    void underMemoryLimitsNeverAborts_data();
    void underMemoryLimitsNeverAborts();

private:
    QString fixture(const char *name) const
    {
        return fixtures_ + QLatin1Char('/') + QLatin1String(name);
    }
    QString freshDir(const QString &name) const { return temp_.filePath(name); }

    QTemporaryDir temp_;
    QString fixtures_;
    QString animDir_;
    ToolRun animRun_;
    QJsonObject anim_;
};

void FramesToolTest::initTestCase()
{
    QVERIFY2(temp_.isValid(), qPrintable(temp_.errorString()));
    fixtures_ = qEnvironmentVariable("QUORVEL_FIXTURES_DIR") + QStringLiteral("/tools");
    QVERIFY2(QFile::exists(fixture("anim.gif")),
        qPrintable(
            QStringLiteral("fixtures not found in %1 (QUORVEL_FIXTURES_DIR)").arg(fixtures_)));

    // A folder that does not exist yet: the tool creates it.
    animDir_ = freshDir(QStringLiteral("anim/out"));
    animRun_ = runTool({fixture("anim.gif"), animDir_});
    QCOMPARE(animRun_.exitCode, 0);
    QString problem;
    anim_ = readJsonFile(animDir_ + QStringLiteral("/frames.json"), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void FramesToolTest::animationCanvas()
{
    QCOMPARE(anim_.value(QStringLiteral("width")).toInt(), 8);
    QCOMPARE(anim_.value(QStringLiteral("height")).toInt(), 6);
    QCOMPARE(anim_.value(QStringLiteral("loop_count")), QJsonValue(2));
    QCOMPARE(anim_.value(QStringLiteral("error")), QJsonValue(QJsonValue::Null));
    QCOMPARE(anim_.value(QStringLiteral("warnings")), QJsonValue(QJsonArray()));
    QVERIFY2(animRun_.err.isEmpty(), animRun_.err.constData());

    const QStringList wanted{QStringLiteral("frame-0000.png"), QStringLiteral("frame-0001.png"),
        QStringLiteral("frame-0002.png")};
    QCOMPARE(pngsIn(animDir_), wanted);
    const QJsonArray frames = anim_.value(QStringLiteral("frames")).toArray();
    QCOMPARE(frames.size(), wanted.size());
    for (int i = 0; i < frames.size(); ++i) {
        QCOMPARE(frames[i].toObject().value(QStringLiteral("file")).toString(), wanted[i]);
        const QImage image(animDir_ + QLatin1Char('/') + wanted[i]);
        QVERIFY2(image.size() == QSize(8, 6),
            qPrintable(QStringLiteral("%1: wanted 8 x 6, seen %2 x %3")
                           .arg(wanted[i])
                           .arg(image.width())
                           .arg(image.height())));
        QVERIFY2(image.hasAlphaChannel(), qPrintable(wanted[i] + QStringLiteral(" has no alpha")));
    }
}

void FramesToolTest::animationFrames_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<QJsonObject>("wanted");
    // As gifsicle stored them (see make-fixtures.sh; "--disposal=none" is stored as 0).
    const auto row = [](int left, int top, int w, int h, int delay, int disposal,
                         QJsonValue transparent, bool interlaced) {
        return QJsonObject{{"left", left}, {"top", top}, {"width", w}, {"height", h},
            {"delay_cs", delay}, {"disposal", disposal}, {"transparent", transparent},
            {"interlaced", interlaced}};
    };
    QTest::newRow("0: full red") << 0 << row(0, 0, 8, 6, 5, 0, QJsonValue::Null, false);
    QTest::newRow("1: blue, dispose to background")
        << 1 << row(2, 1, 4, 3, 0, 2, QJsonValue::Null, false);
    QTest::newRow("2: interlaced, transparent, dispose to previous")
        << 2 << row(4, 3, 4, 3, 7, 3, 0, true);
}

void FramesToolTest::animationFrames()
{
    QFETCH(int, frame);
    QFETCH(QJsonObject, wanted);
    const QJsonObject seen = anim_.value(QStringLiteral("frames")).toArray().at(frame).toObject();
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        QVERIFY2(seen.value(it.key()) == it.value(),
            qPrintable(
                QStringLiteral("frame %1 field %2: wanted %3, seen %4")
                    .arg(frame)
                    .arg(it.key(),
                        QString::fromUtf8(
                            QJsonDocument(QJsonArray{it.value()}).toJson(QJsonDocument::Compact)),
                        QString::fromUtf8(QJsonDocument(QJsonArray{seen.value(it.key())})
                                              .toJson(QJsonDocument::Compact)))));
    }
}

void FramesToolTest::animationPixels_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<quint32>("rgba");
    constexpr quint32 red = 0xff0000ff, blue = 0x0000ffff, yellow = 0xffff00ff, clear = 0;
    QTest::newRow("0 top left red") << 0 << 0 << 0 << red;
    QTest::newRow("0 bottom right red") << 0 << 7 << 5 << red;
    QTest::newRow("1 blue at its corner") << 1 << 2 << 1 << blue;
    QTest::newRow("1 blue far corner") << 1 << 5 << 3 << blue;
    QTest::newRow("1 red outside it") << 1 << 6 << 1 << red;
    // Frame 1's rectangle was cleared to transparent before frame 2 was drawn;
    // frame 2's transparent index (red in the table) shows what is under it.
    QTest::newRow("2 cleared by disposal 2") << 2 << 2 << 1 << clear;
    QTest::newRow("2 transparent over cleared") << 2 << 4 << 3 << clear;
    QTest::newRow("2 transparent over red") << 2 << 5 << 4 << red;
    QTest::newRow("2 yellow, interlaced last row") << 2 << 7 << 5 << yellow;
    QTest::newRow("2 yellow first row") << 2 << 6 << 3 << yellow;
}

void FramesToolTest::animationPixels()
{
    QFETCH(int, frame);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(quint32, rgba);
    const QString name = QStringLiteral("frame-%1.png").arg(frame, 4, 10, QLatin1Char('0'));
    const QImage image(animDir_ + QLatin1Char('/') + name);
    QVERIFY2(!image.isNull(), qPrintable(name + QStringLiteral(" does not load")));
    const quint32 seen = rgbaAt(image, x, y);
    QVERIFY2(seen == rgba,
        qPrintable(QStringLiteral("%1 (%2,%3): wanted %4, seen %5")
                       .arg(name)
                       .arg(x)
                       .arg(y)
                       .arg(hex(rgba), hex(seen))));
}

void FramesToolTest::otherFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QJsonValue>("loopCount");
    QTest::addColumn<QString>("warning"); // part of the one warning wanted; empty: none
    // A truncated file is not an error: its frames play, the last as far as it decoded.
    QTest::newRow("truncated in the last frame") << fixture("truncated.gif") << 3 << QSize(8, 6)
                                                 << QJsonValue(2) << QStringLiteral("truncated");
    QTest::newRow("still without loop extension")
        << fixture("still.gif") << 1 << QSize(3, 2) << QJsonValue(QJsonValue::Null) << QString();
}

void FramesToolTest::otherFiles()
{
    QFETCH(QString, file);
    QFETCH(int, frames);
    QFETCH(QSize, size);
    QFETCH(QJsonValue, loopCount);
    QFETCH(QString, warning);
    const QString dir = freshDir(QString::fromLatin1(QTest::currentDataTag()));
    const ToolRun run = runTool({file, dir});
    QCOMPARE(run.exitCode, 0);
    QString problem;
    const QJsonObject json = readJsonFile(dir + QStringLiteral("/frames.json"), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(json.value(QStringLiteral("frames")).toArray().size(), frames);
    QCOMPARE(pngsIn(dir).size(), frames);
    QCOMPARE(json.value(QStringLiteral("width")).toInt(), size.width());
    QCOMPARE(json.value(QStringLiteral("height")).toInt(), size.height());
    QCOMPARE(QImage(dir + QStringLiteral("/frame-0000.png")).size(), size);
    QCOMPARE(json.value(QStringLiteral("loop_count")), loopCount);
    QCOMPARE(json.value(QStringLiteral("error")), QJsonValue(QJsonValue::Null));
    const QJsonArray warnings = json.value(QStringLiteral("warnings")).toArray();
    if (warning.isEmpty()) {
        QVERIFY2(warnings.isEmpty(),
            qPrintable(
                QStringLiteral("wanted no warning, seen %1").arg(warnings.first().toString())));
    } else {
        QVERIFY2(warnings.size() == 1 && warnings.first().toString().contains(warning),
            qPrintable(QStringLiteral("wanted one warning with \"%1\", seen %2 warnings")
                           .arg(warning)
                           .arg(warnings.size())));
    }
}

void FramesToolTest::emptyCanvasWritesNoPng()
{
    const QByteArray bytes("GIF89a" // signature and version
                           "\x00\x00\x00\x00" // logical screen 0 x 0
                           "\x00\x00\x00" // no global table, background 0, aspect 0
                           "\x2c" // image descriptor
                           "\x00\x00\x00\x00" // at 0,0
                           "\x00\x00\x00\x00" // 0 x 0
                           "\x00" // no local table, not interlaced
                           "\x02\x00" // LZW minimum code size 2, no data sub-block
                           "\x3b", // trailer
        24);
    const QString input = freshDir(QStringLiteral("empty.gif"));
    QFile file(input);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();

    // The frame counts, but a 0 x 0 canvas has no PNG form.
    const QString dir = freshDir(QStringLiteral("empty"));
    const ToolRun run = runTool({input, dir});
    QCOMPARE(run.exitCode, 0);
    QString problem;
    const QJsonObject json = readJsonFile(dir + QStringLiteral("/frames.json"), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QJsonArray frames = json.value(QStringLiteral("frames")).toArray();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.first().toObject().value(QStringLiteral("file")), QJsonValue(QJsonValue::Null));
    QCOMPARE(pngsIn(dir), QStringList());
    const QJsonArray warnings = json.value(QStringLiteral("warnings")).toArray();
    QVERIFY2(
        !warnings.isEmpty() && warnings.first().toString().contains(QStringLiteral("empty canvas")),
        qPrintable(QStringLiteral("wanted an \"empty canvas\" warning, seen %1 warnings")
                       .arg(warnings.size())));
}

void FramesToolTest::failures_data()
{
    QTest::addColumn<QByteArray>("bytes"); // written to the input file; null: no file at all
    QTest::addColumn<QString>("error");
    QTest::newRow("missing file") << QByteArray() << QStringLiteral("file not found");
    QTest::newRow("not a GIF") << QByteArray("just some text\n")
                               << QStringLiteral("not a GIF file");
    QTest::newRow("GIF without frames") << QByteArray(
        "GIF89a" // signature and version
        "\x01\x00\x01\x00" // logical screen 1 x 1
        "\x00\x00\x00" // no global table, background 0, aspect 0
        "\x3b", // trailer
        14) << QStringLiteral("no image data");
}

void FramesToolTest::failures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString input = freshDir(tag + QStringLiteral(".gif"));
    if (!bytes.isNull()) {
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    const QString dir = freshDir(tag);
    const ToolRun run = runTool({input, dir});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(error),
        qPrintable(QStringLiteral("stderr: wanted \"%1\", seen \"%2\"").arg(error, run.err)));

    QString problem;
    const QJsonObject json = readJsonFile(dir + QStringLiteral("/frames.json"), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(json.value(QStringLiteral("error")).toString(), error);
    QCOMPARE(json.value(QStringLiteral("frames")), QJsonValue(QJsonArray()));
    QCOMPARE(pngsIn(dir), QStringList());
}

void FramesToolTest::unwritableOutputFails()
{
    // OUTDIR below a regular file can be neither created nor written.
    const QString blocker = freshDir(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const ToolRun run = runTool({fixture("anim.gif"), blocker + QStringLiteral("/out")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("cannot create"),
        qPrintable(QStringLiteral("stderr: wanted \"cannot create\", seen \"%1\"").arg(run.err)));
}

void FramesToolTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    const QString gif = fixture("anim.gif");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("no OUTDIR") << QStringList{gif};
    QTest::newRow("three names") << QStringList{gif, QStringLiteral("out"), QStringLiteral("more")};
    QTest::newRow("--info with OUTDIR")
        << QStringList{QStringLiteral("--info"), gif, QStringLiteral("out")};
    QTest::newRow("--max-frames 0") << QStringList{
        QStringLiteral("--max-frames"), QStringLiteral("0"), gif, QStringLiteral("out")};
    QTest::newRow("--max-frames not a number")
        << QStringList{QStringLiteral("--max-frames=3x"), gif, QStringLiteral("out")};
    QTest::newRow("--max-frames without value")
        << QStringList{gif, QStringLiteral("out"), QStringLiteral("--max-frames")};
    QTest::newRow("--threads 0") << QStringList{
        QStringLiteral("--threads"), QStringLiteral("0"), gif, QStringLiteral("out")};
    QTest::newRow("--threads too many")
        << QStringList{QStringLiteral("--threads=65"), gif, QStringLiteral("out")};
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--png"), gif, QStringLiteral("out")};
}

void FramesToolTest::usageErrors()
{
    QFETCH(QStringList, args);
    const QString workDir = freshDir(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(workDir));
    const ToolRun run = runTool(args, workDir);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("usage:"),
        qPrintable(QStringLiteral("stderr: wanted the usage, seen \"%1\"").arg(run.err)));
    QCOMPARE(QDir(workDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void FramesToolTest::infoPrintsJsonAndWritesNothing()
{
    const QString workDir = freshDir(QStringLiteral("info"));
    QVERIFY(QDir().mkpath(workDir));
    const ToolRun run = runTool({QStringLiteral("--info"), fixture("anim.gif")}, workDir);
    QCOMPARE(run.exitCode, 0);
    QString problem;
    const QJsonObject json = parseJson(run.out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // The same as the dump, except that no frame has a file.
    QJsonObject wanted = anim_;
    QJsonArray frames = wanted.value(QStringLiteral("frames")).toArray();
    for (qsizetype i = 0; i < frames.size(); ++i) {
        QJsonObject frame = frames[i].toObject();
        frame[QStringLiteral("file")] = QJsonValue::Null;
        frames[i] = frame;
    }
    wanted[QStringLiteral("frames")] = frames;
    QVERIFY2(json == wanted,
        qPrintable(QStringLiteral("wanted %1\nseen %2")
                       .arg(QString::fromUtf8(QJsonDocument(wanted).toJson()), run.out)));
    QCOMPARE(QDir(workDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void FramesToolTest::maxFrames_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("info");
    QTest::addColumn<int>("frames");
    QTest::newRow("files, 2 of 3")
        << QStringList{QStringLiteral("--max-frames"), QStringLiteral("2")} << false << 2;
    QTest::newRow("files, more than there are")
        << QStringList{QStringLiteral("--max-frames=10")} << false << 3;
    QTest::newRow("info, 1 of 3") << QStringList{QStringLiteral("--info"),
        QStringLiteral("--max-frames=1")}
                                  << true << 1;
}

void FramesToolTest::maxFrames()
{
    QFETCH(QStringList, options);
    QFETCH(bool, info);
    QFETCH(int, frames);
    const QString dir = freshDir(QString::fromLatin1(QTest::currentDataTag()));
    QStringList args = options;
    args << fixture("anim.gif");
    if (!info)
        args << dir;
    const ToolRun run = runTool(args);
    QCOMPARE(run.exitCode, 0);
    QString problem;
    const QJsonObject json = info ? parseJson(run.out, &problem)
                                  : readJsonFile(dir + QStringLiteral("/frames.json"), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(json.value(QStringLiteral("frames")).toArray().size(), frames);
    if (!info)
        QCOMPARE(pngsIn(dir).size(), frames);
}

void FramesToolTest::threadsChangeNothing_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("info");
    for (const char *name : {"anim.gif", "truncated.gif", "still.gif"}) {
        QTest::addRow("%s, files", name) << fixture(name) << false;
        QTest::addRow("%s, info", name) << fixture(name) << true;
    }
    // Files big enough for the engine to use its threads: one of many
    // frames, one of two big frames decoded in pieces (skipped when the
    // corpus is absent).
    const QString corpus = qEnvironmentVariable("QUORVEL_CORPUS_DIR");
    QTest::addRow("corpus opaque_gif, info")
        << corpus + QStringLiteral("/glide--instrumentation__src__main__res__raw__opaque_gif.gif")
        << true;
    QTest::addRow("corpus anim_flag_ok_large, files") << corpus
            + QStringLiteral("/gifdrawable--sample__src__main__res__drawable-nodpi__"
                             "anim_flag_ok_large.gif") << false;
}

// On one thread and on several: the same JSON, the same PNG files.
void FramesToolTest::threadsChangeNothing()
{
    QFETCH(QString, input);
    QFETCH(bool, info);
    if (!QFile::exists(input))
        QSKIP(qPrintable(QStringLiteral("%1 is absent (QUORVEL_CORPUS_DIR): skipped").arg(input)));
    QList<ToolRun> runs;
    QStringList dirs;
    for (const char *threads : {"1", "5"}) {
        const QString dir = freshDir(QString::fromLatin1(QTest::currentDataTag())
            + QStringLiteral("-") + QLatin1String(threads));
        QStringList args{QStringLiteral("--threads"), QLatin1String(threads)};
        if (info)
            args << QStringLiteral("--info");
        args << input;
        if (!info)
            args << dir;
        runs << runTool(args);
        dirs << dir;
    }
    QCOMPARE(runs[1].exitCode, runs[0].exitCode);
    QCOMPARE(runs[1].out, runs[0].out);
    QCOMPARE(runs[1].err, runs[0].err);
    if (info)
        return;
    QCOMPARE(pngsIn(dirs[1]), pngsIn(dirs[0]));
    for (const QString &file : pngsIn(dirs[0]) + QStringList{QStringLiteral("frames.json")}) {
        QFile a(dirs[0] + QLatin1Char('/') + file), b(dirs[1] + QLatin1Char('/') + file);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QVERIFY2(a.readAll() == b.readAll(), qPrintable(file + QStringLiteral(" differs")));
    }
}

// A million frames of one pixel (23 MB): the JSON goes out as the frames are
// decoded, so 1 GB of address space is plenty, where keeping it whole took
// more than that.
void FramesToolTest::manyFramesInBoundedMemory()
{
    if (kAddressSanitizer)
        QSKIP("ulimit -v and AddressSanitizer do not mix");
    const QString input = freshDir(QStringLiteral("million.gif"));
    QFile file(input);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(tinyFrames(1000 * 1000)) > 0);
    file.close();
    const ToolRun run = runToolWithMemoryLimit(1000 * 1000, {QStringLiteral("--info"), input});
    QVERIFY2(run.exitCode == 0,
        qPrintable(QStringLiteral("exit %1, stderr \"%2\"").arg(run.exitCode).arg(run.err)));
    QVERIFY2(run.err.isEmpty(), run.err.constData());
}

// A canvas the memory limit cannot hold (8000 x 8000 x 4 bytes, 244 MiB,
// under 250 MB of address space) is the tool's "not enough memory", with its
// exit status and frames.json, not a crash.
void FramesToolTest::outOfMemoryIsAnError()
{
    if (kAddressSanitizer)
        QSKIP("ulimit -v and AddressSanitizer do not mix");
    const QByteArray bytes("GIF89a" // signature and version
                           "\x40\x1f\x40\x1f" // logical screen 8000 x 8000
                           "\x00\x00\x00" // no global table, background 0, aspect 0
                           "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00" // 1 x 1 at 0,0
                           "\x02\x02\x44\x01\x00" // code size 2; clear, 0, end; terminator
                           "\x3b", // trailer
        30);
    const QString input = freshDir(QStringLiteral("huge-canvas.gif"));
    QFile file(input);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    const QString dir = freshDir(QStringLiteral("huge-canvas"));
    const ToolRun run = runToolWithMemoryLimit(250 * 1000, {input, dir});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("not enough memory"),
        qPrintable(
            QStringLiteral("stderr: wanted \"not enough memory\", seen \"%1\"").arg(run.err)));
    QString problem;
    const QJsonObject json = readJsonFile(dir + QStringLiteral("/frames.json"), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(json.value(QStringLiteral("error")).toString(), QStringLiteral("not enough memory"));
    QCOMPARE(json.value(QStringLiteral("width")).toInt(), 8000);
}

void FramesToolTest::writerThreadsThatCannotStart_data()
{
    QTest::addColumn<QString>("faults");
    QTest::newRow("none of four starts") << QStringLiteral("writer-threads=0");
    QTest::newRow("two of four start") << QStringLiteral("writer-threads=2");
}

// A PNG writer thread the system cannot start is done without: the same dump,
// no message.
void FramesToolTest::writerThreadsThatCannotStart()
{
    QFETCH(QString, faults);
    const QString dir = freshDir(QString::fromLatin1(QTest::currentDataTag()));
    const ToolRun run = runToolWithFaults(
        faults, {QStringLiteral("--threads"), QStringLiteral("4"), fixture("anim.gif"), dir});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    const QString difference = dumpDifference(dir, animDir_);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void FramesToolTest::outputFailuresLeaveNoDump_data()
{
    QTest::addColumn<QString>("threads");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<bool>("fullDisk"); // frame-0001.png is a link to /dev/full
    QTest::addColumn<QString>("reason");
    const QString outOfMemory = QStringLiteral("png-out-of-memory=1");
    const QString noMemory = QStringLiteral("not enough memory");
    const QString noSpace = QStringLiteral("No space left on device");
    QTest::newRow("PNG out of memory, 1 thread")
        << QStringLiteral("1") << outOfMemory << false << noMemory;
    QTest::newRow("PNG out of memory, 4 threads")
        << QStringLiteral("4") << outOfMemory << false << noMemory;
    QTest::newRow("full disk, 1 thread") << QStringLiteral("1") << QString() << true << noSpace;
    QTest::newRow("full disk, 4 threads") << QStringLiteral("4") << QString() << true << noSpace;
}

// A PNG that cannot be written fails the dump with one line naming the frame
// and the cause, exit status 1, and leaves no dump: neither the PNGs of this
// run nor a frames.json (not even an earlier run's), nor the folder when the
// run made it.
void FramesToolTest::outputFailuresLeaveNoDump()
{
    QFETCH(QString, threads);
    QFETCH(QString, faults);
    QFETCH(bool, fullDisk);
    QFETCH(QString, reason);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString existing = freshDir(tag + QStringLiteral(" existing"));
    QVERIFY(QDir().mkpath(existing));
    QFile earlier(existing + QStringLiteral("/frames.json"));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.close();
    if (fullDisk)
        QVERIFY(
            QFile::link(QStringLiteral("/dev/full"), existing + QStringLiteral("/frame-0001.png")));
    QStringList dirs{existing};
    if (!fullDisk)
        dirs << freshDir(tag + QStringLiteral(" new/out"));

    for (const QString &dir : dirs) {
        const ToolRun run = runToolWithFaults(
            faults, {QStringLiteral("--threads"), threads, fixture("anim.gif"), dir});
        const QByteArray wanted
            = QStringLiteral("cannot write %1/frame-0001.png: %2").arg(dir, reason).toUtf8();
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(errorLines(run).size() == 1 && run.err.contains(wanted),
            qPrintable(QStringLiteral("stderr: wanted one line with \"%1\", seen \"%2\"")
                           .arg(wanted, run.err)));
        if (dir == existing)
            QCOMPARE(entriesIn(dir), QStringList());
        else
            QVERIFY2(!QFile::exists(dir), qPrintable(dir + QStringLiteral(" is left")));
    }
}

void FramesToolTest::folderNamesKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("not UTF-8") << QByteArray("o\xff\xfe");
    QTest::newRow("Latin-1") << QByteArray("\xe9t\xe9");
    QTest::newRow("two new levels") << QByteArray("a\xff/b\xfe");
}

// OUTDIR is the folder named by the bytes given, as FILE is: never another
// one whose name is the bytes decoded and encoded again.
void FramesToolTest::folderNamesKeepTheirBytes()
{
    QFETCH(QByteArray, name);
    const QString work
        = freshDir(QStringLiteral("bytes ") + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(work));
    // QProcess passes arguments as text: the shell makes the bytes.
    QString octal;
    for (const char byte : name)
        octal += QStringLiteral("\\%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
    const ToolRun run = runProgram(QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$1\" \"$(printf \"$2\")\""),
            QStringLiteral(QUORVEL_FRAMES_TOOL), fixture("anim.gif"), octal},
        work);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());

    const QByteArray native = QFile::encodeName(work) + '/' + name;
    struct stat info { };
    QVERIFY2(::stat((native + "/frames.json").constData(), &info) == 0,
        "no frames.json in the folder named");
    QVERIFY2(::stat((native + "/frame-0000.png").constData(), &info) == 0,
        "no frame-0000.png in the folder named");
    // The name decoded and encoded again (U+FFFD for each byte that is not
    // UTF-8) is not where the dump went.
    const QByteArray replaced = QFile::encodeName(QFile::decodeName(native));
    QVERIFY(replaced != native);
    QVERIFY2(::stat(replaced.constData(), &info) != 0, replaced.constData());
    // QTemporaryDir cannot remove names that are not UTF-8.
    QCOMPARE(runProgram(QStringLiteral("/bin/rm"), {QStringLiteral("-rf"), work}).exitCode, 0);
}

void FramesToolTest::underMemoryLimitsNeverAborts_data()
{
    QTest::addColumn<QByteArray>("bytes"); // the input; null: anim.gif
    QTest::addColumn<int>("fromKib");
    QTest::addColumn<int>("toKib");
    const QByteArray onePixel("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00" // 1 x 1 at 0,0
                              "\x02\x02\x44\x01\x00", // code size 2; clear, 0, end; terminator
        15);
    const QByteArray noGlobalTable("\x00\x00\x00", 3); // no table, background 0, aspect 0
    QTest::newRow("8192 x 8192 screen, one 1 x 1 frame") << QByteArray("GIF89a\x00\x20\x00\x20", 10)
            + noGlobalTable + onePixel + ';' << 60000 << 460000;
    QTest::newRow("2000 x 1500 screen, eight 1 x 1 frames")
        << QByteArray("GIF89a\xd0\x07\xdc\x05", 10) + noGlobalTable + onePixel.repeated(8) + ';'
        << 60000 << 320000;
    QTest::newRow("anim.gif") << QByteArray() << 40000 << 120000;
}

// Under an address-space limit (setrlimit through ulimit -v) a run of eight
// threads either succeeds or ends with one "not enough memory" line and exit
// status 1, whatever the limit: threads that cannot start and allocations
// that fail on any thread, never an abort. Each limit is tried once; the
// outcome at a limit may vary, the rule may not.
void FramesToolTest::underMemoryLimitsNeverAborts()
{
    if (kAddressSanitizer)
        QSKIP("ulimit -v and AddressSanitizer do not mix");
    QFETCH(QByteArray, bytes);
    QFETCH(int, fromKib);
    QFETCH(int, toKib);
    QString input = fixture("anim.gif");
    if (!bytes.isNull()) {
        input = freshDir(QStringLiteral("limited.gif"));
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    constexpr int kSteps = 20;
    int succeeded = 0;
    for (int step = 0; step <= kSteps; ++step) {
        const int kib = fromKib + (toKib - fromKib) * step / kSteps;
        const QString dir
            = freshDir(QStringLiteral("limited %1 %2").arg(QTest::currentDataTag()).arg(kib));
        const ToolRun run = runToolWithMemoryLimit(
            kib, {QStringLiteral("--threads"), QStringLiteral("8"), input, dir});
        const QString seen = QStringLiteral("at %1 KiB: exit %2, stderr \"%3\"")
                                 .arg(kib)
                                 .arg(run.exitCode)
                                 .arg(run.err);
        // Below what the dynamic loader needs the tool does not start at all.
        if (run.exitCode == 127 && run.err.contains("error while loading shared libraries"))
            continue;
        if (run.exitCode == 0) {
            ++succeeded;
            QVERIFY2(run.err.isEmpty(), qPrintable(seen));
            QVERIFY2(QFile::exists(dir + QStringLiteral("/frames.json")), qPrintable(seen));
        } else {
            QVERIFY2(run.exitCode == 1 && errorLines(run).size() == 1
                    && run.err.contains("not enough memory"),
                qPrintable(seen));
        }
    }
    qInfo("%d of %d limits succeeded", succeeded, kSteps + 1);
}

QTEST_GUILESS_MAIN(FramesToolTest)
#include "framestooltest.moc"
