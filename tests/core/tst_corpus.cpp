// SPDX-License-Identifier: MIT
// The engine over the shared corpus: real-world GIFs must decode fully and
// cleanly; the malformed files must open or fail cleanly, read the same whole
// and in small pieces, and never crash or hang (the sanitizer build checks
// the memory side); every row writer the CPU runs draws the same frames as
// the scalar one. Skipped when the corpus is absent.

#include "decodeall.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>
#include <string_view>

using namespace quorvel::core;
using namespace quorvel::test;

namespace {

QString corpusDir()
{
    const QString env = qEnvironmentVariable("QUORVEL_CORPUS_DIR");
    return env.isEmpty() ? QStringLiteral(QUORVEL_CORPUS_FALLBACK) : env;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void addFiles(const QString &dir)
{
    QTest::addColumn<QString>("path");
    const QStringList names
        = QDir(dir).entryList({QStringLiteral("*.gif")}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        QTest::newRow("corpus absent") << QString();
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << QDir(dir).filePath(name);
}

// A hash of the canvas after each frame, drawn by the row writer path forced
// (portable: with the LZW loop for any x86-64 too).
std::vector<std::size_t> frameHashes(
    const QString &path, RowWriterPath writer, bool streaming, bool portable = false)
{
    ErrorInfo err;
    auto decoder = GifDecoder::open(
        openFile(path.toStdString(), FileMode::Preload, Limits{}, &err), Limits{}, &err);
    std::vector<std::size_t> hashes;
    if (!decoder)
        return hashes;
    TestHooks hooks;
    hooks.rowWriter = writer;
    hooks.streamingStores = streaming;
    hooks.portableLzw = portable;
    decoder->setTestHooks(hooks);
    const std::size_t stride = std::size_t(decoder->width()) * 4;
    std::vector<std::byte> pixels(stride * decoder->height());
    const CanvasView canvas{
        pixels.data(), decoder->width(), decoder->height(), stride, PixelOrder::RGBA};
    for (;;) {
        const DecodeResult result = decoder->decodeNext(canvas);
        if (result.status == DecodeStatus::End || result.status == DecodeStatus::Failed)
            break;
        hashes.push_back(std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char *>(pixels.data()), pixels.size())));
        if (result.status == DecodeStatus::LastFrame)
            break;
    }
    return hashes;
}

} // namespace

class TestCorpus : public QObject {
    Q_OBJECT

private slots:
    void realFiles_data();
    void realFiles();
    void malformedFiles_data();
    void malformedFiles();
    void fastPathsAgree_data();
    void fastPathsAgree();
};

void TestCorpus::realFiles_data()
{
    addFiles(corpusDir());
}

void TestCorpus::realFiles()
{
    QFETCH(QString, path);
    if (path.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no corpus GIFs in \"%1\" (QUORVEL_CORPUS_DIR): skipped")
                             .arg(QDir(corpusDir()).absolutePath())));
    ErrorInfo err;
    auto source = openFile(path.toStdString(), FileMode::Stream, Limits{}, &err);
    QVERIFY2(source, err.message().c_str());
    auto decoder = GifDecoder::open(std::move(source), Limits{}, &err);
    QVERIFY2(decoder, err.message().c_str());
    const std::size_t scanned = decoder->frameCount();
    const Decoded d = decodeAll(*decoder);
    QVERIFY2(d.warnings.isEmpty(), qPrintable(d.warnings.join(QStringLiteral(", "))));
    QCOMPARE(std::size_t(d.canvases.size()), scanned);
    QCOMPARE(d.results.last().status, DecodeStatus::LastFrame);
}

void TestCorpus::fastPathsAgree_data()
{
    addFiles(corpusDir());
}

void TestCorpus::fastPathsAgree()
{
    QFETCH(QString, path);
    if (path.isEmpty())
        QSKIP("no corpus");
    // The scalar row writer and the portable LZW loop: every fast path must
    // draw what they draw.
    const std::vector<std::size_t> scalar = frameHashes(path, RowWriterPath::Scalar, false, true);
    QVERIFY(!scalar.empty());
    for (const RowWriterPath writer : {RowWriterPath::Sse2, RowWriterPath::Avx2}) {
        for (const bool streaming : {false, true}) {
            QVERIFY2(frameHashes(path, writer, streaming) == scalar,
                qPrintable(
                    QStringLiteral("path %1, streaming %2").arg(int(writer)).arg(streaming)));
        }
    }
}

void TestCorpus::malformedFiles_data()
{
    addFiles(corpusDir() + QStringLiteral("/robustness"));
}

void TestCorpus::malformedFiles()
{
    QFETCH(QString, path);
    if (path.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no robustness GIFs in \"%1/robustness\": skipped")
                             .arg(QDir(corpusDir()).absolutePath())));
    const QByteArray bytes = readAll(path);
    const Decoded whole = decodeAll(memorySource(bytes));
    if (whole.error) {
        const Error e = whole.error.code;
        QVERIFY2(e == Error::NotGif || e == Error::NoImageData || e == Error::ImageTooLarge,
            whole.error.message().c_str());
        return;
    }
    QCOMPARE(std::size_t(whole.canvases.size()), whole.frames.size());
    QVERIFY(!whole.outsideTouched);
    const Decoded pieces = decodeAll(std::make_unique<ChunkedSource>(bytes, 13));
    QCOMPARE(pieces.warnings, whole.warnings);
    QCOMPARE(pieces.canvases.size(), whole.canvases.size());
    for (int i = 0; i < whole.canvases.size(); ++i)
        QVERIFY2(pieces.canvases[i] == whole.canvases[i],
            qPrintable(QStringLiteral("frame %1 differs in 13-byte reads").arg(i)));
}

QTEST_GUILESS_MAIN(TestCorpus)
#include "tst_corpus.moc"
