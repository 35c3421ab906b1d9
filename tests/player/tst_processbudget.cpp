// SPDX-License-Identifier: MIT
// The process's budget for key frames, spare canvases and shared movies: who
// gives memory back, and in what order.
#include "movie/processbudget.h"

#include <QTest>

#include <vector>

class TestProcessBudget : public QObject {
    Q_OBJECT
private slots:
    void evictsLeastRecentlyShownFirst_data();
    void evictsLeastRecentlyShownFirst();
    void leavingGivesBack();
    void heldIsCountedNeverAsked_data();
    void heldIsCountedNeverAsked();
};

// Users 0 to 2 hold 40 bytes each of a 100-byte budget after showing frames
// in shownOrder (user 2 joins last, beyond the budget: it never gives back
// its own); then user 2 grows to grow bytes.
void TestProcessBudget::evictsLeastRecentlyShownFirst_data()
{
    QTest::addColumn<QList<int>>("shownOrder");
    QTest::addColumn<int>("grow");
    QTest::addColumn<QList<int>>("evicted");
    QTest::newRow("fits") << QList<int>{0, 1} << 20 << QList<int>{};
    QTest::newRow("one over, 0 shown first") << QList<int>{0, 1} << 40 << QList<int>{0};
    QTest::newRow("one over, 1 shown first") << QList<int>{1, 0} << 40 << QList<int>{1};
    QTest::newRow("both over") << QList<int>{1, 0} << 90 << QList<int>{1, 0};
    QTest::newRow("more than the budget alone") << QList<int>{0, 1} << 500 << QList<int>{0, 1};
}

void TestProcessBudget::evictsLeastRecentlyShownFirst()
{
    QFETCH(QList<int>, shownOrder);
    QFETCH(int, grow);
    QFETCH(QList<int>, evicted);
    ProcessBudget budget(100);
    QList<int> order;
    std::vector<ProcessBudget::Id> ids;
    for (int user = 0; user < 3; ++user) {
        ids.push_back(budget.join([&, user] {
            order << user;
            budget.charge(ids[std::size_t(user)], 0);
        }));
    }
    for (int user : shownOrder)
        budget.touch(ids[std::size_t(user)]);
    budget.touch(ids[2]);
    budget.charge(ids[0], 40);
    budget.charge(ids[1], 40);
    QCOMPARE(budget.totalBytes(), std::uint64_t(80));
    budget.charge(ids[2], std::uint64_t(grow));
    QCOMPARE(order, evicted);
    std::uint64_t left = std::uint64_t(grow);
    for (int user : {0, 1})
        left += evicted.contains(user) ? 0 : 40;
    QCOMPARE(budget.totalBytes(), left);
}

void TestProcessBudget::leavingGivesBack()
{
    ProcessBudget budget(100);
    int evictions = 0;
    const ProcessBudget::Id first = budget.join([&] { ++evictions; });
    const ProcessBudget::Id second = budget.join([&] { ++evictions; });
    budget.charge(first, 60);
    budget.leave(first);
    QCOMPARE(budget.totalBytes(), std::uint64_t(0));
    budget.charge(second, 90);
    QCOMPARE(evictions, 0);
    // A user that does not give back is asked once, and the charge ends.
    const ProcessBudget::Id third = budget.join([&] { ++evictions; });
    budget.charge(third, 50);
    QCOMPARE(evictions, 1);
}

// A shared movie's canvas and decoder count in the total but cannot be given
// back; what it keeps to save time (key frames, a spare canvas) can. User 0
// shows a frame first, then user 1 charges its bytes on a 100-byte budget.
void TestProcessBudget::heldIsCountedNeverAsked_data()
{
    QTest::addColumn<int>("held"); // user 0's, which it cannot give back
    QTest::addColumn<int>("kept"); // user 0's, which it can
    QTest::addColumn<int>("charged"); // user 1's
    QTest::addColumn<bool>("asked"); // user 0 asked to give back
    QTest::addColumn<int>("total");
    QTest::newRow("fits") << 30 << 20 << 40 << false << 90;
    QTest::newRow("over, the kept part goes") << 50 << 30 << 40 << true << 90;
    QTest::newRow("over, nothing to give") << 80 << 0 << 40 << false << 120;
    QTest::newRow("over even after giving") << 70 << 20 << 60 << true << 130;
}

void TestProcessBudget::heldIsCountedNeverAsked()
{
    QFETCH(int, held);
    QFETCH(int, kept);
    QFETCH(int, charged);
    QFETCH(bool, asked);
    QFETCH(int, total);
    ProcessBudget budget(100);
    bool wasAsked = false;
    ProcessBudget::Id shared = 0;
    shared = budget.join([&] {
        wasAsked = true;
        budget.charge(shared, 0, std::uint64_t(held));
    });
    const ProcessBudget::Id other = budget.join({});
    budget.charge(shared, std::uint64_t(kept), std::uint64_t(held));
    QCOMPARE(budget.fits(std::uint64_t(100 - held - kept)), true);
    QCOMPARE(budget.fits(std::uint64_t(101 - held - kept)), false);
    budget.touch(other);
    budget.charge(other, std::uint64_t(charged));
    QCOMPARE(wasAsked, asked);
    QCOMPARE(budget.totalBytes(), std::uint64_t(total));
    budget.leave(shared);
    QCOMPARE(budget.totalBytes(), std::uint64_t(charged));
}

QTEST_GUILESS_MAIN(TestProcessBudget)
#include "tst_processbudget.moc"
