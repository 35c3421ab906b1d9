// SPDX-License-Identifier: MIT
// Reading a device as it delivers into the engine's growing source: a
// QBuffer written in pieces while it is read, one that stalls, one deleted
// partway, a file (all there at once) and an endless device, which must
// fail at the size limit with its memory near it.

#include "movie/devicefeed.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

using quorvel::core::Error;
using quorvel::core::GrowingSource;

namespace {

constexpr int kWaitMs = 10000;

QByteArray pattern(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        out[i] = char((i * 7 + i / 251) & 0xff);
    return out;
}

QByteArray arrived(const DeviceFeed &feed)
{
    QByteArray out(qsizetype(feed.source()->size()), Qt::Uninitialized);
    const std::int64_t got = feed.source()->readAt(
        0, std::as_writable_bytes(std::span(out.data(), std::size_t(out.size()))));
    out.resize(qsizetype(std::max<std::int64_t>(got, 0)));
    return out;
}

// A sequential device that never ends: zeros, always available.
class EndlessDevice final : public QIODevice {
public:
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        return (qint64(1) << 20) + QIODevice::bytesAvailable();
    }
    qint64 delivered = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        std::memset(data, 0, std::size_t(maxSize));
        delivered += maxSize;
        return maxSize;
    }
    qint64 writeData(const char *, qint64) override { return -1; }
};

} // namespace

class TestDeviceFeed : public QObject {
    Q_OBJECT

private slots:
    void growingBuffer_data();
    void growingBuffer();
    void fileIsCompleteAtOnce();
    void endlessDeviceFailsAtTheLimit();
};

void TestDeviceFeed::growingBuffer_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("closed by the writer") << QStringLiteral("close");
    QTest::newRow("deleted by the writer") << QStringLiteral("delete");
    QTest::newRow("stalled") << QStringLiteral("stall");
}

void TestDeviceFeed::growingBuffer()
{
    QFETCH(QString, ending);
    const QByteArray bytes = pattern(300 * 1000);
    auto *buffer = new QBuffer(this);
    buffer->open(QIODevice::ReadWrite);
    buffer->write(bytes.left(1000));
    buffer->seek(0);
    DeviceFeed feed(buffer, 1 << 20, ending == QLatin1String("stall") ? 100 : 30000);
    QSignalSpy arrivals(&feed, &DeviceFeed::arrived);
    QSignalSpy ends(&feed, &DeviceFeed::ended);
    feed.start();
    QCOMPARE(feed.bytesReceived(), 1000);
    QVERIFY(!feed.isEnded());

    // The writer appends in pieces from the event loop, at the position the
    // feed's reads leave: the end.
    qsizetype written = 1000;
    QTimer writer;
    writer.setInterval(1);
    connect(&writer, &QTimer::timeout, this, [&] {
        if (written == bytes.size()) {
            writer.stop();
            if (ending == QLatin1String("close"))
                buffer->close();
            else if (ending == QLatin1String("delete"))
                delete buffer;
            return;
        }
        const qsizetype n = std::min<qsizetype>(37 * 1000 + 13, bytes.size() - written);
        buffer->write(bytes.mid(written, n));
        written += n;
    });
    writer.start();
    QTRY_VERIFY_WITH_TIMEOUT(feed.isEnded(), kWaitMs);
    if (ending != QLatin1String("delete"))
        delete buffer;
    QCOMPARE(ends.size(), 1);
    QVERIFY(arrivals.size() > 1);
    QCOMPARE(feed.source()->end(), GrowingSource::End::Failed);
    QVERIFY(feed.error() == Error::ReadFailed);
    QCOMPARE(arrived(feed), bytes);
}

void TestDeviceFeed::fileIsCompleteAtOnce()
{
    const QByteArray bytes = pattern(5 * 1000 * 1000 + 3);
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(bytes);
    file.seek(10);
    DeviceFeed feed(&file, 1 << 24, 30000);
    QSignalSpy ends(&feed, &DeviceFeed::ended);
    feed.start();
    // The first step takes what one turn may; the rest follows on the next.
    QTRY_VERIFY_WITH_TIMEOUT(feed.isEnded(), kWaitMs);
    QCOMPARE(ends.size(), 1);
    QCOMPARE(feed.source()->end(), GrowingSource::End::Complete);
    QCOMPARE(feed.bytesTotal(), bytes.size() - 10);
    QCOMPARE(arrived(feed), bytes.mid(10));
}

void TestDeviceFeed::endlessDeviceFailsAtTheLimit()
{
    constexpr std::uint64_t kLimit = 32 * 1024 * 1024 + 5;
    EndlessDevice device;
    device.open(QIODevice::ReadOnly);
    DeviceFeed feed(&device, kLimit, 30000);
    feed.start();
    QVERIFY2(!feed.isEnded(), "one turn of the event loop takes a bounded step");
    QTRY_VERIFY_WITH_TIMEOUT(feed.isEnded(), kWaitMs);
    QVERIFY2(feed.error() == Error::FileTooLarge, quorvel::core::toString(feed.error()).data());
    QVERIFY(feed.source()->size() <= kLimit);
    QVERIFY2(feed.source()->memoryBytes() <= kLimit + GrowingSource::kBlockBytes + 4096,
        qPrintable(QString::number(feed.source()->memoryBytes())));
    QVERIFY(std::uint64_t(device.delivered) <= kLimit + DeviceFeed::kPieceBytes);
}

QTEST_GUILESS_MAIN(TestDeviceFeed)
#include "tst_devicefeed.moc"
