// SPDX-License-Identifier: MIT
// Twips to logical pixels: positions to the nearest pixel, sizes up, and the
// sizes a widget cannot take refused.
#include "twips.h"

#include <QTest>
#include <QWidget>

#include <limits>

class TestTwips : public QObject {
    Q_OBJECT

private slots:
    void sizes_data();
    void sizes();
    void positions_data();
    void positions();
};

void TestTwips::sizes_data()
{
    QTest::addColumn<double>("twips");
    QTest::addColumn<double>("dpi");
    QTest::addColumn<int>("wanted"); // -1: refused

    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("375 at 96") << 375.0 << 96.0 << 25;
    QTest::newRow("6855 at 96") << 6855.0 << 96.0 << 457;
    QTest::newRow("zero") << 0.0 << 96.0 << 0;
    QTest::newRow("negative") << -15.0 << 96.0 << -1;
    QTest::newRow("tiny negative") << -1e-9 << 96.0 << -1;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 96.0 << -1;
    QTest::newRow("infinite") << inf << 96.0 << -1;
    QTest::newRow("a part of a pixel rounds up") << 16.0 << 96.0 << 2;
    // 300 device pixels at ratio 1.75 are 171.43 logical: 172 covers them.
    QTest::newRow("300 px at ratio 1.75")
        << double(float(double(float(1440.0 / (96 * 1.75))) * 300)) << 96.0 << 172;
    QTest::newRow("float error stays on the pixel")
        << double(float(double(float(1440.0 / (96 * 1.25))) * 300)) << 96.0 << 240;
    QTest::newRow("largest widget size") << double(QWIDGETSIZE_MAX) * 15 << 96.0 << QWIDGETSIZE_MAX;
    QTest::newRow("above largest widget size") << (double(QWIDGETSIZE_MAX) + 1) * 15 << 96.0 << -1;
    QTest::newRow("huge") << 1e30 << 96.0 << -1;
    QTest::newRow("at 120 dpi") << 1440.0 << 120.0 << 120;
}

void TestTwips::sizes()
{
    QFETCH(double, twips);
    QFETCH(double, dpi);
    QFETCH(int, wanted);
    const std::optional<int> seen = twips::toLogicalSize(twips, dpi);
    QVERIFY2(seen.value_or(-1) == wanted,
        qPrintable(QStringLiteral("%1 twips at %2 dpi: wanted %3, seen %4")
                       .arg(twips, 0, 'g', 12)
                       .arg(dpi)
                       .arg(wanted)
                       .arg(seen.value_or(-1))));
}

void TestTwips::positions_data()
{
    QTest::addColumn<double>("twips");
    QTest::addColumn<double>("dpi");
    QTest::addColumn<int>("wanted");
    QTest::newRow("120 at 96") << 120.0 << 96.0 << 8;
    QTest::newRow("3480 at 96") << 3480.0 << 96.0 << 232;
    QTest::newRow("half a pixel rounds up") << 22.5 << 96.0 << 2;
    QTest::newRow("less than half rounds down") << 22.0 << 96.0 << 1;
    QTest::newRow("120 at 144") << 120.0 << 144.0 << 12;
}

void TestTwips::positions()
{
    QFETCH(double, twips);
    QFETCH(double, dpi);
    QFETCH(int, wanted);
    QCOMPARE(twips::toLogicalPosition(twips, dpi), wanted);
}

QTEST_GUILESS_MAIN(TestTwips)
#include "tst_twips.moc"
