// SPDX-License-Identifier: MIT
// The LZW decoder alone: round trips through a small compressor written here,
// fed in every input and output slicing, plus the codes it must refuse; and
// the stream cut into pieces at guessed clear codes, which must read back as
// the stream decoded in one go.

#include "engine/lzw/lzwdecoder.h"
#include "engine/parallel/lzwsplit.h"
#include "gifbuilder.h"

#include <QTest>

#include <random>
#include <unordered_map>
#include <vector>

using quorvel::core::DataStatus;
using quorvel::core::LzwDecoder;
using quorvel::core::LzwSplit;
using quorvel::test::LzwWriter;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A plain GIF-style LZW compressor (dictionary of prefix + byte). With
// clearWhenFull false it keeps coding with the full table, as some encoders do.
QByteArray compress(const Bytes &in, int minCodeSize, bool clearWhenFull)
{
    LzwWriter out(minCodeSize);
    const unsigned clear = 1u << minCodeSize;
    std::unordered_map<std::uint32_t, unsigned> dict;
    unsigned next = clear + 2;
    out.code(clear);
    int prefix = -1;
    for (std::uint8_t b : in) {
        if (prefix < 0) {
            prefix = b;
            continue;
        }
        const std::uint32_t key = (std::uint32_t(prefix) << 8) | b;
        const auto found = dict.find(key);
        if (found != dict.end()) {
            prefix = int(found->second);
            continue;
        }
        out.code(unsigned(prefix));
        if (next < 4096) {
            dict.emplace(key, next++);
        } else if (clearWhenFull) {
            out.code(clear);
            dict.clear();
            next = clear + 2;
        }
        prefix = b;
    }
    if (prefix >= 0)
        out.code(unsigned(prefix));
    out.code(clear + 1);
    return out.finish();
}

Bytes pattern(const QString &kind, std::size_t size, int minCodeSize)
{
    Bytes b(size);
    const unsigned colours = 1u << minCodeSize;
    std::mt19937 rng(42);
    for (std::size_t i = 0; i < size; ++i) {
        if (kind == QLatin1String("random"))
            b[i] = std::uint8_t(rng() % colours);
        else if (kind == QLatin1String("runs"))
            b[i] = std::uint8_t((i / 37) % colours);
        else if (kind == QLatin1String("one colour"))
            b[i] = std::uint8_t(colours - 1);
        else // stripes that repeat with a long period: long table strings
            b[i] = std::uint8_t((i % 1000) * 7 / 1000 % colours);
    }
    return b;
}

struct Result {
    Bytes out;
    LzwDecoder::Status status = LzwDecoder::Status::NeedInput;
};

// Feeds the compressed data inPiece bytes at a time (keeping unread bits) and
// asks for at most outPiece bytes per call.
Result decode(const QByteArray &data, int minCodeSize, std::size_t inPiece, std::size_t outPiece,
    std::size_t want)
{
    auto lzw = std::make_unique<LzwDecoder>();
    lzw->start(unsigned(minCodeSize));
    Result r;
    std::vector<std::uint8_t> in;
    std::size_t fed = 0, bitPos = 0;
    std::vector<std::uint8_t> out(outPiece + LzwDecoder::kOutputSlack);
    for (int guard = 0; guard < 10000000; ++guard) {
        std::size_t produced = 0;
        const std::size_t stop = std::min(outPiece, want - std::min(want, r.out.size()));
        in.resize(in.size() + LzwDecoder::kInputPadding); // readable padding
        r.status = lzw->decode(
            in.data(), in.size() - LzwDecoder::kInputPadding, &bitPos, out.data(), &produced, stop);
        in.resize(in.size() - LzwDecoder::kInputPadding);
        r.out.insert(r.out.end(), out.begin(), out.begin() + std::ptrdiff_t(produced));
        if (r.status == LzwDecoder::Status::NeedInput && fed < std::size_t(data.size())) {
            in.erase(in.begin(), in.begin() + std::ptrdiff_t(bitPos >> 3));
            bitPos &= 7;
            const std::size_t n = std::min(inPiece, std::size_t(data.size()) - fed);
            in.insert(in.end(), data.begin() + qsizetype(fed), data.begin() + qsizetype(fed + n));
            fed += n;
            continue;
        }
        if (r.status == LzwDecoder::Status::OutputFull && r.out.size() < want)
            continue;
        break;
    }
    return r;
}

// Code size 8, cut in two pieces, where the second piece's guessed start is
// wrong although its codes look right, and the first piece, decoding on to
// find the true clear code, finds one a few codes later. In the middle of
// the stream (where the second piece's search begins) a 9-bit clear code is
// followed by three zero bits: read 12 bits wide, that is a clear code too.
// The codes after it are chosen so that, read from the end of those 12 bits,
// they pass for the codes after a clear code: each of those 9-bit readings
// takes its top 3 bits from the low 3 of a true code, which are at most 3,
// so that it reads as a literal; the last two true codes make that reading
// end with an end code, after exactly as many indices as the true stream
// has left, so that the false piece looks like a whole one. With
// trueGuessAfter, in three pieces: a third piece starts at a clear code 12
// bits wide, which the stream decoded again from the first piece's end
// must reach and hand over to.
QByteArray misleadingClearCode(bool trueGuessAfter = false)
{
    LzwWriter w(8);
    std::mt19937 rng(7);
    w.code(256);
    for (int i = 0; i < (trueGuessAfter ? 1789 : 250); ++i)
        w.code(rng() % 256);
    if (trueGuessAfter)
        w.code(256);
    w.code(256); // read 12 bits wide with the next code's low 3 bits
    w.code(0x48); // low 3 bits 0
    w.code(256); // the true clear code after the guessed one
    for (int i = 0; i < 199; ++i)
        w.code(rng() % 256 & ~0x4u);
    w.code(8); // with the 4 after it, read shifted: 257
    w.code(4);
    if (trueGuessAfter) {
        // Then a clear code 12 bits wide, in the third piece's stretch.
        while (w.width() < 12)
            w.code(rng() % 256);
        for (int i = 0; i < 300; ++i)
            w.code(rng() % 256);
        w.code(256);
        for (int i = 0; i < 1005; ++i)
            w.code(rng() % 256);
    }
    w.code(257);
    return w.finish();
}

} // namespace

class TestLzwDecoder : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void refusesCodes_data();
    void refusesCodes();
    void piecesReadAsOneStream_data();
    void piecesReadAsOneStream();
};

void TestLzwDecoder::roundTrip_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("minCodeSize");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("clearWhenFull");
    QTest::addColumn<int>("inPiece");
    QTest::addColumn<int>("outPiece");
    for (int m : {2, 3, 5, 8}) {
        for (const char *kind : {"random", "runs", "one colour", "stripes"}) {
            QTest::addRow("%s, code size %d", kind, m)
                << kind << m << 60000 << true << 1000000 << 1000000;
            QTest::addRow("%s, code size %d, full table kept", kind, m)
                << kind << m << 60000 << false << 1000000 << 1000000;
        }
        QTest::addRow("random, code size %d, in 1 / out 1", m)
            << "random" << m << 5000 << true << 1 << 1;
        QTest::addRow("stripes, code size %d, in 13 / out 7", m)
            << "stripes" << m << 20000 << true << 13 << 7;
        QTest::addRow("one colour, code size %d, in 255 / out 4096", m)
            << "one colour" << m << 200000 << false << 255 << 4096;
    }
}

void TestLzwDecoder::roundTrip()
{
    QFETCH(QString, kind);
    QFETCH(int, minCodeSize);
    QFETCH(int, size);
    QFETCH(bool, clearWhenFull);
    QFETCH(int, inPiece);
    QFETCH(int, outPiece);
    const Bytes input = pattern(kind, std::size_t(size), minCodeSize);
    const QByteArray data = compress(input, minCodeSize, clearWhenFull);
    QVERIFY2(!data.isNull(), "the compressor wrote a code wider than its width");
    const Result r = decode(
        data, minCodeSize, std::size_t(inPiece), std::size_t(outPiece), input.size() + 100);
    QCOMPARE(int(r.status), int(LzwDecoder::Status::EndCode));
    QCOMPARE(r.out.size(), input.size());
    const auto mismatch = std::mismatch(r.out.begin(), r.out.end(), input.begin());
    QVERIFY2(mismatch.first == r.out.end(),
        qPrintable(
            QStringLiteral("first difference at byte %1").arg(mismatch.first - r.out.begin())));
}

void TestLzwDecoder::refusesCodes_data()
{
    QTest::addColumn<int>("minCodeSize");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("pixels"); // decoded before the refusal
    LzwWriter first(2);
    first.code(4); // clear
    first.code(6); // no entry 6 yet, and no previous code to build it
    QTest::newRow("non-literal right after clear") << 2 << first.finish() << QByteArray();
    LzwWriter beyond(2);
    for (unsigned c : {4u, 1u, 2u, 3u}) // clear, 1, 2, 3: entries 6 and 7 exist; next is 8
        beyond.code(c);
    beyond.code(9);
    QTest::newRow("beyond the next free entry") << 2 << beyond.finish() << QByteArray("\1\2\3", 3);
    LzwWriter start(3);
    start.code(10); // no clear first: first code must still be a literal
    QTest::newRow("non-literal as first code") << 3 << start.finish() << QByteArray();
    // Far enough into the stream that codes are taken four to a load, at
    // each position within a load.
    for (unsigned before : {300u, 301u, 302u, 303u}) {
        LzwWriter late(8);
        late.code(256);
        QByteArray pixels;
        for (unsigned i = 0; i < before; ++i) {
            late.code(i % 251);
            pixels += char(i % 251);
        }
        late.code(late.nextFree() + 1);
        for (int i = 0; i < 8; ++i) // codes after it, so that it is not near the end
            late.code(1);
        QTest::addRow("beyond the next free entry after %u codes", before)
            << 8 << late.finish() << pixels;
    }
}

void TestLzwDecoder::refusesCodes()
{
    QFETCH(int, minCodeSize);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, pixels);
    QVERIFY(!data.isNull());
    // Byte by byte every code takes the careful path; whole, most take the fast one.
    for (const qsizetype inPiece : {qsizetype(1), data.size()}) {
        const Result r = decode(data, minCodeSize, std::size_t(inPiece), 1000, 1000);
        const QByteArray seen(
            reinterpret_cast<const char *>(r.out.data()), qsizetype(r.out.size()));
        QVERIFY2(r.status == LzwDecoder::Status::BadCode && seen == pixels,
            qPrintable(QStringLiteral("input in pieces of %1: status %2 after %3 bytes, wanted "
                                      "BadCode after %4")
                           .arg(inPiece)
                           .arg(int(r.status))
                           .arg(seen.size())
                           .arg(pixels.size())));
    }
}

void TestLzwDecoder::piecesReadAsOneStream_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("minCodeSize");
    QTest::addColumn<int>("pieces");
    for (int m : {2, 8}) {
        for (const char *kind : {"random", "runs", "stripes"}) {
            const Bytes indices = pattern(QLatin1String(kind), 200000, m);
            QTest::addRow("%s, code size %d, clear codes when full", kind, m)
                << compress(indices, m, true) << m << 16;
            // One clear code: no piece but the first finds a start.
            QTest::addRow("%s, code size %d, full table kept", kind, m)
                << compress(indices, m, false) << m << 16;
        }
    }
    QTest::newRow("a guessed start that is not the stream's") << misleadingClearCode() << 8 << 2;
    QTest::newRow("a guess that failed between two that held")
        << misleadingClearCode(true) << 8 << 3;
}

// Every piece decoded, then the indices read back through the Reader and
// where they lie (in rows of an odd length, so that some rows span two
// stretches): both as decoding the whole stream. Asked for one index more
// than the stream has, the pieces do not join in place.
void TestLzwDecoder::piecesReadAsOneStream()
{
    QFETCH(QByteArray, data);
    QFETCH(int, minCodeSize);
    QFETCH(int, pieces);
    QVERIFY(!data.isEmpty());
    const Bytes whole = decode(data, minCodeSize, 1u << 30, 1u << 16, ~std::size_t(0)).out;
    QVERIFY(!whole.empty());

    std::vector<std::uint8_t> padded(data.begin(), data.end());
    padded.resize(padded.size() + LzwDecoder::kInputPadding);
    LzwSplit split(padded.data(), std::size_t(data.size()), DataStatus::Complete,
        unsigned(minCodeSize), whole.size() + 1, std::size_t(pieces), 64);
    QCOMPARE(split.pieceCount(), std::size_t(pieces));
    auto lzw = std::make_unique<LzwDecoder>();
    for (std::size_t i = 0; i < split.pieceCount(); ++i)
        split.decodePiece(i, *lzw);

    Bytes read(whole.size() + 1 + LzwDecoder::kOutputSlack);
    std::size_t pos = 0;
    LzwSplit::Reader reader = split.reader(*lzw);
    while (reader.fill(read.data(), &pos, whole.size() + 1) == LzwDecoder::Status::OutputFull) { }
    read.resize(pos);
    QCOMPARE(read.size(), whole.size());
    QVERIFY(read == whole);

    std::vector<std::uint8_t> frame(whole.size() + 1 + LzwDecoder::kOutputSlack);
    QVERIFY(!split.joinsInPlace(whole.size() + 1, *lzw, frame.data()));
    QVERIFY(split.joinsInPlace(whole.size(), *lzw, frame.data()));
    constexpr std::size_t kRow = 997;
    std::vector<std::uint8_t> scratch(kRow);
    for (std::size_t at = 0; at < whole.size(); at += kRow) {
        const std::size_t length = std::min(kRow, whole.size() - at);
        const std::uint8_t *indices = split.indicesAt(at, length, scratch.data());
        QVERIFY2(std::equal(indices, indices + length, whole.begin() + std::ptrdiff_t(at)),
            qPrintable(QStringLiteral("indices from %1 differ").arg(at)));
    }
}

QTEST_GUILESS_MAIN(TestLzwDecoder)
#include "tst_lzwdecoder.moc"
