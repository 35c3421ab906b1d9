// SPDX-License-Identifier: MIT
// How a movie shares its memory limit, from the engine's own plan.
#include "movie/memoryplan.h"

#include <QTest>

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

} // namespace

class TestMemoryPlan : public QObject {
    Q_OBJECT
private slots:
    void shares_data();
    void shares();
};

// A canvas of side x side; the engine holds the canvas, a "restore previous"
// copy of saved canvases, 1 MiB of buffers and the parallel decoder's bytes.
void TestMemoryPlan::shares_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<double>("limitCanvases"); // the limit: this many canvases
    QTest::addColumn<int>("limitMiB"); // and this many MiB
    QTest::addColumn<double>("saved"); // canvases the engine keeps for "restore previous"
    QTest::addColumn<int>("parallelMiB");
    QTest::addColumn<bool>("spare");
    QTest::addColumn<double>("keyFrameMiB"); // beside the canvases the spare says
    QTest::addColumn<bool>("collector");

    // 1024 x 1024: a canvas of 4 MiB.
    QTest::newRow("default limit") << 1024 << 0.0 << 512 << 0.0 << 0 << true << 64.0 << true;
    // Two canvases and 2 MiB: the spare fits beside the engine's share (the
    // estimate before, three canvases and 1 MiB, left no room for it).
    QTest::newRow("two canvases and 2 MiB") << 1024 << 2.0 << 2 << 0.0 << 0 << true << 1.0 << false;
    QTest::newRow("a canvas saved for restore previous")
        << 1024 << 2.0 << 2 << 1.0 << 0 << false << 1.0 << false;
    QTest::newRow("one canvas and 16 MiB")
        << 1024 << 1.0 << 16 << 0.0 << 0 << true << 11.0 << false;
    QTest::newRow("the parallel decoder's buffers count")
        << 1024 << 1.0 << 16 << 0.0 << 14 << false << 1.0 << false;
    // Room for key frames and for a collector's decoder and canvas beside them.
    QTest::newRow("a collector beside the key frames")
        << 1024 << 20.0 << 0 << 0.0 << 0 << true << 64.0 << true;
    // 2048 x 2048 (16 MiB): eight canvases of key frames, more than 64 MiB.
    QTest::newRow("large canvas, default limit")
        << 2048 << 0.0 << 512 << 0.0 << 0 << true << 128.0 << true;
    // Frames too small to composite ahead have no spare, whatever the room.
    QTest::newRow("small canvas") << 100 << 0.0 << 512 << 0.0 << 0 << false << 64.0 << true;
    QTest::newRow("engine over the limit") << 1024 << 1.0 << 0 << 0.0 << 0 << false << 0.0 << false;
}

void TestMemoryPlan::shares()
{
    QFETCH(int, side);
    QFETCH(double, limitCanvases);
    QFETCH(int, limitMiB);
    QFETCH(double, saved);
    QFETCH(int, parallelMiB);
    QFETCH(bool, spare);
    QFETCH(double, keyFrameMiB);
    QFETCH(bool, collector);

    MemoryPlan plan;
    plan.canvasPixels = std::uint64_t(side) * std::uint64_t(side);
    const double canvas = double(plan.canvasBytes());
    plan.engine.budget = std::uint64_t(limitCanvases * canvas) + std::uint64_t(limitMiB) * kMiB;
    plan.engine.decoder = std::uint64_t((1 + saved) * canvas) + kMiB;
    plan.engine.parallel = std::uint64_t(parallelMiB) * kMiB;
    QCOMPARE(plan.spareCanvas(), spare);
    const int canvases = spare ? 2 : 1;
    QCOMPARE(double(plan.keyFrameBytes(canvases)) / double(kMiB), keyFrameMiB);
    QCOMPARE(plan.collector(canvases), collector);
    // Every frame kept: all the limit leaves, and no collector beside it.
    QVERIFY(plan.keyFrameBytes(canvases, true) >= plan.keyFrameBytes(canvases));
    QVERIFY(!plan.collector(canvases, true));
}

QTEST_GUILESS_MAIN(TestMemoryPlan)
#include "tst_memoryplan.moc"
