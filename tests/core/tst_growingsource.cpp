// SPDX-License-Identifier: MIT
// The growing in-memory source: bytes appended in any slicing read back as
// they went in, across its blocks; a read past what has arrived says "not
// yet" until the end is known; the size limit holds its memory near it; and
// readers on other threads see only bytes that have arrived.

#include "engine/io/growingsource.h"

#include <QTest>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using quorvel::core::ByteSource;
using quorvel::core::GrowingSource;

namespace {

constexpr std::size_t kBlock = GrowingSource::kBlockBytes;

std::vector<std::byte> noise(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::byte> out(n);
    for (auto &b : out)
        b = std::byte(random() & 0xff);
    return out;
}

std::vector<std::byte> readBack(GrowingSource &source, std::uint64_t offset, std::size_t n)
{
    std::vector<std::byte> out(n);
    const std::int64_t got = source.readAt(offset, out);
    out.resize(got > 0 ? std::size_t(got) : 0);
    return out;
}

} // namespace

class TestGrowingSource : public QObject {
    Q_OBJECT

private slots:
    void readsBackWhatArrived_data();
    void readsBackWhatArrived();
    void endsOfARead_data();
    void endsOfARead();
    void limitHoldsMemoryNearIt();
    void readersOnOtherThreadsSeeOnlyArrivedBytes();
};

void TestGrowingSource::readsBackWhatArrived_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("1 byte") << 1;
    QTest::newRow("13 bytes") << 13;
    QTest::newRow("787 bytes") << 787;
    QTest::newRow("one block") << int(kBlock);
    QTest::newRow("a block and one byte") << int(kBlock + 1);
    QTest::newRow("everything at once") << int(3 * kBlock + 5);
}

void TestGrowingSource::readsBackWhatArrived()
{
    QFETCH(int, piece);
    const auto bytes = noise(3 * kBlock + 5, 1);
    GrowingSource source(1 << 20);
    for (std::size_t at = 0; at < bytes.size(); at += std::size_t(piece)) {
        const std::size_t n = std::min<std::size_t>(std::size_t(piece), bytes.size() - at);
        QCOMPARE(source.append(std::span(bytes).subspan(at, n)), GrowingSource::Appended::Yes);
        QCOMPARE(source.size(), at + n);
    }
    source.finish(GrowingSource::End::Complete);
    // Reads that start and end inside a block, across one and across several.
    for (const auto &[offset, n] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 10}, {kBlock - 3, 7}, {5, 2 * kBlock + 9}, {0, bytes.size()}}) {
        const auto got = readBack(source, offset, n);
        QVERIFY2(std::equal(got.begin(), got.end(), bytes.begin() + std::ptrdiff_t(offset))
                && got.size() == n,
            qPrintable(QStringLiteral("%1 bytes at %2").arg(n).arg(offset)));
    }
    // A read past the end gives what is there.
    QCOMPARE(readBack(source, bytes.size() - 4, 100).size(), std::size_t(4));
}

void TestGrowingSource::endsOfARead_data()
{
    QTest::addColumn<GrowingSource::End>("end");
    QTest::addColumn<qint64>("past");
    QTest::newRow("open: not yet") << GrowingSource::End::Open << qint64(ByteSource::kNotYet);
    QTest::newRow("complete: end of data") << GrowingSource::End::Complete << qint64(0);
    QTest::newRow("failed: read error") << GrowingSource::End::Failed << qint64(-1);
}

void TestGrowingSource::endsOfARead()
{
    QFETCH(GrowingSource::End, end);
    QFETCH(qint64, past);
    const auto bytes = noise(100, 2);
    GrowingSource source(1000);
    QCOMPARE(source.readAt(0, std::span<std::byte>()), qint64(ByteSource::kNotYet));
    source.append(bytes);
    source.finish(end);
    QCOMPARE(source.end(), end);
    std::vector<std::byte> out(50);
    // A read that begins before the end gives the bytes there, short.
    QCOMPARE(source.readAt(60, out), qint64(40));
    QCOMPARE(source.readAt(100, out), past);
    QCOMPARE(source.readAt(5000, out), past);
    // Once ended, it stays so and takes no more.
    source.finish(GrowingSource::End::Complete);
    source.append(bytes);
    QCOMPARE(source.end(), end == GrowingSource::End::Open ? GrowingSource::End::Complete : end);
    QCOMPARE(source.size(), std::uint64_t(100));
}

void TestGrowingSource::limitHoldsMemoryNearIt()
{
    // An endless writer in 4 KiB pieces, as a device is read.
    const std::uint64_t limit = 16 * kBlock + 100;
    GrowingSource source(limit);
    const auto piece = noise(4096, 3);
    GrowingSource::Appended result = GrowingSource::Appended::Yes;
    int pieces = 0;
    while (result == GrowingSource::Appended::Yes && pieces < 10000) {
        result = source.append(piece);
        ++pieces;
    }
    QCOMPARE(result, GrowingSource::Appended::TooLarge);
    QCOMPARE(source.end(), GrowingSource::End::Failed);
    QVERIFY(source.size() <= limit && source.size() + piece.size() > limit);
    QVERIFY2(source.memoryBytes() <= limit + kBlock + 4096,
        qPrintable(QStringLiteral("%1 bytes held").arg(source.memoryBytes())));
    // What arrived stays readable; past it the data failed.
    std::vector<std::byte> out(8);
    QCOMPARE(source.readAt(source.size() - 8, out), qint64(8));
    QCOMPARE(source.readAt(source.size(), out), qint64(-1));
}

void TestGrowingSource::readersOnOtherThreadsSeeOnlyArrivedBytes()
{
    const auto bytes = noise(40 * kBlock + 77, 4);
    GrowingSource source(bytes.size());
    std::atomic<bool> wrong{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            std::mt19937 random{unsigned(r)};
            std::vector<std::byte> out(3000);
            for (;;) {
                const bool ended = source.end() == GrowingSource::End::Complete;
                const std::uint64_t arrived = source.size();
                if (arrived > 0) {
                    const std::uint64_t offset = random() % arrived;
                    const std::int64_t got = source.readAt(offset, out);
                    if (got <= 0
                        || !std::equal(
                            out.begin(), out.begin() + got, bytes.begin() + std::ptrdiff_t(offset)))
                        wrong = true;
                }
                if (ended || wrong)
                    break;
            }
        });
    }
    for (std::size_t at = 0; at < bytes.size(); at += 1000)
        source.append(std::span(bytes).subspan(at, std::min<std::size_t>(1000, bytes.size() - at)));
    source.finish(GrowingSource::End::Complete);
    for (auto &t : readers)
        t.join();
    QVERIFY(!wrong);
}

QTEST_APPLESS_MAIN(TestGrowingSource)
#include "tst_growingsource.moc"
