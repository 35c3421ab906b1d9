// SPDX-License-Identifier: MIT
// The window on a screen with a given logical DPI and device pixel ratio (set
// through the offscreen platform's config file): the layout keeps its twips,
// and an animation covers exactly its own device pixels.
#include "examplecommand.h"
#include "frmmain.h"
#include "grabcheck.h"
#include "playerhost.h"
#include "showanimation.h"
#include "twips.h"
#include "windowscreen.h"
#include <quorvel/quorvel.h>
#include <quorvel/quorvelmanualclock.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cmath>

namespace {

QString fixture(const char *name)
{
    return QStringLiteral(QUORVEL_PLAYER_FIXTURES "/") + QString::fromLatin1(name);
}

} // namespace

class TestScaling : public QObject {
    Q_OBJECT

private slots:
    void twipsPerPixelFollowsScreen();
    void layoutKeepsTwips();
    void animationCoversItsDevicePixels_data();
    void animationCoversItsDevicePixels();
};

void TestScaling::twipsPerPixelFollowsScreen()
{
    FrmMain window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    WindowScreen screen(&window);
    const double dpi = window.screen()->logicalDotsPerInchX();
    const double ratio = window.devicePixelRatioF();
    qInfo("logical DPI %g, device pixel ratio %g", dpi, ratio);
    bool given = false;
    const double expected = qEnvironmentVariable("QUORVEL_EXPECT_RATIO").toDouble(&given);
    if (given)
        QCOMPARE(ratio, expected);
    QCOMPARE(double(screen.twipsPerPixelX().value_or(0)), double(float(1440.0 / (dpi * ratio))));
    QCOMPARE(double(screen.twipsPerPixelY().value_or(0)),
        double(float(1440.0 / (window.screen()->logicalDotsPerInchY() * ratio))));
}

void TestScaling::layoutKeepsTwips()
{
    FrmMain window;
    const double dpi = window.screen()->logicalDotsPerInchX();
    auto px = [&](double twips) { return int(std::ceil(twips * dpi / 1440 - 1e-6)); };
    auto pos = [&](double twips) { return int(std::lround(twips * dpi / 1440)); };
    QCOMPARE(window.size(), QSize(px(6855), px(5880)));
    QCOMPARE(window.cmdPlay()->geometry(), QRect(pos(120), pos(120), px(3255), px(375)));
    QCOMPARE(window.cmdLoad()->geometry(), QRect(pos(3480), pos(120), px(3255), px(375)));
    QCOMPARE(window.quorvel1()->geometry(), QRect(pos(120), pos(720), px(375), px(375)));
}

void TestScaling::animationCoversItsDevicePixels_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("41 x 27 noise") << fixture("coverage-41x27.gif");
    QTest::newRow("example") << commands::examplePath(QCoreApplication::applicationDirPath());
}

void TestScaling::animationCoversItsDevicePixels()
{
    QFETCH(QString, file);
    QuorvelManualClock clock; // outlives the window's player
    FrmMain window;
    Quorvel *player = window.quorvel1();
    player->setClock(&clock);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    WindowScreen screen(&window);
    PlayerHost host(player, &screen, QRectF(120, 720, 375, 375));
    commands::ShowAnimation(host, screen, [&] { return std::optional<QString>(file); });
    QVERIFY2(
        player->lastError() == Quorvel::LoadError::None, qPrintable(player->lastErrorString()));
    const qreal ratio = window.devicePixelRatioF();
    const QSize device = (QSizeF(player->size()) * ratio).toSize();
    QVERIFY2(device.width() >= player->pixelWidth() && device.height() >= player->pixelHeight(),
        qPrintable(
            QStringLiteral("player of %1 x %2 logical pixels at ratio %3 cannot hold %4 x %5")
                .arg(player->width())
                .arg(player->height())
                .arg(ratio)
                .arg(player->pixelWidth())
                .arg(player->pixelHeight())));
    const QString mismatch = compareWithFrameZero(window, *player, file);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

QTEST_MAIN(TestScaling)
#include "tst_scaling.moc"
