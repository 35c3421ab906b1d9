// SPDX-License-Identifier: MIT
// One timer for every real clock of a thread: the queue of deadlines on
// stepped time, then the clocks on the thread's real timer.
#include "movie/timerclock.h"

#include <QTest>

#include <memory>
#include <vector>

namespace {

constexpr qint64 kMs = 1'000'000;

} // namespace

class TestThreadTimer : public QObject {
    Q_OBJECT
private slots:
    void dueTogether_data();
    void dueTogether();
    void gridJoinsOnlyNearDeadlines_data();
    void gridJoinsOnlyNearDeadlines();
    void callbacksChangeTheQueue();
    void clocksShareOneWake();
};

// Deadlines of several clocks (ms): which fire at each wake, at the earliest
// pending deadline.
void TestThreadTimer::dueTogether_data()
{
    QTest::addColumn<QList<int>>("deadlinesMs");
    QTest::addColumn<QList<int>>("firedPerWake");
    QTest::newRow("one deadline") << QList<int>{40} << QList<int>{1};
    QTest::newRow("equal deadlines, one wake") << QList<int>{40, 40, 40} << QList<int>{3};
    QTest::newRow("within a millisecond") << QList<int>{40, 41, 40} << QList<int>{3};
    QTest::newRow("distinct deadlines") << QList<int>{40, 60, 42, 60} << QList<int>{1, 1, 2};
}

void TestThreadTimer::dueTogether()
{
    QFETCH(QList<int>, deadlinesMs);
    QFETCH(QList<int>, firedPerWake);
    DeadlineQueue queue;
    std::vector<std::unique_ptr<DeadlineQueue::Entry>> entries;
    QList<int> firedAt;
    for (int ms : deadlinesMs) {
        entries.push_back(std::make_unique<DeadlineQueue::Entry>());
        queue.add(*entries.back(), ms * kMs, [&firedAt, ms] { firedAt << ms; });
    }
    QList<int> counts;
    while (!queue.empty()) {
        const qint64 wake = queue.nextNs();
        QCOMPARE(queue.fireDue(wake - 1), 0);
        counts << queue.fireDue(wake);
    }
    QCOMPARE(counts, firedPerWake);
    QCOMPARE(firedAt.size(), deadlinesMs.size());
    QVERIFY(std::is_sorted(firedAt.begin(), firedAt.end()));
}

// A clock starting with a deadline at startMs joins another clock's pending
// deadline at 100 ms when it lies at most 10 ms before its own.
void TestThreadTimer::gridJoinsOnlyNearDeadlines_data()
{
    QTest::addColumn<int>("startMs");
    QTest::addColumn<int>("offsetMs");
    QTest::newRow("same deadline") << 100 << 0;
    QTest::newRow("4 ms later") << 104 << -4;
    QTest::newRow("10 ms later") << 110 << -10;
    QTest::newRow("11 ms later") << 111 << 0;
    QTest::newRow("earlier") << 96 << 0;
}

void TestThreadTimer::gridJoinsOnlyNearDeadlines()
{
    QFETCH(int, startMs);
    QFETCH(int, offsetMs);
    DeadlineQueue queue;
    DeadlineQueue::Entry running, starting;
    queue.add(running, 100 * kMs, [] {});
    QCOMPARE(queue.gridOffsetNs(starting, startMs * kMs), offsetMs * kMs);
    // A clock is never offset by its own deadline.
    QCOMPARE(queue.gridOffsetNs(running, 105 * kMs), qint64(0));
}

// A callback may cancel or destroy a clock due on the same wake, and one it
// queues (even overdue) waits for the next wake.
void TestThreadTimer::callbacksChangeTheQueue()
{
    DeadlineQueue queue;
    DeadlineQueue::Entry first, third;
    auto second = std::make_unique<DeadlineQueue::Entry>();
    int thirdFired = 0;
    queue.add(first, 10 * kMs, [&] {
        // As ~TimerClock does: out of the queue, then gone.
        queue.remove(*second);
        second.reset();
        queue.remove(third);
        queue.add(first, 0, [] {});
    });
    queue.add(*second, 10 * kMs, [] { QFAIL("a destroyed clock fired"); });
    queue.add(third, 10 * kMs, [&] { ++thirdFired; });
    QCOMPARE(queue.fireDue(10 * kMs), 1);
    QCOMPARE(thirdFired, 0);
    QVERIFY(first.queued);
    QCOMPARE(queue.nextNs(), qint64(0));
    QCOMPARE(queue.fireDue(10 * kMs), 1);
    QVERIFY(queue.empty());
}

// Real clocks of one thread: overdue deadlines of three clocks fire on one
// wake of the thread's timer, and a cancelled clock does not fire.
void TestThreadTimer::clocksShareOneWake()
{
    TimerClock a, b, c, cancelled;
    const std::uint64_t before = ThreadTimer::wakeUps();
    int fired = 0;
    const qint64 now = a.nowNs();
    for (TimerClock *clock : {&a, &b, &c})
        clock->schedule(now - kMs, [&fired] { ++fired; });
    cancelled.schedule(now - kMs, [] { QFAIL("a cancelled clock fired"); });
    cancelled.cancel();
    QVERIFY(a.isScheduled() && !cancelled.isScheduled());
    QTRY_COMPARE_WITH_TIMEOUT(fired, 3, 5000);
    QCOMPARE(ThreadTimer::wakeUps() - before, std::uint64_t(1));
    QVERIFY(!a.isScheduled());
}

QTEST_GUILESS_MAIN(TestThreadTimer)
#include "tst_threadtimer.moc"
