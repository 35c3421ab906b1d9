// SPDX-License-Identifier: MIT
// The real Demo window: its layout, focus and centring, and both buttons
// end to end, the open-file one through Qt's real file dialog.
#include "applicationfolder.h"
#include "dlggif.h"
#include "examplecommand.h"
#include "frmmain.h"
#include "grabcheck.h"
#include "playerhost.h"
#include "showanimation.h"
#include "windowscreen.h"
#include <quorvel/quorvel.h>
#include <quorvel/quorvelmanualclock.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeySequence>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <functional>
#include <limits>

namespace {

QString fixture(const char *name)
{
    return QStringLiteral(QUORVEL_PLAYER_FIXTURES "/") + QString::fromLatin1(name);
}

QString examplePath()
{
    return commands::examplePath(QCoreApplication::applicationDirPath());
}

// How long a dialog step may take on a loaded machine (sanitizer builds run
// several times slower and the folder listing arrives from a thread).
constexpr int kDialogStepMs = 30000;

// Runs action from inside the dialog's modal loop once the dialog is up.
void whenShown(QFileDialog *dialog, std::function<void()> action,
    QDeadlineTimer deadline = QDeadlineTimer(kDialogStepMs))
{
    QTimer::singleShot(10, dialog, [=] {
        if (!dialog->isVisible() && !deadline.hasExpired())
            whenShown(dialog, action, deadline);
        else
            action();
    });
}

// Types a path into the dialog's file name field and accepts it.
void typeAndAccept(QFileDialog *dialog, const QString &path)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!edit) {
        dialog->reject();
        return;
    }
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, path);
    // The field ignores Return while its completion list is open, and the
    // list may open late, when the folder's listing arrives: close it before
    // each try. The Open button also waits for that listing on a busy machine.
    const QDeadlineTimer deadline(kDialogStepMs);
    while (dialog->isVisible() && !deadline.hasExpired()) {
        if (edit->completer() && edit->completer()->popup())
            edit->completer()->popup()->hide();
        if (edit->text() != path)
            edit->setText(path);
        QTest::keyClick(edit, Qt::Key_Return);
        if (dialog->isVisible())
            QTest::qWait(20);
    }
    if (dialog->isVisible())
        dialog->reject(); // never leave a test hanging on the dialog
}

QStringList listedFiles(QFileDialog *dialog, int atLeast)
{
    auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
    if (!list || !list->model())
        return {};
    QStringList names;
    const QDeadlineTimer deadline(kDialogStepMs);
    while (true) {
        const QModelIndex root = list->rootIndex();
        names.clear();
        for (int row = 0; row < list->model()->rowCount(root); ++row)
            names << list->model()->index(row, 0, root).data().toString();
        if (names.size() >= atLeast || deadline.hasExpired())
            break;
        QTest::qWait(10);
    }
    names.sort();
    return names;
}

struct Window {
    QuorvelManualClock clock; // frames stand still unless a test moves them; outlives the player
    FrmMain window;

    Window() { window.quorvel1()->setClock(&clock); }
    bool show()
    {
        window.show();
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window);
    }
    QFileDialog *dialog() const { return window.dlgGif()->dialog(); }
};

} // namespace

class TestFrmMain : public QObject {
    Q_OBJECT

private slots:
    void layout();
    void focusStartsOnCmdPlay();
    void centredOnAvailableArea();
    void cmdPlayShowsExampleFrameZero();
    void exampleMissingStillSizesAndPlays();
    void largeAnimationIsCutAtWindowEdge();
    void hostRefusesSizes_data();
    void hostRefusesSizes();
    void fixedSizeOffersNoMaximise();
    void dialogSettings();
    void dialogFirstShowsLongNamesWhole_data();
    void dialogFirstShowsLongNamesWhole();
    void dialogKeepsTheUsersSize();
    void openFileThroughRealDialog();
    void cancelLeavesPlayerAlone();
};

void TestFrmMain::layout()
{
    Window w;
    FrmMain &f = w.window;
    QCOMPARE(f.objectName(), QStringLiteral("frmMain"));
    QCOMPARE(f.windowTitle(), QStringLiteral("Demo"));
    QCOMPARE(f.size(), QSize(457, 392));
    QCOMPARE(f.minimumSize(), f.maximumSize());

    struct Control {
        QWidget *widget;
        const char *name;
        QRect rect;
    };
    const Control controls[] = {
        {f.cmdPlay(), "cmdPlay", {8, 8, 217, 25}},
        {f.cmdLoad(), "cmdLoad", {232, 8, 217, 25}},
        {f.quorvel1(), "Quorvel1", {8, 48, 25, 25}},
    };
    for (const Control &c : controls) {
        QCOMPARE(c.widget->objectName(), QString::fromLatin1(c.name));
        QVERIFY2(c.widget->geometry() == c.rect,
            qPrintable(QStringLiteral("%1: wanted %2,%3 %4x%5, seen %6,%7 %8x%9")
                           .arg(c.name)
                           .arg(c.rect.x())
                           .arg(c.rect.y())
                           .arg(c.rect.width())
                           .arg(c.rect.height())
                           .arg(c.widget->x())
                           .arg(c.widget->y())
                           .arg(c.widget->width())
                           .arg(c.widget->height())));
    }
    QCOMPARE(w.dialog()->objectName(), QStringLiteral("dlgGif"));

    const QPushButton *buttons[] = {f.cmdPlay(), f.cmdLoad()};
    QCOMPARE(buttons[0]->text(), QStringLiteral("Play the GIF Comes with this example"));
    QCOMPARE(buttons[1]->text(), QStringLiteral("Load a gif file and play ..."));
    for (const QPushButton *b : buttons) {
        QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->objectName()));
        QVERIFY2(QKeySequence::mnemonic(b->text()).isEmpty() && b->shortcut().isEmpty(),
            qPrintable(b->objectName() + " has an accelerator"));
    }
    QCOMPARE(f.cmdPlay()->nextInFocusChain(), f.cmdLoad());
    QCOMPARE(f.quorvel1()->focusPolicy(), Qt::NoFocus);
}

void TestFrmMain::focusStartsOnCmdPlay()
{
    Window w;
    QVERIFY(w.show());
    QTRY_COMPARE(QApplication::focusWidget(), w.window.cmdPlay());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.window.cmdLoad());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.window.cmdPlay());
}

void TestFrmMain::centredOnAvailableArea()
{
    Window w;
    QVERIFY(w.show());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint offset = w.window.geometry().center() - area.center();
    // The frame's title bar is not known before the window is shown.
    QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
        qPrintable(
            QStringLiteral("client area off centre by %1, %2").arg(offset.x()).arg(offset.y())));
}

// Clicking cmdPlay loads example.gif from beside the executable, sizes the
// player to its pixels and starts it; with the clock held, the window shows
// frame 0 over its own colour.
void TestFrmMain::cmdPlayShowsExampleFrameZero()
{
    QVERIFY2(QFile::exists(examplePath()), qPrintable(examplePath() + " is missing"));
    Window w;
    QVERIFY(w.show());
    Quorvel *player = w.window.quorvel1();
    QTest::mouseClick(w.window.cmdPlay(), Qt::LeftButton);
    QVERIFY2(
        player->lastError() == Quorvel::LoadError::None, qPrintable(player->lastErrorString()));
    QVERIFY(player->isPlaying());
    QVERIFY(player->preloadSwitch());
    QCOMPARE(player->currentFrame(), 0);
    QCOMPARE(player->geometry(), QRect(8, 48, 240, 180));
    const QString mismatch = compareWithFrameZero(w.window, *player, examplePath());
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // It plays, and a second click starts it over at the same size.
    w.clock.step(130);
    QCOMPARE(player->currentFrame(), 2);
    QTest::mouseClick(w.window.cmdPlay(), Qt::LeftButton);
    QCOMPARE(player->currentFrame(), 0);
    QCOMPARE(player->geometry(), QRect(8, 48, 240, 180));
    QVERIFY(player->isPlaying());
}

namespace {
class EmptyFolder final : public commands::ProgramFolder {
public:
    explicit EmptyFolder(QString path)
        : path_(std::move(path))
    {
    }
    std::optional<QString> path() const override { return path_; }

private:
    QString path_;
};
} // namespace

// With no example file the load fails alone: the player is sized to its
// 25 x 25 mark and Play runs.
void TestFrmMain::exampleMissingStillSizesAndPlays()
{
    Window w;
    QVERIFY(w.show());
    Quorvel *player = w.window.quorvel1();
    WindowScreen screen(&w.window);
    PlayerHost host(player, &screen, QRectF(120, 720, 375, 375));
    QVERIFY(host.setWidthTwips(4500));
    QTemporaryDir empty;
    commands::runExampleCommand(host, screen, EmptyFolder(empty.path()));
    QCOMPARE(player->lastError(), Quorvel::LoadError::FileNotFound);
    QCOMPARE(host.twipsRect(), QRectF(120, 720, 375, 375));
    QCOMPARE(player->geometry(), QRect(8, 48, 25, 25));
    QVERIFY(!player->isPlaying());
    QVERIFY(!player->toolTip().isEmpty());
}

// An animation larger than the client area runs past the window's edges and
// is cut there; the window keeps its size.
void TestFrmMain::largeAnimationIsCutAtWindowEdge()
{
    Window w;
    QVERIFY(w.show());
    Quorvel *player = w.window.quorvel1();
    WindowScreen screen(&w.window);
    PlayerHost host(player, &screen, QRectF(120, 720, 375, 375));
    commands::ShowAnimation(
        host, screen, [] { return std::optional<QString>(fixture("big-600x400.gif")); });
    QCOMPARE(player->geometry(), QRect(8, 48, 600, 400));
    QCOMPARE(w.window.size(), QSize(457, 392));
    const QImage shot = w.window.grab().toImage();
    QCOMPARE(shot.size(), QSize(457, 392));
    QCOMPARE(QColor(shot.pixel(456, 391)).name(), QStringLiteral("#008080"));
    QCOMPARE(QColor(shot.pixel(8, 48)).name(), QStringLiteral("#008080"));
    QCOMPARE(QColor(shot.pixel(7, 47)), w.window.palette().color(QPalette::Window));
}

void TestFrmMain::hostRefusesSizes_data()
{
    QTest::addColumn<float>("twips");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("pixels");
    QTest::newRow("zero") << 0.f << true << 0;
    QTest::newRow("4500") << 4500.f << true << 300;
    QTest::newRow("negative") << -15.f << false << 25;
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << false << 25;
    QTest::newRow("infinite") << std::numeric_limits<float>::infinity() << false << 25;
    QTest::newRow("beyond the largest widget") << 1e30f << false << 25;
}

void TestFrmMain::hostRefusesSizes()
{
    QFETCH(float, twips);
    QFETCH(bool, accepted);
    QFETCH(int, pixels);
    Window w;
    Quorvel *player = w.window.quorvel1();
    WindowScreen screen(&w.window);
    PlayerHost host(player, &screen, QRectF(120, 720, 375, 375));
    QCOMPARE(host.setWidthTwips(twips), accepted);
    QCOMPARE(host.setHeightTwips(twips), accepted);
    QCOMPARE(player->size(), QSize(pixels, pixels));
    QCOMPARE(player->pos(), QPoint(8, 48));
}

// The window cannot change size, so its title bar offers minimise and close
// but no maximise, also in the flags the window system gets.
void TestFrmMain::fixedSizeOffersNoMaximise()
{
    Window w;
    QVERIFY(w.show());
    QCOMPARE(w.window.minimumSize(), w.window.maximumSize());
    const Qt::WindowFlags flags[] = {w.window.windowFlags(), w.window.windowHandle()->flags()};
    for (const Qt::WindowFlags f : flags) {
        QVERIFY2(!(f & Qt::WindowMaximizeButtonHint), "offers a maximise button");
        QVERIFY(f & Qt::WindowTitleHint);
        QVERIFY(f & Qt::WindowMinimizeButtonHint);
        QVERIFY(f & Qt::WindowCloseButtonHint);
    }
}

void TestFrmMain::dialogSettings()
{
    Window w;
    QFileDialog *dialog = w.dialog();
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(dialog->parentWidget(), &w.window);
    QVERIFY(dialog->isModal());

    QVERIFY(w.window.dlgGif()->setFilter(QStringLiteral("Animated GIF Files(*.gif)|*.gif")));
    QCOMPARE(dialog->nameFilters(), QStringList{"Animated GIF Files(*.gif)"});
    QVERIFY(w.window.dlgGif()->setFilter(QStringLiteral("Pictures|*.png;*.jpg|All (*)|*")));
    QCOMPARE(dialog->nameFilters(), QStringList({"Pictures (*.png *.jpg)", "All (*)"}));
    QVERIFY(!w.window.dlgGif()->setFilter(QString()));
}

void TestFrmMain::dialogFirstShowsLongNamesWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("lower case") << QStringLiteral("holiday-2023-08-14-beach-sunset-loop.gif");
    QTest::newRow("mixed case") << QStringLiteral("IMG_20240318_142207_Holiday_Beach_v2.gif");
    QTest::newRow("spaces") << QStringLiteral("Screen Recording 2024-03-18 at 14.22.gif");
}

// The first time it opens, the dialog's details view shows a file name of 40
// characters whole, and its size, type and date too, inside the view.
void TestFrmMain::dialogFirstShowsLongNamesWhole()
{
    QFETCH(QString, name);
    QCOMPARE(name.size(), DlgGif::kWholeNameChars);
    QTemporaryDir dir;
    QVERIFY(QFile::copy(fixture("single.gif"), dir.filePath(name)));
    // Qt keeps the column widths of its dialog between runs: start from none.
    QSettings(QSettings::UserScope, QStringLiteral("QtProject"))
        .remove(QStringLiteral("FileDialog"));
    Window w;
    QVERIFY(w.show());
    QFileDialog *dialog = w.dialog();
    dialog->setDirectory(dir.path());

    QStringList cut;
    whenShown(dialog, [&] {
        auto *details = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        if (dialog->viewMode() != QFileDialog::Detail || !details
            || listedFiles(dialog, 1).isEmpty()) {
            cut << QStringLiteral("no details view listing the file");
            dialog->reject();
            return;
        }
        const QModelIndex root = details->rootIndex();
        for (int column = 0; column < details->header()->count(); ++column) {
            if (details->header()->isSectionHidden(column))
                continue;
            const QModelIndex index = details->model()->index(0, column, root);
            QStyleOptionViewItem option;
            option.initFrom(details);
            const int needed
                = details->itemDelegateForIndex(index)->sizeHint(option, index).width();
            const QRect rect = details->visualRect(index);
            if (rect.width() < needed || rect.right() >= details->viewport()->width())
                cut << QStringLiteral("'%1' needs %2 px, has %3 px from %4 in a view of %5 px")
                           .arg(index.data().toString())
                           .arg(needed)
                           .arg(rect.width())
                           .arg(rect.left())
                           .arg(details->viewport()->width());
        }
        dialog->reject();
    });
    QTest::mouseClick(w.window.cmdLoad(), Qt::LeftButton);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
}

// Once the user has given the dialog a size and column widths, it opens with
// them again.
void TestFrmMain::dialogKeepsTheUsersSize()
{
    Window w;
    QVERIFY(w.show());
    QFileDialog *dialog = w.dialog();
    auto *details = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    QVERIFY(details);
    const QSize users(520, 380);
    constexpr int usersNameWidth = 150;
    whenShown(dialog, [&] {
        dialog->resize(users);
        details->header()->resizeSection(0, usersNameWidth);
        dialog->reject();
    });
    QTest::mouseClick(w.window.cmdLoad(), Qt::LeftButton);

    QSize seen;
    int seenNameWidth = 0;
    whenShown(dialog, [&] {
        seen = dialog->size();
        seenNameWidth = details->header()->sectionSize(0);
        dialog->reject();
    });
    QTest::mouseClick(w.window.cmdLoad(), Qt::LeftButton);
    QCOMPARE(seen, users);
    QCOMPARE(seenNameWidth, usersNameWidth);
}

// Two files picked in a row through Qt's own dialog: the filter box shows
// the description exactly, the list holds *.gif in any case and nothing
// else, and each pick is shown at its own size.
void TestFrmMain::openFileThroughRealDialog()
{
    QTemporaryDir dir;
    QVERIFY(QFile::copy(fixture("three-forever.gif"), dir.filePath("a.gif")));
    QVERIFY(QFile::copy(fixture("coverage-41x27.gif"), dir.filePath("B.GIF")));
    QVERIFY(QFile::copy(fixture("single.gif"), dir.filePath("c.png")));

    Window w;
    QVERIFY(w.show());
    Quorvel *player = w.window.quorvel1();
    QFileDialog *dialog = w.dialog();
    dialog->setDirectory(dir.path());

    QStringList filters, listed;
    QString comboText;
    whenShown(dialog, [&] {
        filters = dialog->nameFilters();
        if (auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
            comboText = combo->currentText();
        listed = listedFiles(dialog, 2);
        typeAndAccept(dialog, dir.filePath("a.gif"));
    });
    QTest::mouseClick(w.window.cmdLoad(), Qt::LeftButton);
    QCOMPARE(filters, QStringList{"Animated GIF Files(*.gif)"});
    QCOMPARE(comboText, QStringLiteral("Animated GIF Files(*.gif)"));
    QCOMPARE(listed, QStringList({"B.GIF", "a.gif"}));
    QVERIFY2(
        player->lastError() == Quorvel::LoadError::None, qPrintable(player->lastErrorString()));
    QCOMPARE(player->geometry(), QRect(8, 48, 8, 8));
    QVERIFY(player->isPlaying());

    whenShown(dialog, [&] { typeAndAccept(dialog, dir.filePath("B.GIF")); });
    QTest::mouseClick(w.window.cmdLoad(), Qt::LeftButton);
    QCOMPARE(player->geometry(), QRect(8, 48, 41, 27));
    const QString mismatch = compareWithFrameZero(w.window, *player, dir.filePath("B.GIF"));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // The dialog kept its folder.
    QCOMPARE(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
}

// A cancel gives no name, although the dialog still remembers the last pick:
// nothing is loaded again and the player keeps its content, size and state.
void TestFrmMain::cancelLeavesPlayerAlone()
{
    QTemporaryDir dir;
    QVERIFY(QFile::copy(fixture("timing-forever.gif"), dir.filePath("t.gif")));
    Window w;
    QVERIFY(w.show());
    Quorvel *player = w.window.quorvel1();
    QFileDialog *dialog = w.dialog();

    // Cancel on first use: the player stays as it started.
    whenShown(dialog, [&] { dialog->reject(); });
    QTest::mouseClick(w.window.cmdLoad(), Qt::LeftButton);
    QCOMPARE(player->geometry(), QRect(8, 48, 25, 25));
    QCOMPARE(player->currentFrame(), -1);

    whenShown(dialog, [&] { typeAndAccept(dialog, dir.filePath("t.gif")); });
    QTest::mouseClick(w.window.cmdLoad(), Qt::LeftButton);
    QCOMPARE(player->currentFrame(), 0);
    QCOMPARE(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
    w.clock.step(150);
    QCOMPARE(player->currentFrame(), 1);
    const int schedules = w.clock.scheduleCount();

    whenShown(dialog, [&] { dialog->reject(); });
    QTest::mouseClick(w.window.cmdLoad(), Qt::LeftButton);
    QCOMPARE(w.window.dlgGif()->fileName().value_or("?"), QString());
    QVERIFY2(!dialog->selectedFiles().isEmpty(), "Qt's dialog remembers the earlier pick");
    QCOMPARE(player->currentFrame(), 1);
    QVERIFY(player->isPlaying());
    QCOMPARE(player->geometry(), QRect(8, 48, 8, 8));
    QCOMPARE(w.clock.scheduleCount(), schedules);
}

QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"
