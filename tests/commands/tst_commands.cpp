// SPDX-License-Identifier: MIT
// The commands against fakes: the order in which they call the player, the
// screen, the folder and the dialog, and how each failure is contained.
#include "examplecommand.h"
#include "filefilter.h"
#include "openfilecommand.h"
#include "showanimation.h"
#include "steprunner.h"

#include <QDir>
#include <QStringList>
#include <QTest>

#include <cfloat>
#include <limits>
#include <stdexcept>

using namespace commands;

namespace {

// Everything the fakes are asked, in order, as one log.
struct Log {
    QStringList calls;
    void add(const QString &call) { calls << call; }
};

// Names a member that should fail: by return value, or by throwing.
struct Failure {
    QString member;
    bool throws = false;
    bool hits(const QString &name) const { return member == name; }
};

// Fails or throws as asked, otherwise succeeds, and logs every call.
class RecordingPlayer final : public AnimationPlayer {
public:
    RecordingPlayer(Log &log, Failure failure = {})
        : log_(log)
        , failure_(std::move(failure))
    {
    }

    qint32 width = 300;
    qint32 height = 200;

    bool setPreloadSwitch(bool on) override
    {
        return result(QStringLiteral("PreloadSwitch=%1").arg(on ? "True" : "False"),
            QStringLiteral("PreloadSwitch"));
    }
    bool loadFile(const QString &path) override
    {
        return result(QStringLiteral("LoadFile(%1)").arg(path), QStringLiteral("LoadFile"));
    }
    std::optional<qint32> pixelWidth() const override
    {
        if (!result(QStringLiteral("PixelWidth"), QStringLiteral("PixelWidth")))
            return std::nullopt;
        return width;
    }
    std::optional<qint32> pixelHeight() const override
    {
        if (!result(QStringLiteral("PixelHeight"), QStringLiteral("PixelHeight")))
            return std::nullopt;
        return height;
    }
    bool play() override { return result(QStringLiteral("Play"), QStringLiteral("Play")); }
    bool setWidthTwips(float twips) override
    {
        return result(
            QStringLiteral("Width=%1").arg(double(twips), 0, 'g', 9), QStringLiteral("Width"));
    }
    bool setHeightTwips(float twips) override
    {
        return result(
            QStringLiteral("Height=%1").arg(double(twips), 0, 'g', 9), QStringLiteral("Height"));
    }

private:
    bool result(const QString &call, const QString &member) const
    {
        log_.add(call);
        if (failure_.hits(member)) {
            if (failure_.throws)
                throw std::runtime_error("fake failure");
            return false;
        }
        return true;
    }

    Log &log_;
    Failure failure_;
};

class FakeScreen final : public ScreenMetrics {
public:
    FakeScreen(Log &log, float x, float y, Failure failure = {})
        : log_(log)
        , x_(x)
        , y_(y)
        , failure_(std::move(failure))
    {
    }
    std::optional<float> twipsPerPixelX() const override
    {
        log_.add(QStringLiteral("TwipsPerPixelX"));
        return failure_.hits(QStringLiteral("TwipsPerPixelX")) ? std::nullopt
                                                               : std::optional<float>(x_);
    }
    std::optional<float> twipsPerPixelY() const override
    {
        log_.add(QStringLiteral("TwipsPerPixelY"));
        return failure_.hits(QStringLiteral("TwipsPerPixelY")) ? std::nullopt
                                                               : std::optional<float>(y_);
    }

private:
    Log &log_;
    float x_, y_;
    Failure failure_;
};

class FakeFolder final : public ProgramFolder {
public:
    FakeFolder(Log &log, std::optional<QString> folder)
        : log_(log)
        , folder_(std::move(folder))
    {
    }
    std::optional<QString> path() const override
    {
        log_.add(QStringLiteral("Folder"));
        return folder_;
    }

private:
    Log &log_;
    std::optional<QString> folder_;
};

// A dialog whose user picks the next name of a script each time it is shown
// (an empty name is a cancel).
class FakeDialog final : public FileDialog {
public:
    FakeDialog(Log &log, QStringList picks, Failure failure = {})
        : log_(log)
        , picks_(std::move(picks))
        , failure_(std::move(failure))
    {
    }
    bool setFilter(const QString &filter) override
    {
        log_.add(QStringLiteral("Filter(%1)").arg(filter));
        if (failure_.hits(QStringLiteral("Filter")))
            return false;
        filter_ = filter;
        return true;
    }
    bool showOpen() override
    {
        log_.add(QStringLiteral("ShowOpen"));
        if (failure_.hits(QStringLiteral("ShowOpen")))
            return false;
        name_ = picks_.isEmpty() ? QString() : picks_.takeFirst();
        return true;
    }
    std::optional<QString> fileName() const override
    {
        log_.add(QStringLiteral("FileName"));
        if (failure_.hits(QStringLiteral("FileName")))
            return std::nullopt;
        return name_;
    }
    QString filter_;
    QString name_;

private:
    Log &log_;
    QStringList picks_;
    Failure failure_;
};

const QStringList kFullShow = {
    QStringLiteral("PreloadSwitch=True"),
    QStringLiteral("Path"),
    QStringLiteral("LoadFile(/gifs/a.gif)"),
    QStringLiteral("TwipsPerPixelX"),
    QStringLiteral("PixelWidth"),
    QStringLiteral("Width=4500"),
    QStringLiteral("TwipsPerPixelY"),
    QStringLiteral("PixelHeight"),
    QStringLiteral("Height=3000"),
    QStringLiteral("Play"),
};

QStringList without(QStringList list, const QStringList &drop)
{
    for (const QString &item : drop)
        list.removeAll(item);
    return list;
}

QString describe(const QStringList &calls)
{
    return calls.join(QStringLiteral(", "));
}

} // namespace

class TestCommands : public QObject {
    Q_OBJECT

private slots:
    void showCallsMembersInOrder();
    void showContinuesAfterFailedStep_data();
    void showContinuesAfterFailedStep();
    void showSizesInTwips_data();
    void showSizesInTwips();
    void pixelsToTwipsRejectsWhatFitsNoFloat_data();
    void pixelsToTwipsRejectsWhatFitsNoFloat();
    void stepRunnerContainsFailures();
    void exampleCommandJoinsFolderAtLoadStep();
    void exampleCommandWithoutFolderStillSizesAndPlays();
    void openFileCommand_data();
    void openFileCommand();
    void openFileCommandTwoFilesInARow();
    void parseFileFilter_data();
    void parseFileFilter();
};

void TestCommands::showCallsMembersInOrder()
{
    Log log;
    RecordingPlayer player(log);
    FakeScreen screen(log, 15, 15);
    ShowAnimation(player, screen, [&]() -> std::optional<QString> {
        log.add(QStringLiteral("Path"));
        return QStringLiteral("/gifs/a.gif");
    });
    QVERIFY2(log.calls == kFullShow,
        qPrintable(
            QStringLiteral("wanted %1\nseen   %2").arg(describe(kFullShow), describe(log.calls))));
}

// Each member failing in turn (by a false return, an empty answer or an
// exception) ends its own step only.
void TestCommands::showContinuesAfterFailedStep_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QStringList>("dropped");

    const QStringList none;
    QTest::newRow("PreloadSwitch fails") << "PreloadSwitch" << false << none;
    QTest::newRow("PreloadSwitch throws") << "PreloadSwitch" << true << none;
    QTest::newRow("path source fails") << "Path" << false << QStringList{"LoadFile(/gifs/a.gif)"};
    QTest::newRow("path source throws") << "Path" << true << QStringList{"LoadFile(/gifs/a.gif)"};
    QTest::newRow("LoadFile fails") << "LoadFile" << false << none;
    QTest::newRow("LoadFile throws") << "LoadFile" << true << none;
    QTest::newRow("screen x fails")
        << "TwipsPerPixelX" << false << QStringList{"PixelWidth", "Width=4500"};
    QTest::newRow("PixelWidth fails") << "PixelWidth" << false << QStringList{"Width=4500"};
    QTest::newRow("PixelWidth throws") << "PixelWidth" << true << QStringList{"Width=4500"};
    QTest::newRow("width refused") << "Width" << false << none;
    QTest::newRow("screen y fails")
        << "TwipsPerPixelY" << false << QStringList{"PixelHeight", "Height=3000"};
    QTest::newRow("PixelHeight fails") << "PixelHeight" << false << QStringList{"Height=3000"};
    QTest::newRow("height refused") << "Height" << false << none;
    QTest::newRow("height throws") << "Height" << true << none;
    QTest::newRow("Play fails") << "Play" << false << none;
    QTest::newRow("Play throws") << "Play" << true << none;
}

void TestCommands::showContinuesAfterFailedStep()
{
    QFETCH(QString, failing);
    QFETCH(bool, throws);
    QFETCH(QStringList, dropped);

    Log log;
    const Failure failure{failing, throws};
    RecordingPlayer player(log, failure);
    FakeScreen screen(log, 15, 15, failure);
    ShowAnimation(player, screen, [&]() -> std::optional<QString> {
        log.add(QStringLiteral("Path"));
        if (failure.hits(QStringLiteral("Path"))) {
            if (throws)
                throw std::runtime_error("no path");
            return std::nullopt;
        }
        return QStringLiteral("/gifs/a.gif");
    });
    const QStringList wanted = without(kFullShow, dropped);
    QVERIFY2(log.calls == wanted,
        qPrintable(QStringLiteral("with %1 failing: wanted %2\nseen %3")
                       .arg(failing, describe(wanted), describe(log.calls))));
}

void TestCommands::showSizesInTwips_data()
{
    QTest::addColumn<float>("perPixelX");
    QTest::addColumn<float>("perPixelY");
    QTest::addColumn<qint32>("width");
    QTest::addColumn<qint32>("height");
    QTest::addColumn<QString>("wantedWidth");
    QTest::addColumn<QString>("wantedHeight");

    QTest::newRow("15 twips per pixel") << 15.f << 15.f << 300 << 200 << "4500"
                                        << "3000";
    QTest::newRow("12 twips per pixel") << 12.f << 12.f << 300 << 200 << "3600"
                                        << "2400";
    QTest::newRow("different x and y") << 15.f << 12.f << 300 << 200 << "4500"
                                       << "2400";
    QTest::newRow("nothing loaded, 25 x 25") << 15.f << 15.f << 25 << 25 << "375"
                                             << "375";
    QTest::newRow("zero width is set") << 15.f << 15.f << 0 << 200 << "0"
                                       << "3000";
    // 1440 / (96 * 1.75) in float, times 300 in double, rounded to float.
    QTest::newRow("ratio 1.75") << float(1440.0 / (96 * 1.75)) << float(1440.0 / (96 * 1.75)) << 300
                                << 7
                                << QString::number(
                                       double(float(double(float(1440.0 / 168)) * 300)), 'g', 9)
                                << QString::number(
                                       double(float(double(float(1440.0 / 168)) * 7)), 'g', 9);
    // A negative width from a broken player still reaches the host, which
    // refuses it; the command does not judge sizes.
    QTest::newRow("negative width passed on") << 15.f << 15.f << -4 << 1 << "-60"
                                              << "15";
}

void TestCommands::showSizesInTwips()
{
    QFETCH(float, perPixelX);
    QFETCH(float, perPixelY);
    QFETCH(qint32, width);
    QFETCH(qint32, height);
    QFETCH(QString, wantedWidth);
    QFETCH(QString, wantedHeight);

    Log log;
    RecordingPlayer player(log);
    player.width = width;
    player.height = height;
    FakeScreen screen(log, perPixelX, perPixelY);
    ShowAnimation(player, screen, [] { return std::optional<QString>(QStringLiteral("/x.gif")); });
    QVERIFY2(log.calls.contains(QStringLiteral("Width=") + wantedWidth),
        qPrintable(
            QStringLiteral("wanted Width=%1, seen %2").arg(wantedWidth, describe(log.calls))));
    QVERIFY2(log.calls.contains(QStringLiteral("Height=") + wantedHeight),
        qPrintable(
            QStringLiteral("wanted Height=%1, seen %2").arg(wantedHeight, describe(log.calls))));
}

void TestCommands::pixelsToTwipsRejectsWhatFitsNoFloat_data()
{
    QTest::addColumn<float>("perPixel");
    QTest::addColumn<qint32>("pixels");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<double>("wanted");

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("plain") << 15.f << 300 << true << 4500.0;
    QTest::newRow("largest int") << 15.f << std::numeric_limits<qint32>::max() << true
                                 << double(float(15.0 * 2147483647.0));
    QTest::newRow("largest float times 1") << FLT_MAX << 1 << true << double(FLT_MAX);
    QTest::newRow("largest float times 2") << FLT_MAX << 2 << false << 0.0;
    QTest::newRow("largest float times -2") << FLT_MAX << -2 << false << 0.0;
    QTest::newRow("1e30 times 1e9 pixels") << 1e30f << 1000000000 << false << 0.0;
    QTest::newRow("infinite per pixel") << inf << 1 << false << 0.0;
    QTest::newRow("infinite times 0") << inf << 0 << false << 0.0;
    QTest::newRow("NaN per pixel") << nan << 10 << false << 0.0;
}

void TestCommands::pixelsToTwipsRejectsWhatFitsNoFloat()
{
    QFETCH(float, perPixel);
    QFETCH(qint32, pixels);
    QFETCH(bool, fits);
    QFETCH(double, wanted);

    const std::optional<float> twips = pixelsToTwips(perPixel, pixels);
    QVERIFY2(twips.has_value() == fits,
        qPrintable(
            QStringLiteral("%1 x %2: wanted %3, seen %4")
                .arg(double(perPixel))
                .arg(pixels)
                .arg(fits ? "a float" : "no result")
                .arg(twips ? QString::number(double(*twips)) : QStringLiteral("no result"))));
    if (fits)
        QCOMPARE(double(*twips), wanted);
}

void TestCommands::stepRunnerContainsFailures()
{
    StepRunner steps;
    QStringList ran;
    QVERIFY(steps.run([&] {
        ran << "1";
        return true;
    }));
    QVERIFY(!steps.run([&] {
        ran << "2";
        throw 42;
        return true;
    }));
    QVERIFY(!steps.run([&] {
        ran << "3";
        return false;
    }));
    QVERIFY(!steps.run(StepRunner::Step()));
    QVERIFY(steps.run([&] {
        ran << "4";
        steps.endCommand();
        return true;
    }));
    QVERIFY(!steps.run([&] {
        ran << "5";
        return true;
    }));
    QCOMPARE(ran, QStringList({"1", "2", "3", "4"}));
}

// The folder is asked for at the load step, after PreloadSwitch, and joined
// with nothing in between. The file is not looked at: loading it is the
// player's business.
void TestCommands::exampleCommandJoinsFolderAtLoadStep()
{
    Log log;
    RecordingPlayer player(log, {QStringLiteral("LoadFile")});
    FakeScreen screen(log, 15, 15);
    FakeFolder folder(log, QStringLiteral("/opt/no such dir"));
    runExampleCommand(player, screen, folder);
    const QString path = QStringLiteral("/opt/no such dir") + QDir::separator() + "example.gif";
    const QStringList wanted
        = {"PreloadSwitch=True", "Folder", "LoadFile(" + path + ")", "TwipsPerPixelX", "PixelWidth",
            "Width=4500", "TwipsPerPixelY", "PixelHeight", "Height=3000", "Play"};
    QVERIFY2(log.calls == wanted,
        qPrintable(
            QStringLiteral("wanted %1\nseen   %2").arg(describe(wanted), describe(log.calls))));
    QCOMPARE(examplePath(QStringLiteral("/a/")), QStringLiteral("/a//example.gif"));
    QCOMPARE(examplePath(QString()), QStringLiteral("/example.gif"));
}

void TestCommands::exampleCommandWithoutFolderStillSizesAndPlays()
{
    Log log;
    RecordingPlayer player(log);
    FakeScreen screen(log, 15, 15);
    FakeFolder folder(log, std::nullopt);
    runExampleCommand(player, screen, folder);
    const QStringList wanted = {"PreloadSwitch=True", "Folder", "TwipsPerPixelX", "PixelWidth",
        "Width=4500", "TwipsPerPixelY", "PixelHeight", "Height=3000", "Play"};
    QVERIFY2(log.calls == wanted,
        qPrintable(
            QStringLiteral("wanted %1\nseen   %2").arg(describe(wanted), describe(log.calls))));
}

void TestCommands::openFileCommand_data()
{
    QTest::addColumn<QString>("pick");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("wanted");

    const QString filter = QStringLiteral("Filter(Animated GIF Files(*.gif)|*.gif)");
    const QStringList show
        = {"PreloadSwitch=True", "FileName", "LoadFile(/gifs/a.gif)", "TwipsPerPixelX",
            "PixelWidth", "Width=4500", "TwipsPerPixelY", "PixelHeight", "Height=3000", "Play"};
    QTest::newRow("file chosen") << "/gifs/a.gif" << QString()
                                 << QStringList{filter, "ShowOpen", "FileName"} + show;
    QTest::newRow("cancelled") << QString() << QString()
                               << QStringList{filter, "ShowOpen", "FileName"};
    QTest::newRow("filter fails") << "/gifs/a.gif"
                                  << "Filter" << QStringList{filter, "ShowOpen", "FileName"} + show;
    // The dialog never showed, so its name is still empty: the command ends.
    QTest::newRow("show fails") << "/gifs/a.gif"
                                << "ShowOpen" << QStringList{filter, "ShowOpen", "FileName"};
    // A name that cannot be read does not end the command; the show's own
    // read fails its load step, and the rest still runs.
    QTest::newRow("name unreadable")
        << "/gifs/a.gif"
        << "FileName"
        << QStringList{filter, "ShowOpen", "FileName", "PreloadSwitch=True", "FileName",
               "TwipsPerPixelX", "PixelWidth", "Width=4500", "TwipsPerPixelY", "PixelHeight",
               "Height=3000", "Play"};
}

void TestCommands::openFileCommand()
{
    QFETCH(QString, pick);
    QFETCH(QString, failing);
    QFETCH(QStringList, wanted);

    Log log;
    RecordingPlayer player(log);
    FakeScreen screen(log, 15, 15);
    FakeDialog dialog(log, {pick}, {failing});
    runOpenFileCommand(player, screen, dialog);
    QVERIFY2(log.calls == wanted,
        qPrintable(
            QStringLiteral("wanted %1\nseen   %2").arg(describe(wanted), describe(log.calls))));
}

void TestCommands::openFileCommandTwoFilesInARow()
{
    Log log;
    RecordingPlayer player(log);
    FakeScreen screen(log, 15, 15);
    FakeDialog dialog(log, {"/gifs/a.gif", "/gifs/b.gif", QString()});
    runOpenFileCommand(player, screen, dialog);
    dialog.setFilter(QStringLiteral("other|*.png"));
    runOpenFileCommand(player, screen, dialog);
    QCOMPARE(dialog.filter_, QStringLiteral("Animated GIF Files(*.gif)|*.gif"));
    const int loads = int(log.calls.filter(QStringLiteral("LoadFile(")).size());
    QCOMPARE(loads, 2);
    QVERIFY(
        log.calls.indexOf("LoadFile(/gifs/a.gif)") < log.calls.indexOf("LoadFile(/gifs/b.gif)"));
    // A third click that is cancelled leaves the player alone.
    const qsizetype before = log.calls.size();
    runOpenFileCommand(player, screen, dialog);
    QCOMPARE(log.calls.mid(before),
        QStringList({"Filter(Animated GIF Files(*.gif)|*.gif)", "ShowOpen", "FileName"}));
}

void TestCommands::parseFileFilter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<FileFilterEntry>>("wanted");

    QTest::newRow("the GIF filter")
        << "Animated GIF Files(*.gif)|*.gif"
        << QList<FileFilterEntry>{{"Animated GIF Files(*.gif)", "*.gif"}};
    QTest::newRow("two entries") << "Images|*.gif;*.png|All|*.*"
                                 << QList<FileFilterEntry>{
                                        {"Images", "*.gif;*.png"}, {"All", "*.*"}};
    QTest::newRow("description without pattern dropped")
        << "GIF|*.gif|dangling" << QList<FileFilterEntry>{{"GIF", "*.gif"}};
    QTest::newRow("empty") << "" << QList<FileFilterEntry>{};
    QTest::newRow("no separator") << "*.gif" << QList<FileFilterEntry>{};
}

void TestCommands::parseFileFilter()
{
    QFETCH(QString, text);
    QFETCH(QList<FileFilterEntry>, wanted);
    const QList<FileFilterEntry> seen = commands::parseFileFilter(text);
    QCOMPARE(seen.size(), wanted.size());
    for (qsizetype i = 0; i < seen.size(); ++i) {
        QCOMPARE(seen[i].description, wanted[i].description);
        QCOMPARE(seen[i].pattern, wanted[i].pattern);
    }
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
