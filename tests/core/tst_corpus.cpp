// SPDX-License-Identifier: MIT
// The engine over the shared corpus: real-world GIFs must decode fully and
// cleanly; the malformed files must open or fail cleanly, read the same whole
// and in small pieces, and never crash or hang (the sanitizer build checks
// the memory side). Skipped when the corpus is absent.

#include "decodeall.h"

#include <QDir>
#include <QFile>
#include <QTest>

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

} // namespace

class TestCorpus : public QObject {
    Q_OBJECT

private slots:
    void realFiles_data();
    void realFiles();
    void malformedFiles_data();
    void malformedFiles();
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
