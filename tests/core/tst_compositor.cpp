// SPDX-License-Identifier: MIT
// The compositor's row writer against a plain per-pixel loop: runs that start
// and end anywhere within its groups of 16, indices beyond the colour table,
// and transparent pixels that keep what was under them; every row writer
// the CPU runs (scalar, SSE2, AVX2), with and without streaming stores, onto
// rows that start at every alignment.

#include "engine/compositing/compositor.h"

#include <QTest>

#include <cstring>
#include <random>
#include <vector>

using quorvel::core::Compositor;
using quorvel::core::PixelOrder;
using quorvel::core::RowWriterPath;

namespace {

constexpr unsigned kTableEntries = 200; // indices 200 to 255 are beyond the table
constexpr std::uint32_t kUnder = 0x5A5A5A5A; // what the canvas holds before the row

// Index i of a row of the given kind.
std::uint8_t indexAt(const QString &kind, std::size_t i, std::mt19937 &rng)
{
    if (kind == QLatin1String("random"))
        return std::uint8_t(rng());
    if (kind == QLatin1String("one index"))
        return 7;
    if (kind == QLatin1String("two alternating")) // equal halves, yet no run
        return i % 2 ? 7 : 9;
    if (kind == QLatin1String("runs of 16 but the last"))
        return i % 16 == 15 ? 9 : 7;
    if (kind == QLatin1String("runs beyond the table"))
        return std::uint8_t(250 + (i / 16) % 2);
    // "runs of N": lengths that start and end at every offset within 16
    const auto length = std::size_t(kind.section(QLatin1Char(' '), 2).toUInt());
    return std::uint8_t((i / length) % 3 * 7);
}

std::uint32_t pixelOf(const std::uint8_t *rgb, std::uint8_t index)
{
    const std::uint8_t bytes[4] = {
        index < kTableEntries ? rgb[3 * index] : std::uint8_t(0),
        index < kTableEntries ? rgb[3 * index + 1] : std::uint8_t(0),
        index < kTableEntries ? rgb[3 * index + 2] : std::uint8_t(0),
        0xFF,
    };
    std::uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

} // namespace

class TestCompositor : public QObject {
    Q_OBJECT

private slots:
    void writeRow_data();
    void writeRow();
    void smallerTableAfterLarger();
};

void TestCompositor::writeRow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("transparentIndex");
    const QStringList kinds = {QStringLiteral("random"), QStringLiteral("one index"),
        QStringLiteral("two alternating"), QStringLiteral("runs of 16 but the last"),
        QStringLiteral("runs beyond the table"), QStringLiteral("runs of 16"),
        QStringLiteral("runs of 17"), QStringLiteral("runs of 5"), QStringLiteral("runs of 40")};
    for (const QString &kind : kinds) {
        for (int width : {1, 7, 15, 16, 17, 33, 100}) {
            for (int transparent : {-1, 0, 7, 250}) {
                QTest::addRow("%s, width %d, transparent %d", qPrintable(kind), width, transparent)
                    << kind << width << transparent;
            }
        }
    }
}

void TestCompositor::writeRow()
{
    QFETCH(QString, kind);
    QFETCH(int, width);
    QFETCH(int, transparentIndex);
    std::uint8_t rgb[3 * kTableEntries];
    for (unsigned i = 0; i < sizeof rgb; ++i)
        rgb[i] = std::uint8_t(i * 37 + 11);
    std::mt19937 rng(1);
    // Readable beyond the row, as the decoder's row buffer is.
    std::vector<std::uint8_t> indices(std::size_t(width) + 16, 3);
    for (int i = 0; i < width; ++i)
        indices[std::size_t(i)] = indexAt(kind, std::size_t(i), rng);

    for (const RowWriterPath path :
        {RowWriterPath::Scalar, RowWriterPath::Sse2, RowWriterPath::Avx2}) {
        for (const bool streaming : {false, true}) {
            for (const std::size_t offset : {0, 1, 3, 7}) {
                Compositor compositor;
                compositor.setRowWriter(path, streaming);
                compositor.setPalette(rgb, kTableEntries, PixelOrder::RGBA);
                compositor.setTransparentIndex(transparentIndex);
                std::vector<std::uint32_t> canvas(std::size_t(width) + 1 + offset, kUnder);
                compositor.writeRow(reinterpret_cast<std::byte *>(canvas.data() + offset),
                    indices.data(), std::size_t(width));
                for (int x = 0; x <= width; ++x) {
                    const std::uint8_t index = indices[std::size_t(x)];
                    const std::uint32_t wanted
                        = x == width || index == transparentIndex ? kUnder : pixelOf(rgb, index);
                    const std::uint32_t seen = canvas[offset + std::size_t(x)];
                    QVERIFY2(seen == wanted,
                        qPrintable(QStringLiteral(
                            "path %1, streaming %2, offset %3, pixel %4 (index %5): wanted %6, "
                            "seen %7")
                                       .arg(int(path))
                                       .arg(streaming)
                                       .arg(offset)
                                       .arg(x)
                                       .arg(index)
                                       .arg(wanted, 8, 16, QLatin1Char('0'))
                                       .arg(seen, 8, 16, QLatin1Char('0'))));
                }
                for (std::size_t x = 0; x < offset; ++x)
                    QCOMPARE(canvas[x], kUnder);
            }
        }
    }
}

// Entries beyond a table are black whatever the tables before it held, the
// entry a cleared first frame made transparent included.
void TestCompositor::smallerTableAfterLarger()
{
    std::uint8_t large[3 * 256];
    for (unsigned i = 0; i < sizeof large; ++i)
        large[i] = std::uint8_t(i * 13 + 5);
    std::uint8_t small[3 * 10];
    for (unsigned i = 0; i < sizeof small; ++i)
        small[i] = std::uint8_t(i * 7 + 1);
    std::uint8_t indices[256];
    for (unsigned i = 0; i < 256; ++i)
        indices[i] = std::uint8_t(i);
    Compositor compositor;
    compositor.setPalette(large, 256, PixelOrder::RGBA);
    compositor.setPalette(small, 10, PixelOrder::RGBA);
    compositor.setTransparentIndex(200, Compositor::Transparency::WriteCleared);
    compositor.setPalette(small, 10, PixelOrder::BGRA);
    compositor.setTransparentIndex(-1);
    std::vector<std::uint32_t> canvas(256, kUnder);
    compositor.writeRow(reinterpret_cast<std::byte *>(canvas.data()), indices, 256);
    for (unsigned i = 0; i < 256; ++i) {
        const std::uint8_t bytes[4] = {i < 10 ? small[3 * i + 2] : std::uint8_t(0),
            i < 10 ? small[3 * i + 1] : std::uint8_t(0), i < 10 ? small[3 * i] : std::uint8_t(0),
            0xFF};
        std::uint32_t wanted;
        std::memcpy(&wanted, bytes, 4);
        QCOMPARE(canvas[i], wanted);
    }
}

QTEST_GUILESS_MAIN(TestCompositor)
#include "tst_compositor.moc"
