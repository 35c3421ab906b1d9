// SPDX-License-Identifier: MIT
// The process's budget for key frames: who gives memory back, and in what order.
#include "movie/processbudget.h"

#include <QTest>

#include <vector>

class TestProcessBudget : public QObject {
    Q_OBJECT
private slots:
    void evictsLeastRecentlyShownFirst_data();
    void evictsLeastRecentlyShownFirst();
    void leavingGivesBack();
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

QTEST_GUILESS_MAIN(TestProcessBudget)
#include "tst_processbudget.moc"
