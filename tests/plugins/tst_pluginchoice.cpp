// SPDX-License-Identifier: MIT
// Which plugin QImageReader picks for GIF in each way a program can be set
// up, measured in a child process per set-up (Qt chooses once per process).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Starts a small probe program once per data row and compares the decoder name it prints with the
// one the row expects. Placement covers what is arranged outside the child, through its
// environment or the folder it runs from, while the mode string goes to the probe as its first
// argument. Together they make one set-up.
enum class Placement { None, PluginPath, BesideProgram };

} // namespace

// Lets the enum be stored in a test data column. It stands outside the unnamed namespace because
// the macro specialises a Qt template.
Q_DECLARE_METATYPE(Placement)

class TestPluginChoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choice_data();
    void choice();
};

void TestPluginChoice::choice_data()
{
    QTest::addColumn<Placement>("placement");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("decoder");
    QTest::newRow("nothing set: Qt's own") << Placement::None << "plain"
                                           << "Qt";
    QTest::newRow("QT_PLUGIN_PATH names our plugins folder") << Placement::PluginPath << "plain"
                                                             << "Quorvel";
    QTest::newRow("addLibraryPath before the first image") << Placement::None << "add-before"
                                                           << "Quorvel";
    QTest::newRow("addLibraryPath after the first image: too late")
        << Placement::None << "add-after"
        << "Qt";
    QTest::newRow("imageformats beside the program: Qt's folder comes first")
        << Placement::BesideProgram << "plain"
        << "Qt";
}

void TestPluginChoice::choice()
{
    QFETCH(Placement, placement);
    QFETCH(QString, mode);
    QFETCH(QString, decoder);
    QString program = QStringLiteral(QUORVEL_PLUGIN_PROBE);
    const QString plugins = QStringLiteral(QUORVEL_PLUGIN_DIR);
    const QString gif
        = QDir(qEnvironmentVariable("QUORVEL_FIXTURES_DIR")).filePath("gif/gs-forever.gif");
    QVERIFY2(QFile::exists(gif), qPrintable(gif));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A value inherited from the caller's shell would reach the child in each row, so it is
    // dropped first and set again only for PluginPath.
    env.remove(QStringLiteral("QT_PLUGIN_PATH"));
    QTemporaryDir besideDir;
    if (placement == Placement::PluginPath)
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), plugins);
    if (placement == Placement::BesideProgram) {
        QVERIFY(besideDir.isValid());
        QVERIFY(QDir(besideDir.path()).mkdir(QStringLiteral("imageformats")));
        // Qt looks for plugins beside the running program, so the probe itself is copied next to
        // the imageformats folder. besideDir lives until the function ends, after the child has
        // finished.
        const QString copy = besideDir.filePath(QStringLiteral("quorvel-pluginprobe"));
        QVERIFY(QFile::copy(program, copy));
        QVERIFY(QFile::copy(QStringLiteral(QUORVEL_IMAGE_PLUGIN),
            besideDir.filePath(QStringLiteral("imageformats/libquorvelgif.so"))));
        program = copy;
    }
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(program, {mode, gif, plugins});
    QVERIFY2(probe.waitForFinished(30000), qPrintable(probe.errorString()));
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), decoder);
}

// No GUI application is needed here, since images are read in the child.
QTEST_GUILESS_MAIN(TestPluginChoice)
#include "tst_pluginchoice.moc"
