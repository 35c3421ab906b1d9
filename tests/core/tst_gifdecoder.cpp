// SPDX-License-Identifier: MIT
// The engine's behaviour on built-for-purpose GIFs: one table row per case of
// odd or normal input (see README.md in this folder for the policy on each).

#include "decodeall.h"
#include "gifbuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel::core;
using namespace quorvel::test;

namespace {

constexpr QRgb R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF;
constexpr QRgb K = 0xFF000000; // opaque black
constexpr QRgb T = 0x00000000; // transparent
const QList<QRgb> kRgbw{R, G, B, W};

using Image = GifBuilder::Image;

Image img(int left, int top, int width, int height, std::vector<std::uint8_t> indices)
{
    Image im;
    im.left = left;
    im.top = top;
    im.width = width;
    im.height = height;
    im.indices = std::move(indices);
    return im;
}

// A frame of one colour index covering the whole w x h rectangle at (l, t).
Image fill(int left, int top, int width, int height, std::uint8_t index)
{
    return img(left, top, width, height, std::vector<std::uint8_t>(size_t(width * height), index));
}

Image withLzw(Image im, const QByteArray &lzw, int minCodeSize)
{
    im.lzw = lzw.isNull() ? QByteArray("") : lzw;
    im.broken = lzw.isNull();
    im.minCodeSize = minCodeSize;
    return im;
}

struct Px {
    int frame, x, y;
    QRgb argb;
};

// What decoding a file must give. Lists left empty are not checked.
struct Case {
    QByteArray gif;
    QSize canvas; // the decoder's width() x height()
    int frames = 0; // frames drawn, and frameCount() after decoding
    QList<int> delaysCs;
    QList<int> disposals; // raw values
    QList<int> transparent; // -1 none
    int loop = -2; // stored loop count, -1 none, -2 not checked
    QStringList warnings;
    int damaged = -1; // the frame DecodeResult::damage reports (the last); -1 none
    QList<Px> pixels;
    QList<QRect> dirty; // per frame
};

QByteArray cut(const QByteArray &bytes, qsizetype size)
{
    return bytes.left(size);
}

} // namespace

Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(QList<Px>)

class TestGifDecoder : public QObject {
    Q_OBJECT

private slots:
    void behaviour_data();
    void behaviour();
    void damagedFiles_data();
    void damagedFiles();
    void fixtureFiles_data();
    void fixtureFiles();
    void effectiveDelay_data();
    void effectiveDelay();
    void totalPlays_data();
    void totalPlays();
    void errors_data();
    void errors();
    void fileErrors_data();
    void fileErrors();
    void canvasLimit();
    void preloadLimit();
    void budgetEndsAnimation();
    void budgetBelowCanvas();
    void readsInPieces_data();
    void readsInPieces();
    void fileBreaksWhilePlaying_data();
    void fileBreaksWhilePlaying();
    void rewindReplays();
    void firstFrameOnClearedCanvas_data();
    void firstFrameOnClearedCanvas();
    void pixelOrders();
    void badCanvasFails();
    void emptyCanvasNeedsNoPixels();

private:
    Decoded decodeReopened(const QByteArray &gif);

    // One decoder reopened for the file of every row in turn (see
    // decodeReopened()).
    std::unique_ptr<GifDecoder> reused_;
    int reopened_ = 0;
};

void TestGifDecoder::behaviour_data()
{
    QTest::addColumn<Case>("c");

    // --- canvas ---
    {
        // The first frame reaches past the 2x2 screen: the canvas grows to 4x3.
        GifBuilder b;
        b.header(2, 2, kRgbw).image(img(1, 1, 3, 2, {0, 1, 2, 3, 0, 1})).trailer();
        QTest::addRow("canvas grows to first frame") << Case{.gif = b.bytes(),
            .canvas = {4, 3},
            .frames = 1,
            .pixels
            = {{0, 0, 0, T}, {0, 1, 1, R}, {0, 3, 1, B}, {0, 1, 2, W}, {0, 3, 2, G}, {0, 0, 2, T}},
            .dirty = {QRect(0, 0, 4, 3)}};
    }
    {
        GifBuilder b;
        b.header(0, 0, kRgbw).image(img(0, 0, 2, 1, {1, 2})).trailer();
        QTest::addRow("0x0 screen grows to first frame") << Case{.gif = b.bytes(),
            .canvas = {2, 1},
            .frames = 1,
            .pixels = {{0, 0, 0, G}, {0, 1, 0, B}}};
    }
    {
        // 16-bit offsets are added without wrapping: left 65535 + width 1.
        GifBuilder b;
        b.header(1, 1, kRgbw).image(img(65535, 0, 1, 1, {1})).trailer();
        QTest::addRow("offset 65535 grows, no wrap") << Case{.gif = b.bytes(),
            .canvas = {65536, 1},
            .frames = 1,
            .pixels = {{0, 65535, 0, G}, {0, 0, 0, T}}};
    }
    {
        GifBuilder b;
        b.header(2, 2, kRgbw).image(fill(0, 0, 2, 2, 0));
        b.image(img(1, 1, 3, 3, {1, 1, 1, 1, 2, 1, 1, 1, 1})).trailer();
        QTest::addRow("later frame clipped to canvas") << Case{.gif = b.bytes(),
            .canvas = {2, 2},
            .frames = 2,
            .pixels = {{1, 0, 0, R}, {1, 1, 0, R}, {1, 0, 1, R}, {1, 1, 1, G}},
            .dirty = {QRect(0, 0, 2, 2), QRect(1, 1, 1, 1)}};
    }
    {
        GifBuilder b;
        b.header(2, 2, kRgbw)
            .image(fill(0, 0, 2, 2, 0))
            .image(fill(60000, 60000, 2, 2, 1))
            .trailer();
        QTest::addRow("later frame outside canvas draws nothing") << Case{.gif = b.bytes(),
            .canvas = {2, 2},
            .frames = 2,
            .pixels = {{1, 0, 0, R}, {1, 1, 1, R}},
            .dirty = {QRect(0, 0, 2, 2), QRect()}};
    }

    // --- background and colour tables ---
    {
        // Background index 1 (green) is ignored: uncovered pixels stay transparent.
        GifBuilder b;
        b.header(3, 1, kRgbw, 1).image(img(1, 0, 1, 1, {2})).trailer();
        QTest::addRow("background index ignored") << Case{.gif = b.bytes(),
            .canvas = {3, 1},
            .frames = 1,
            .pixels = {{0, 0, 0, T}, {0, 1, 0, B}, {0, 2, 0, T}}};
    }
    {
        GifBuilder b;
        Image im = img(0, 0, 2, 1, {0, 1});
        im.localTable = {B, W};
        b.header(2, 1, kRgbw).image(im).image(img(0, 0, 1, 1, {1})).trailer();
        QTest::addRow("local table replaces global for its frame") << Case{.gif = b.bytes(),
            .canvas = {2, 1},
            .frames = 2,
            .pixels = {{0, 0, 0, B}, {0, 1, 0, W}, {1, 0, 0, G}, {1, 1, 0, W}}};
    }
    {
        GifBuilder b;
        b.header(2, 1).image(img(0, 0, 2, 1, {0, 1})).trailer();
        QTest::addRow("no colour table gives opaque black") << Case{.gif = b.bytes(),
            .canvas = {2, 1},
            .frames = 1,
            .pixels = {{0, 0, 0, K}, {0, 1, 0, K}}};
    }
    {
        GifBuilder b;
        b.header(2, 1, {R, G}).image(img(0, 0, 2, 1, {1, 3})).trailer();
        QTest::addRow("index beyond table gives opaque black") << Case{.gif = b.bytes(),
            .canvas = {2, 1},
            .frames = 1,
            .pixels = {{0, 0, 0, G}, {0, 1, 0, K}}};
    }
    {
        // The global table's colours are converted as far as each frame's
        // code size reaches: frame 2 reaches further than frames 0 and 1.
        Image wide = img(0, 0, 3, 1, {1, 7, 200});
        wide.minCodeSize = 8;
        GifBuilder b;
        b.header(3, 1, {R, G}).image(img(0, 0, 3, 1, {1, 3, 0}));
        b.image(img(0, 0, 2, 1, {0, 2})).image(wide).trailer();
        QTest::addRow("indices beyond the global table are black at every code size")
            << Case{.gif = b.bytes(),
                   .canvas = {3, 1},
                   .frames = 3,
                   .pixels = {{0, 0, 0, G}, {0, 1, 0, K}, {0, 2, 0, R}, {1, 0, 0, R}, {1, 1, 0, K},
                       {2, 0, 0, G}, {2, 1, 0, K}, {2, 2, 0, K}}};
    }

    // --- transparency ---
    {
        GifBuilder b;
        b.header(2, 1, kRgbw)
            .image(fill(0, 0, 2, 1, 0))
            .gce(0, 0, 1)
            .image(img(0, 0, 2, 1, {1, 2}))
            .trailer();
        QTest::addRow("transparent index leaves canvas pixel") << Case{.gif = b.bytes(),
            .canvas = {2, 1},
            .frames = 2,
            .transparent = {-1, 1},
            .pixels = {{1, 0, 0, R}, {1, 1, 0, B}}};
    }
    {
        GifBuilder b;
        b.header(2, 1, {R, G})
            .image(fill(0, 0, 2, 1, 0))
            .gce(0, 0, 3)
            .image(img(0, 0, 2, 1, {3, 1}))
            .trailer();
        QTest::addRow("transparent index beyond table") << Case{.gif = b.bytes(),
            .canvas = {2, 1},
            .frames = 2,
            .transparent = {-1, 3},
            .pixels = {{1, 0, 0, R}, {1, 1, 0, G}}};
    }
    {
        GifBuilder b;
        b.header(2, 1, kRgbw).gce(0, 0, 0).image(img(0, 0, 2, 1, {0, 1})).trailer();
        QTest::addRow("transparent pixel on first frame") << Case{.gif = b.bytes(),
            .canvas = {2, 1},
            .frames = 1,
            .transparent = {0},
            .pixels = {{0, 0, 0, T}, {0, 1, 0, G}}};
    }

    // --- disposal: a red 3x1 frame, then green at x=1 with disposal d, then
    // blue at x=2; what x=1 shows under the third frame tells the disposal.
    for (int d = 0; d <= 7; ++d) {
        GifBuilder b;
        b.header(3, 1, kRgbw).image(fill(0, 0, 3, 1, 0)).gce(d).image(img(1, 0, 1, 1, {1}));
        b.image(img(2, 0, 1, 1, {2})).trailer();
        const QRgb under = d == 2 ? T : (d == 3 || d == 4) ? R : G;
        const QRect dirty2 = (d >= 2 && d <= 4) ? QRect(1, 0, 2, 1) : QRect(2, 0, 1, 1);
        QTest::addRow("disposal %d", d) << Case{.gif = b.bytes(),
            .canvas = {3, 1},
            .frames = 3,
            .disposals = {0, d, 0},
            .pixels = {{1, 1, 0, G}, {2, 0, 0, R}, {2, 1, 0, under}, {2, 2, 0, B}},
            .dirty = {QRect(0, 0, 3, 1), QRect(1, 0, 1, 1), dirty2}};
    }
    {
        GifBuilder b;
        b.header(2, 1, kRgbw)
            .gce(3)
            .image(img(0, 0, 1, 1, {1}))
            .image(img(1, 0, 1, 1, {2}))
            .trailer();
        QTest::addRow("restore previous on first frame clears") << Case{.gif = b.bytes(),
            .canvas = {2, 1},
            .frames = 2,
            .pixels = {{0, 0, 0, G}, {1, 0, 0, T}, {1, 1, 0, B}}};
    }
    {
        // The copy frame 1 saved of the square matches frame 3's square, but
        // frame 2 drew over it in between: frame 3 must save the canvas anew,
        // so that frame 4 shows frame 2's blue there, not frame 0's red.
        GifBuilder b;
        b.header(4, 4, kRgbw).image(fill(0, 0, 4, 4, 0));
        b.gce(3).image(fill(1, 1, 2, 2, 1)).gce(1).image(fill(1, 1, 2, 2, 2));
        b.gce(3).image(fill(1, 1, 2, 2, 3)).image(img(0, 0, 1, 1, {1})).trailer();
        QTest::addRow("restore previous over a square drawn since the last save") << Case{
            .gif = b.bytes(),
            .canvas = {4, 4},
            .frames = 5,
            .disposals = {0, 3, 1, 3, 0},
            .pixels = {{2, 1, 1, B}, {4, 0, 0, G}, {4, 1, 1, B}, {4, 2, 2, B}, {4, 3, 3, R}}};
    }
    {
        GifBuilder b;
        b.header(3, 1, kRgbw).image(fill(0, 0, 3, 1, 0)).gce(3).image(img(0, 0, 1, 1, {1}));
        b.gce(3).image(img(1, 0, 1, 1, {2})).image(img(2, 0, 1, 1, {3})).trailer();
        QTest::addRow("restore previous twice in a row") << Case{.gif = b.bytes(),
            .canvas = {3, 1},
            .frames = 4,
            .pixels = {{2, 0, 0, R}, {2, 1, 0, B}, {3, 0, 0, R}, {3, 1, 0, R}, {3, 2, 0, W}}};
    }
    {
        GifBuilder b; // three "restore previous" frames on the same pixel
        b.header(2, 1, kRgbw).image(fill(0, 0, 2, 1, 0)).gce(3).image(img(0, 0, 1, 1, {1}));
        b.gce(3)
            .image(img(0, 0, 1, 1, {2}))
            .gce(3)
            .image(img(0, 0, 1, 1, {3}))
            .image(img(1, 0, 1, 1, {2}))
            .trailer();
        QTest::addRow("restore previous chain on one rectangle") << Case{.gif = b.bytes(),
            .canvas = {2, 1},
            .frames = 5,
            .pixels
            = {{1, 0, 0, G}, {2, 0, 0, B}, {3, 0, 0, W}, {3, 1, 0, R}, {4, 0, 0, R}, {4, 1, 0, B}}};
    }
    {
        GifBuilder b;
        b.header(2, 2, kRgbw).image(fill(0, 0, 2, 2, 0)).gce(2).image(fill(1, 1, 5, 5, 1));
        b.image(img(0, 0, 1, 1, {2})).trailer();
        QTest::addRow("restore background of a clipped frame") << Case{.gif = b.bytes(),
            .canvas = {2, 2},
            .frames = 3,
            .pixels = {{1, 1, 1, G}, {2, 1, 1, T}, {2, 0, 1, R}, {2, 1, 0, R}, {2, 0, 0, B}}};
    }

    // --- delays and Graphic Control Extensions ---
    {
        GifBuilder b;
        b.header(1, 1, kRgbw);
        for (int delay : {0, 1, 2, 10, 65535})
            b.gce(0, delay).image(fill(0, 0, 1, 1, 0));
        b.trailer();
        QTest::addRow("raw delays kept") << Case{
            .gif = b.bytes(), .canvas = {1, 1}, .frames = 5, .delaysCs = {0, 1, 2, 10, 65535}};
    }
    {
        GifBuilder b;
        b.header(1, 1, kRgbw).gce(2, 5, 1).gce(3, 7).image(fill(0, 0, 1, 1, 0)).trailer();
        QTest::addRow("several GCEs: the last counts") << Case{.gif = b.bytes(),
            .canvas = {1, 1},
            .frames = 1,
            .delaysCs = {7},
            .disposals = {3},
            .transparent = {-1}};
    }
    {
        GifBuilder b;
        b.header(1, 1, kRgbw)
            .gce(2, 5, 1)
            .image(fill(0, 0, 1, 1, 0))
            .image(fill(0, 0, 1, 1, 1))
            .trailer();
        QTest::addRow("frame without GCE gets none") << Case{.gif = b.bytes(),
            .canvas = {1, 1},
            .frames = 2,
            .delaysCs = {5, 0},
            .disposals = {2, 0},
            .transparent = {1, -1},
            .pixels = {{1, 0, 0, G}}};
    }
    {
        // A GCE whose block is shorter than 4 bytes is ignored.
        GifBuilder b;
        b.header(1, 1, kRgbw)
            .extension(0xF9, QByteArray("\x09\x05", 2))
            .image(fill(0, 0, 1, 1, 0))
            .trailer();
        QTest::addRow("short GCE ignored") << Case{.gif = b.bytes(),
            .canvas = {1, 1},
            .frames = 1,
            .delaysCs = {0},
            .disposals = {0},
            .transparent = {-1}};
    }

    // --- loop count ---
    {
        GifBuilder b;
        b.header(1, 1, kRgbw).image(fill(0, 0, 1, 1, 0)).trailer();
        QTest::addRow("no loop extension")
            << Case{.gif = b.bytes(), .canvas = {1, 1}, .frames = 1, .loop = -1};
    }
    for (int n : {0, 3, 65535}) {
        GifBuilder b;
        b.header(1, 1, kRgbw).loop(n).image(fill(0, 0, 1, 1, 0)).trailer();
        QTest::addRow("NETSCAPE2.0 loop %d", n)
            << Case{.gif = b.bytes(), .canvas = {1, 1}, .frames = 1, .loop = n};
    }
    {
        GifBuilder b;
        b.header(1, 1, kRgbw).loop(5, "ANIMEXTS1.0").image(fill(0, 0, 1, 1, 0)).trailer();
        QTest::addRow("ANIMEXTS1.0 loop 5")
            << Case{.gif = b.bytes(), .canvas = {1, 1}, .frames = 1, .loop = 5};
    }
    {
        // Sub-block id 2 (buffering) and other applications carry no loop count.
        GifBuilder b;
        b.header(1, 1, kRgbw).raw("\x21\xFF\x0B"); // application extension, 11-byte block
        b.raw("NETSCAPE2.0"); // identifier and authentication code
        b.raw(QByteArray("\x03\x02\x05\x00\x00", 5)); // sub-block: id 2, value 5; terminator
        b.extension(0xFF, QByteArray("XMP DataXMP\x01\x07\x00", 14));
        b.image(fill(0, 0, 1, 1, 0)).trailer();
        QTest::addRow("no loop count in other application blocks")
            << Case{.gif = b.bytes(), .canvas = {1, 1}, .frames = 1, .loop = -1};
    }

    // --- interlace: index = row, so each row shows where it landed ---
    QList<QRgb> rowColours;
    for (int y = 0; y < 16; ++y)
        rowColours << qRgb(y * 16, 255 - y * 16, y * 5);
    for (int h : {1, 2, 3, 4, 5, 8, 10, 16}) {
        std::vector<std::uint8_t> sent;
        for (int start : {0, 4, 2, 1}) {
            const int step = start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2;
            for (int y = start; y < h; y += step)
                sent.push_back(std::uint8_t(y));
        }
        Image im = img(0, 0, 2, h, {});
        for (std::uint8_t y : sent) {
            im.indices.push_back(y);
            im.indices.push_back(y);
        }
        im.interlaced = true;
        im.minCodeSize = 4;
        GifBuilder b;
        b.header(2, h, rowColours).image(im).trailer();
        QList<Px> px;
        for (int y = 0; y < h; ++y)
            px << Px{0, 1, y, rowColours[y]};
        QTest::addRow("interlaced height %d", h)
            << Case{.gif = b.bytes(), .canvas = {2, h}, .frames = 1, .pixels = px};
    }

    // --- LZW ---
    {
        // Minimum code size 1: clear code 2, end code 3, first codes 2 bits.
        // Codes: clear(2, 2 bits) 1(2 bits) 0(3 bits) 4(3 bits: "1 0") end(3, 3 bits)
        // packed LSB first: 0x06 0x06. Pixels 1 0 1 0.
        GifBuilder b;
        b.header(4, 1, kRgbw)
            .image(withLzw(img(0, 0, 4, 1, {}), QByteArray("\x06\x06", 2), 1))
            .trailer();
        QTest::addRow("LZW code size 1") << Case{.gif = b.bytes(),
            .canvas = {4, 1},
            .frames = 1,
            .pixels = {{0, 0, 0, G}, {0, 1, 0, R}, {0, 2, 0, G}, {0, 3, 0, R}}};
    }
    {
        // Minimum code size 0: clear code 1, end code 2, first code 1 bit.
        // Codes: clear(1, 1 bit) 0(1 bit) 0(2 bits) 3(3 bits: "0 0") end(2, 3 bits)
        // packed LSB first: 0x31 0x01. Four pixels of index 0.
        GifBuilder b;
        b.header(5, 1, kRgbw).image(fill(0, 0, 5, 1, 1));
        b.image(withLzw(img(0, 0, 4, 1, {}), QByteArray("\x31\x01", 2), 0)).trailer();
        QTest::addRow("LZW code size 0") << Case{.gif = b.bytes(),
            .canvas = {5, 1},
            .frames = 2,
            .pixels = {{1, 0, 0, R}, {1, 3, 0, R}, {1, 4, 0, G}}};
    }
    {
        Image im = img(0, 0, 4, 1, {0, 1, 200, 3});
        im.minCodeSize = 8;
        GifBuilder b;
        b.header(4, 1, kRgbw).image(im).trailer();
        QTest::addRow("LZW code size 8") << Case{.gif = b.bytes(),
            .canvas = {4, 1},
            .frames = 1,
            .pixels = {{0, 0, 0, R}, {0, 1, 0, G}, {0, 2, 0, K}, {0, 3, 0, W}}};
    }
    {
        // KwKwK: the code equal to the next free entry is previous + its first byte.
        LzwWriter w(2);
        w.code(w.clearCode());
        w.code(1);
        w.code(w.nextFree()); // "1 1"
        w.code(w.endCode());
        GifBuilder b;
        b.header(3, 1, kRgbw).image(withLzw(img(0, 0, 3, 1, {}), w.finish(), 2)).trailer();
        QTest::addRow("LZW code of the next free entry") << Case{.gif = b.bytes(),
            .canvas = {3, 1},
            .frames = 1,
            .pixels = {{0, 0, 0, G}, {0, 1, 0, G}, {0, 2, 0, G}}};
    }
    {
        // 5000 literals without a clear code: the table fills at entry 4095
        // and decoding goes on with 12-bit codes.
        LzwWriter w(2);
        w.code(w.clearCode());
        std::vector<std::uint8_t> expect;
        for (int i = 0; i < 5000; ++i) {
            w.code(unsigned(i % 3));
            expect.push_back(std::uint8_t(i % 3));
        }
        const bool fullAt12 = w.width() == 12 && w.nextFree() == 4096;
        w.code(w.endCode());
        GifBuilder b;
        b.header(100, 50, kRgbw).image(withLzw(img(0, 0, 100, 50, {}), w.finish(), 2)).trailer();
        QList<Px> px; // every pixel, those of the last 12-bit codes among them
        for (int i = 0; i < 5000; ++i)
            px << Px{0, i % 100, i / 100, kRgbw[i % 3]};
        QTest::addRow("full table without clear keeps 12-bit codes")
            << Case{.gif = fullAt12 ? b.bytes() : QByteArray(),
                   .canvas = {100, 50},
                   .frames = 1,
                   .pixels = px};
    }
    {
        GifBuilder b;
        b.header(2, 1, kRgbw)
            .image(img(0, 0, 2, 1, {1, 2, 3, 3, 3, 3, 0, 0}))
            .image(img(1, 0, 1, 1, {3}))
            .trailer();
        QTest::addRow("too much pixel data ignored") << Case{.gif = b.bytes(),
            .canvas = {2, 1},
            .frames = 2,
            .pixels = {{0, 0, 0, G}, {0, 1, 0, B}, {1, 1, 0, W}},
            .dirty = {QRect(0, 0, 2, 1), QRect(1, 0, 1, 1)}};
    }

    // --- other blocks ---
    {
        GifBuilder b;
        b.header(1, 1, kRgbw).extension(0xFE, "a comment");
        b.extension(0x01, QByteArray(12, '\0') + "plain text"); // plain text: 12-byte header, text
        b.extension(0x99, QByteArray(600, 'x')); // unknown label, three sub-blocks
        b.image(fill(0, 0, 1, 1, 1)).extension(0xFE, "after").trailer();
        QTest::addRow("unknown extensions, comments, plain text skipped") << Case{
            .gif = b.bytes(), .canvas = {1, 1}, .frames = 1, .loop = -1, .pixels = {{0, 0, 0, G}}};
    }
    {
        GifBuilder b;
        b.header(1, 1, kRgbw)
            .image(fill(0, 0, 1, 1, 1))
            .trailer()
            .raw("garbage")
            .image(fill(0, 0, 1, 1, 2));
        QTest::addRow("garbage after trailer ignored")
            << Case{.gif = b.bytes(), .canvas = {1, 1}, .frames = 1, .pixels = {{0, 0, 0, G}}};
    }
}

// One row per rule for damaged files; README.md in this folder gives each
// rule beside its row's name.
void TestGifDecoder::damagedFiles_data()
{
    QTest::addColumn<Case>("c");

    // --- too little pixel data: the pixels decoded stay, the rest of the
    // rectangle shows what was under it, and the animation ends there ---
    {
        GifBuilder b; // frame 1: 5 of its 8 pixels, then an end code
        b.header(4, 2, kRgbw).image(fill(0, 0, 4, 2, 3)).image(img(0, 0, 4, 2, {1, 1, 1, 1, 2}));
        b.image(fill(0, 0, 4, 2, 0)).trailer();
        QTest::addRow("too little data: early end code") << Case{.gif = b.bytes(),
            .canvas = {4, 2},
            .frames = 2,
            .warnings = {"too little image data in frame 1"},
            .damaged = 1,
            .pixels = {{1, 3, 0, G}, {1, 0, 1, B}, {1, 1, 1, W}, {1, 3, 1, W}}};
    }
    {
        // No end code: the sub-blocks end after 5 codes (and one more the
        // padding bits of the last byte make).
        LzwWriter w(2);
        w.literals({1, 1, 1, 1, 2});
        GifBuilder b;
        b.header(4, 2, kRgbw).image(fill(0, 0, 4, 2, 3));
        b.image(withLzw(img(0, 0, 4, 2, {}), w.finish(), 2)).image(fill(0, 0, 4, 2, 0)).trailer();
        QTest::addRow("too little data: sub-blocks end") << Case{.gif = b.bytes(),
            .canvas = {4, 2},
            .frames = 2,
            .warnings = {"too little image data in frame 1"},
            .damaged = 1,
            .pixels = {{1, 3, 0, G}, {1, 0, 1, B}, {1, 2, 1, W}, {1, 3, 1, W}}};
    }
    {
        GifBuilder b; // the first frame: what it leaves undrawn stays transparent
        b.header(4, 2, kRgbw).image(img(0, 0, 4, 2, {1, 1, 1, 1, 2})).image(fill(0, 0, 4, 2, 0));
        QTest::addRow("too little data in the first frame") << Case{.gif = b.trailer().bytes(),
            .canvas = {4, 2},
            .frames = 1,
            .warnings = {"too little image data in frame 0"},
            .damaged = 0,
            .pixels = {{0, 3, 0, G}, {0, 0, 1, B}, {0, 1, 1, T}, {0, 3, 1, T}}};
    }
    {
        // Frame 1 is 2 x 4 on a 2 x 2 canvas and brings its 2 visible rows
        // only: rows below the canvas are never decoded, so they are not missed.
        GifBuilder b;
        b.header(2, 2, kRgbw).image(fill(0, 0, 2, 2, 0)).image(img(0, 0, 2, 4, {1, 1, 2, 2}));
        b.image(fill(0, 0, 2, 2, 3)).trailer();
        QTest::addRow("data ending below the canvas: whole") << Case{.gif = b.bytes(),
            .canvas = {2, 2},
            .frames = 3,
            .pixels = {{1, 0, 0, G}, {1, 1, 1, B}, {2, 1, 1, W}}};
    }
    {
        LzwWriter w(2);
        w.literals({1, 2, 3});
        GifBuilder b; // no end code, but the padding bits give the fourth pixel (index 0)
        b.header(4, 1, kRgbw)
            .image(fill(0, 0, 4, 1, 3))
            .image(withLzw(img(0, 0, 4, 1, {}), w.finish(), 2))
            .trailer();
        QTest::addRow("every pixel and no end code: whole") << Case{.gif = b.bytes(),
            .canvas = {4, 1},
            .frames = 2,
            .pixels = {{1, 0, 0, G}, {1, 2, 0, W}, {1, 3, 0, R}}};
    }

    // --- an opaque interlaced first frame cut short: each undecoded row
    // shows the nearest complete row above it. Frame: 2 x 10, index = row;
    // rows arrive 0, 8 | 4 | 2, 6 | 1, 3, 5, 7, 9 ---
    QList<QRgb> rowColours;
    for (int y = 0; y < 16; ++y)
        rowColours << qRgb(y * 16, 255 - y * 16, y * 5);
    const auto interlacedRows = [](int codes, bool endCode) {
        static const int arrival[] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
        LzwWriter w(4);
        w.code(w.clearCode());
        for (int i = 0; i < codes; ++i)
            w.code(unsigned(arrival[i / 2]));
        if (endCode)
            w.code(w.endCode());
        Image im = withLzw(img(0, 0, 2, 10, {}), w.finish(), 4);
        im.interlaced = true;
        return im;
    };
    // The colour at (x, y) of each row, as the rule wants it.
    const auto shown = [&](int frame, const QList<int> &left, const QList<int> &right) {
        QList<Px> px;
        for (int y = 0; y < 10; ++y) {
            px << Px{frame, 0, y, left[y] < 0 ? T : rowColours[left[y]]};
            px << Px{frame, 1, y, right[y] < 0 ? T : rowColours[right[y]]};
        }
        return px;
    };
    {
        // 9 pixels and an end code: rows 0, 8, 4, 2 whole, row 6 one pixel.
        GifBuilder b;
        b.header(2, 10, rowColours).image(interlacedRows(9, true)).trailer();
        QTest::addRow("interlaced first frame, data ends: rows repeated") << Case{.gif = b.bytes(),
            .canvas = {2, 10},
            .frames = 1,
            .warnings = {"too little image data in frame 0"},
            .damaged = 0,
            .pixels = shown(0, {0, 0, 2, 2, 4, 4, 6, 4, 8, 8}, {0, 0, 2, 2, 4, 4, 4, 4, 8, 8})};
    }
    {
        // The file ends after 7 pixels (a clear code and 7 codes of 5 bits
        // fill 5 bytes exactly): rows 0, 8, 4 whole, row 2 one pixel.
        GifBuilder b;
        Image im = interlacedRows(7, false);
        im.terminate = false;
        b.header(2, 10, rowColours).image(im);
        QTest::addRow("interlaced first frame, file ends: rows repeated") << Case{.gif = b.bytes(),
            .canvas = {2, 10},
            .frames = 1,
            .warnings = {"truncated at frame 0"},
            .damaged = 0,
            .pixels = shown(0, {0, 0, 2, 0, 4, 4, 4, 4, 8, 8}, {0, 0, 0, 0, 4, 4, 4, 4, 8, 8})};
    }
    {
        GifBuilder b;
        b.header(2, 10, rowColours).gce(0, 0, 15).image(interlacedRows(9, true)).trailer();
        QTest::addRow("interlaced first frame with a transparent index: not repeated")
            << Case{.gif = b.bytes(),
                   .canvas = {2, 10},
                   .frames = 1,
                   .warnings = {"too little image data in frame 0"},
                   .damaged = 0,
                   .pixels = shown(0, {0, -1, 2, -1, 4, -1, 6, -1, 8, -1},
                       {0, -1, 2, -1, 4, -1, -1, -1, 8, -1})};
    }
    {
        GifBuilder b;
        Image under = fill(0, 0, 2, 10, 15);
        under.minCodeSize = 4;
        b.header(2, 10, rowColours).image(under).image(interlacedRows(9, true)).trailer();
        QTest::addRow("interlaced later frame: not repeated") << Case{.gif = b.bytes(),
            .canvas = {2, 10},
            .frames = 2,
            .warnings = {"too little image data in frame 1"},
            .damaged = 1,
            .pixels
            = shown(1, {0, 15, 2, 15, 4, 15, 6, 15, 8, 15}, {0, 15, 2, 15, 4, 15, 15, 15, 8, 15})};
    }

    // --- LZW minimum code size: 9 to 11 decoded, a literal of 256 or more
    // drawing index code & 0xFF; 12 and more end the animation before it ---
    for (int size : {9, 10, 11}) {
        LzwWriter w(size);
        w.code(w.clearCode());
        w.code(3);
        w.code(256 + 2); // index 2
        w.code(w.nextFree()); // "2 2"
        w.code(w.endCode());
        GifBuilder b;
        b.header(4, 1, kRgbw).image(withLzw(img(0, 0, 4, 1, {}), w.finish(), size));
        b.image(img(0, 0, 1, 1, {1})).trailer();
        QTest::addRow("LZW code size %d decoded", size) << Case{.gif = b.bytes(),
            .canvas = {4, 1},
            .frames = 2,
            .pixels = {{0, 0, 0, W}, {0, 1, 0, B}, {0, 3, 0, B}, {1, 0, 0, G}, {1, 1, 0, B}}};
    }
    for (int size : {12, 255}) {
        GifBuilder b;
        b.header(1, 1, kRgbw).image(fill(0, 0, 1, 1, 0));
        b.image(withLzw(fill(0, 0, 1, 1, 1), lzwLiterals({1}, 2), size)).trailer();
        QTest::addRow("LZW code size %d ends the animation before that frame", size)
            << Case{.gif = b.bytes(),
                   .canvas = {1, 1},
                   .frames = 1,
                   .warnings = {"bad LZW code size in frame 1"}};
    }

    // --- bad LZW code: what decoded before it stays, the animation ends ---
    {
        // Codes: clear, 1, 1, 1 (4-bit codes from here), then one beyond the
        // next free entry.
        LzwWriter w(2);
        w.code(w.clearCode());
        w.code(1);
        w.code(1);
        w.code(1);
        w.code(w.nextFree() + 1);
        GifBuilder b;
        b.header(4, 1, kRgbw)
            .image(fill(0, 0, 4, 1, 0))
            .image(withLzw(img(0, 0, 4, 1, {}), w.finish(), 2));
        b.image(fill(0, 0, 4, 1, 2)).trailer();
        QTest::addRow("bad LZW code ends frame and animation") << Case{.gif = b.bytes(),
            .canvas = {4, 1},
            .frames = 2,
            .warnings = {"bad LZW code in frame 1"},
            .damaged = 1,
            .pixels = {{1, 0, 0, G}, {1, 1, 0, G}, {1, 2, 0, G}, {1, 3, 0, R}}};
    }
    {
        LzwWriter w(2);
        w.code(w.clearCode());
        w.code(w.clearCode() + 2); // no entry yet
        GifBuilder b;
        b.header(2, 1, kRgbw)
            .image(withLzw(img(0, 0, 2, 1, {}), w.finish(), 2))
            .image(fill(0, 0, 2, 1, 2))
            .trailer();
        QTest::addRow("bad LZW code in first frame") << Case{.gif = b.bytes(),
            .canvas = {2, 1},
            .frames = 1,
            .warnings = {"bad LZW code in frame 0"},
            .damaged = 0,
            .pixels = {{0, 0, 0, T}, {0, 1, 0, T}}};
    }

    // --- truncation: frame 1 is 8x8 of green over a red frame 0. A frame
    // whose image descriptor was read counts, as far as its data goes ---
    GifBuilder head;
    head.header(8, 8, kRgbw).image(fill(0, 0, 8, 8, 0));
    const qsizetype frame1 = head.bytes().size();
    const qsizetype frame1Data = frame1 + 10 + 1; // descriptor, code size byte
    const QByteArray full = GifBuilder(head).image(fill(0, 0, 8, 8, 1)).trailer().bytes();
    QTest::addRow("file ends inside frame data") << Case{.gif = cut(full, frame1Data + 1 + 5),
        .canvas = {8, 8},
        .frames = 2,
        .warnings = {"truncated at frame 1"},
        .damaged = 1,
        .pixels = {{1, 0, 0, G}, {1, 7, 0, G}, {1, 7, 7, R}}};
    QTest::addRow("file ends after the code size byte: frame draws nothing")
        << Case{.gif = cut(full, frame1Data),
               .canvas = {8, 8},
               .frames = 2,
               .warnings = {"truncated at frame 1"},
               .damaged = 1,
               .pixels = {{1, 0, 0, R}}};
    QTest::addRow("file ends after an image descriptor: frame draws nothing")
        << Case{.gif = cut(full, frame1 + 10),
               .canvas = {8, 8},
               .frames = 2,
               .warnings = {"truncated at frame 1"},
               .damaged = 1,
               .pixels = {{1, 0, 0, R}, {1, 7, 7, R}}};
    {
        Image im = fill(0, 0, 8, 8, 1);
        im.localTable = kRgbw;
        const QByteArray withTable = GifBuilder(head).image(im).bytes();
        QTest::addRow("file ends inside a local colour table: frame draws nothing")
            << Case{.gif = cut(withTable, frame1 + 10 + 7),
                   .canvas = {8, 8},
                   .frames = 2,
                   .warnings = {"truncated at frame 1"},
                   .damaged = 1,
                   .pixels = {{1, 0, 0, R}}};
    }
    {
        // The only frame, 3 x 2 on a 2 x 2 screen, cut after its descriptor.
        const QByteArray gif = GifBuilder().header(2, 2, kRgbw).image(fill(0, 0, 3, 2, 1)).bytes();
        QTest::addRow("only frame cut after its descriptor: blank canvas")
            << Case{.gif = cut(gif, 13 + 4 * 3 + 10),
                   .canvas = {3, 2},
                   .frames = 1,
                   .warnings = {"truncated at frame 0"},
                   .damaged = 0,
                   .pixels = {{0, 0, 0, T}, {0, 2, 1, T}}};
    }
    QTest::addRow("file ends inside an image descriptor: frame does not count")
        << Case{.gif = cut(full, frame1 + 5),
               .canvas = {8, 8},
               .frames = 1,
               .warnings = {"truncated at frame 1"}};
    QTest::addRow("file ends before the trailer: every frame whole")
        << Case{.gif = cut(full, full.size() - 1),
               .canvas = {8, 8},
               .frames = 2,
               .warnings = {"truncated at frame 2"},
               .pixels = {{1, 7, 7, G}}};
    {
        GifBuilder b;
        b.header(1, 1, kRgbw)
            .image(fill(0, 0, 1, 1, 1))
            .raw("\x55")
            .image(fill(0, 0, 1, 1, 2))
            .trailer();
        QTest::addRow("junk where a block must start: taken as the trailer")
            << Case{.gif = b.bytes(),
                   .canvas = {1, 1},
                   .frames = 1,
                   .warnings = {"unexpected data after frame 0"},
                   .pixels = {{0, 0, 0, G}}};
    }

    // --- frames with no pixel: they draw nothing, and their delay counts ---
    {
        GifBuilder b;
        b.header(2, 1, kRgbw).image(fill(0, 0, 2, 1, 0)).gce(0, 50).image(img(0, 0, 0, 1, {}));
        b.gce(0, 60).image(img(0, 0, 1, 0, {})).image(img(1, 0, 1, 1, {2})).trailer();
        QTest::addRow("zero-width and zero-height frames draw nothing, delay counts")
            << Case{.gif = b.bytes(),
                   .canvas = {2, 1},
                   .frames = 4,
                   .delaysCs = {0, 50, 60, 0},
                   .pixels = {{1, 0, 0, R}, {1, 1, 0, R}, {2, 1, 0, R}, {3, 1, 0, B}}};
    }
    {
        GifBuilder b;
        b.header(3, 2, kRgbw).gce(0, 20).image(img(1, 1, 0, 0, {})).trailer();
        QTest::addRow("only frame zero-size: blank canvas") << Case{.gif = b.bytes(),
            .canvas = {3, 2},
            .frames = 1,
            .delaysCs = {20},
            .pixels = {{0, 0, 0, T}, {0, 2, 1, T}}};
    }
    {
        GifBuilder b;
        b.header(0, 0, kRgbw).image(img(0, 0, 0, 0, {})).trailer();
        QTest::addRow("0 x 0 canvas") << Case{.gif = b.bytes(), .canvas = {0, 0}, .frames = 1};
    }

    // --- kept as Firefox reads them ---
    for (int length : {5, 255}) {
        // Disposal 2, transparency on, delay 7, index 1, then more bytes.
        QByteArray body = QByteArray("\x09\x07\x00\x01", 4).leftJustified(length, '\xAA');
        GifBuilder b;
        b.header(1, 1, kRgbw).extension(0xF9, body).image(fill(0, 0, 1, 1, 0)).trailer();
        QTest::addRow("GCE of %d bytes: its first 4 count", length) << Case{.gif = b.bytes(),
            .canvas = {1, 1},
            .frames = 1,
            .delaysCs = {7},
            .disposals = {2},
            .transparent = {1}};
    }
    {
        GifBuilder b;
        b.header(1, 1, kRgbw);
        b.raw("\x21\xF9"); // graphic control extension
        b.raw(QByteArray("\x04\x09\x07\x00\x01", 5)); // block of 4: as above
        b.raw(QByteArray("\x02\xAA\xBB\x00", 4)); // a second sub-block, terminator
        b.image(fill(0, 0, 1, 1, 0)).trailer();
        QTest::addRow("GCE with an extra sub-block: the first counts") << Case{.gif = b.bytes(),
            .canvas = {1, 1},
            .frames = 1,
            .delaysCs = {7},
            .disposals = {2},
            .transparent = {1}};
    }
    for (const auto &[name, block, loops] : {std::tuple{"loop sub-block id 9 (id & 7 is 1) counts",
                                                 QByteArray("\x03\x09\x05\x00", 4), 5},
             std::tuple{"loop sub-block longer than 3 bytes counts",
                 QByteArray("\x05\x01\x06\x00\xAA\xBB", 6), 6}}) {
        GifBuilder b;
        b.header(1, 1, kRgbw).raw("\x21\xFF\x0BNETSCAPE2.0"); // application extension
        b.raw(block).raw(QByteArray(1, '\0')); // the loop sub-block, terminator
        b.image(fill(0, 0, 1, 1, 0)).trailer();
        QTest::addRow("%s", name) << Case{
            .gif = b.bytes(), .canvas = {1, 1}, .frames = 1, .loop = loops};
    }
    {
        GifBuilder b;
        b.header(1, 1, kRgbw)
            .loop(2)
            .loop(7)
            .image(fill(0, 0, 1, 1, 0))
            .loop(4)
            .image(fill(0, 0, 1, 1, 0))
            .trailer();
        QTest::addRow("several loop blocks: the last in the file counts")
            << Case{.gif = b.bytes(), .canvas = {1, 1}, .frames = 2, .loop = 4};
    }
}

// Compares what decoding gave with what the case wants. A failed comparison
// returns from here; callers check QTest::currentTestFailed().
static void expectDecoded(const Case &c, const Decoded &d)
{
    QVERIFY2(!d.error,
        qPrintable("wanted no error, got \"" + QString::fromStdString(d.error.message()) + '"'));
    QCOMPARE(QSize(d.width, d.height), c.canvas);
    QCOMPARE(int(d.frames.size()), c.frames);
    QCOMPARE(d.canvases.size(), c.frames);
    QCOMPARE(d.warnings, c.warnings);
    QVERIFY2(!d.outsideTouched, "a pixel outside the canvas was written");
    if (c.loop != -2)
        QCOMPARE(d.loopCount ? int(*d.loopCount) : -1, c.loop);
    for (int i = 0; i < c.delaysCs.size(); ++i)
        QCOMPARE(int(d.frames[size_t(i)].delayCs), c.delaysCs[i]);
    for (int i = 0; i < c.disposals.size(); ++i)
        QCOMPARE(int(d.frames[size_t(i)].disposalRaw), c.disposals[i]);
    for (int i = 0; i < c.transparent.size(); ++i)
        QCOMPARE(int(d.frames[size_t(i)].transparentIndex), c.transparent[i]);
    for (int i = 0; i < d.results.size(); ++i) {
        const DecodeResult &r = d.results[i];
        QCOMPARE(int(r.frameIndex), i);
        const bool last = i + 1 == c.frames;
        QCOMPARE(r.status, last ? DecodeStatus::LastFrame : DecodeStatus::Ok);
        const QString damage = r.damage ? QString::fromStdString(r.damage->message()) : QString();
        QVERIFY2(r.damage.has_value() == (i == c.damaged),
            qPrintable(QStringLiteral("frame %1: wanted %2, the engine reported %3")
                           .arg(i)
                           .arg(i == c.damaged ? "damage" : "no damage")
                           .arg(damage.isEmpty() ? QStringLiteral("none") : damage)));
        if (r.damage)
            QVERIFY2(int(r.damage->frame) == i && c.warnings.contains(damage), qPrintable(damage));
    }
    for (const Px &p : c.pixels) {
        const QRgb seen = d.canvases.value(p.frame).pixel(p.x, p.y);
        QVERIFY2(seen == p.argb,
            qPrintable(QStringLiteral("frame %1 pixel (%2,%3): wanted %4, saw %5")
                           .arg(p.frame)
                           .arg(p.x)
                           .arg(p.y)
                           .arg(argbText(p.argb), argbText(seen))));
    }
    for (int i = 0; i < c.dirty.size(); ++i) {
        const Rect r = d.results[i].dirty;
        const QRect seen
            = r.isEmpty() ? QRect() : QRect(int(r.left), int(r.top), int(r.width), int(r.height));
        QVERIFY2(seen == c.dirty[i],
            qPrintable(QStringLiteral("frame %1 dirty rect: wanted %2,%3 %4x%5, saw %6,%7 %8x%9")
                           .arg(i)
                           .arg(c.dirty[i].x())
                           .arg(c.dirty[i].y())
                           .arg(c.dirty[i].width())
                           .arg(c.dirty[i].height())
                           .arg(seen.x())
                           .arg(seen.y())
                           .arg(seen.width())
                           .arg(seen.height())));
    }
}

// Decodes gif with the one decoder that every row reopens in turn, so that
// each file is also decoded right after another one (its palette, code size,
// saved rectangle and damage before it): it must give what a new decoder
// gives. Bytes in memory and a source handed over take turns. The canvas has
// no margin, so that rows as wide as it are written several at once.
Decoded TestGifDecoder::decodeReopened(const QByteArray &gif)
{
    Decoded d;
    if (!reused_) {
        reused_ = GifDecoder::open(memorySource(gif), Limits{}, &d.error);
        return reused_ ? decodeAll(*reused_, {.margin = 0}) : d;
    }
    const bool opened = ++reopened_ % 2
        ? reused_->reopen(
            std::as_bytes(std::span(gif.constData(), std::size_t(gif.size()))), Limits{}, &d.error)
        : reused_->reopen(memorySource(gif), Limits{}, &d.error);
    return opened ? decodeAll(*reused_, {.margin = 0}) : d;
}

void TestGifDecoder::behaviour()
{
    QFETCH(Case, c);
    QVERIFY2(!c.gif.isEmpty(), "the case's GIF could not be built as described");
    expectDecoded(c, decodeAll(memorySource(c.gif)));
    if (QTest::currentTestFailed())
        return;
    expectDecoded(c, decodeReopened(c.gif));
    if (QTest::currentTestFailed())
        QFAIL("with a decoder reopened after the row before");
}

// Each damaged file decodes as its row says, and again the same after a
// rewind: the animation ends at the damaged frame on every play.
void TestGifDecoder::damagedFiles()
{
    QFETCH(Case, c);
    QVERIFY2(!c.gif.isEmpty(), "the case's GIF could not be built as described");
    ErrorInfo err;
    auto decoder = GifDecoder::open(memorySource(c.gif), Limits{}, &err);
    QVERIFY2(decoder, err.message().c_str());
    for (int play = 1; play <= 2; ++play) {
        decoder->rewind();
        expectDecoded(c, decodeAll(*decoder));
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("on play %1").arg(play)));
    }
    expectDecoded(c, decodeReopened(c.gif));
    if (QTest::currentTestFailed())
        QFAIL("with a decoder reopened after the row before");
}

static QString fixture(const QString &name)
{
    return qEnvironmentVariable("QUORVEL_FIXTURES_DIR", QStringLiteral(QUORVEL_FIXTURES_FALLBACK))
        + QStringLiteral("/gif/") + name;
}

void TestGifDecoder::fixtureFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Case>("c");
    const QRgb lime = G, yellow = 0xFFFFFF00, magenta = 0xFFFF00FF;
    QTest::newRow("im-loop3.gif") << "im-loop3.gif"
                                  << Case{.canvas = {4, 3},
                                         .frames = 2,
                                         .delaysCs = {7, 7},
                                         .transparent = {-1, -1},
                                         .loop = 2,
                                         .pixels = {{0, 0, 0, R}, {0, 3, 2, R}, {1, 0, 0, B},
                                             {1, 3, 2, B}}};
    QList<Px> rows;
    const QList<QRgb> rowColours{R, lime, B, W, K};
    for (int y = 0; y < 10; ++y)
        rows << Px{0, y % 6, y, rowColours[y / 2]};
    QTest::newRow("gs-interlaced.gif")
        << "gs-interlaced.gif" << Case{.canvas = {6, 10}, .frames = 1, .loop = -1, .pixels = rows};
    const QList<Px> disposal{{0, 0, 0, R}, {0, 7, 7, R}, {1, 1, 1, lime}, {1, 2, 2, lime},
        {1, 3, 3, R}, {2, 1, 1, R}, {2, 4, 4, B}, {2, 6, 6, B}, {2, 7, 7, R}, {3, 4, 4, T},
        {3, 6, 6, T}, {3, 0, 0, W}, {3, 1, 0, R}, {3, 7, 7, R}};
    QTest::newRow("gs-disposal.gif") << "gs-disposal.gif"
                                     << Case{.canvas = {8, 8},
                                            .frames = 4,
                                            .delaysCs = {10, 20, 0, 1},
                                            .disposals = {0, 3, 2, 0},
                                            .transparent = {-1, -1, -1, 0},
                                            .loop = -1,
                                            .pixels = disposal};
    QTest::newRow("gs-forever.gif") << "gs-forever.gif"
                                    << Case{.canvas = {3, 3},
                                           .frames = 2,
                                           .delaysCs = {5, 5},
                                           .loop = 0,
                                           .pixels = {{0, 1, 1, yellow}, {1, 2, 2, magenta}}};
    QTest::newRow("gs-truncated.gif") << "gs-truncated.gif"
                                      << Case{.canvas = {8, 8},
                                             .frames = 3,
                                             .delaysCs = {10, 20, 0},
                                             .disposals = {0, 3, 2},
                                             .loop = -1,
                                             .warnings = {"truncated at frame 3"},
                                             .pixels = {{2, 4, 4, B}, {2, 1, 1, R}}};
}

void TestGifDecoder::fixtureFiles()
{
    QFETCH(QString, file);
    QFETCH(Case, c);
    for (FileMode mode : {FileMode::Stream, FileMode::Preload}) {
        ErrorInfo err;
        auto source = openFile(fixture(file).toStdString(), mode, Limits{}, &err);
        QVERIFY2(source, qPrintable(file + ": " + QString::fromStdString(err.message())));
        expectDecoded(c, decodeAll(std::move(source)));
        if (QTest::currentTestFailed())
            QFAIL(mode == FileMode::Stream ? "streamed" : "preloaded");
    }
}

void TestGifDecoder::effectiveDelay_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("ms");
    QTest::newRow("0 cs") << 0 << 100;
    QTest::newRow("1 cs") << 1 << 100;
    QTest::newRow("2 cs") << 2 << 20;
    QTest::newRow("10 cs") << 10 << 100;
    QTest::newRow("65535 cs") << 65535 << 655350;
}

void TestGifDecoder::effectiveDelay()
{
    QFETCH(int, raw);
    QFETCH(int, ms);
    FrameInfo f;
    f.delayCs = std::uint16_t(raw);
    QCOMPARE(int(f.effectiveDelayMs()), ms);
}

void TestGifDecoder::totalPlays_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("plays");
    QTest::newRow("none: once") << -1 << 1;
    QTest::newRow("0: forever") << 0 << 0;
    QTest::newRow("1: twice") << 1 << 2;
    QTest::newRow("65535") << 65535 << 65536;
}

void TestGifDecoder::totalPlays()
{
    QFETCH(int, stored);
    QFETCH(int, plays);
    const auto loop
        = stored < 0 ? std::nullopt : std::optional<std::uint16_t>(std::uint16_t(stored));
    QCOMPARE(int(quorvel::core::totalPlays(loop)), plays);
}

void TestGifDecoder::errors_data()
{
    QTest::addColumn<QByteArray>("gif");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const int notGif = int(Error::NotGif), noImage = int(Error::NoImageData),
              tooLarge = int(Error::ImageTooLarge);
    QTest::newRow("empty") << QByteArray() << notGif << "not a GIF file";
    QTest::newRow("3 bytes") << QByteArray("GIF") << notGif << "not a GIF file";
    QTest::newRow("bad version") << QByteArray("GIF88a\1\0\1\0\0\0\0;", 14) << notGif
                                 << "not a GIF file";
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << notGif
                         << "not a GIF file";
    QTest::newRow("screen descriptor cut")
        << QByteArray("GIF89a\1\0", 8) << noImage << "no image data";
    GifBuilder header;
    header.header(4, 4, kRgbw);
    QTest::newRow("header and trailer only")
        << GifBuilder(header).trailer().bytes() << noImage << "no image data";
    QTest::newRow("header, no trailer") << header.bytes() << noImage << "no image data";
    QTest::newRow("global table cut") << header.bytes().left(15) << noImage << "no image data";
    QTest::newRow("junk before first frame")
        << GifBuilder(header).raw("\x01").image(fill(0, 0, 1, 1, 0)).trailer().bytes() << noImage
        << "no image data";
    for (int size : {12, 255})
        QTest::addRow("first frame LZW code size %d", size)
            << GifBuilder(header)
                   .image(withLzw(fill(0, 0, 1, 1, 0), lzwLiterals({0}), size))
                   .trailer()
                   .bytes()
            << noImage << "no image data";
    QTest::newRow("first frame descriptor cut")
        << GifBuilder(header).raw("\x2C\0\0\0\0\1").bytes() << noImage << "no image data";
    QTest::newRow("screen too large")
        << GifBuilder().header(65535, 65535).image(fill(0, 0, 1, 1, 0)).trailer().bytes()
        << tooLarge << "image too large (65535 x 65535)";
    QTest::newRow("first frame grows canvas too large")
        << GifBuilder()
               .header(1, 1)
               .image(withLzw(img(60000, 60000, 5000, 5000, {}), lzwLiterals({0}), 2))
               .trailer()
               .bytes()
        << tooLarge << "image too large (65000 x 65000)";
}

void TestGifDecoder::errors()
{
    QFETCH(QByteArray, gif);
    QFETCH(int, code);
    QFETCH(QString, message);
    ErrorInfo err;
    auto decoder = GifDecoder::open(memorySource(gif), Limits{}, &err);
    QVERIFY2(!decoder, "wanted an error, the file opened");
    QCOMPARE(int(err.code), code);
    QCOMPARE(QString::fromStdString(err.message()), message);

    // Reopened on it, a decoder that held an animation fails the same way and
    // holds no frame, until it is reopened on a good file.
    GifBuilder builder;
    const QByteArray good = builder.header(2, 1, kRgbw).image(img(0, 0, 2, 1, {2, 3})).trailer();
    decoder = GifDecoder::open(memorySource(good), Limits{}, &err);
    QVERIFY(decoder);
    QVERIFY(!decoder->reopen(memorySource(gif), Limits{}, &err));
    QCOMPARE(int(err.code), code);
    QCOMPARE(int(decoder->frameCount()), 0);
    std::uint32_t pixels[2] = {};
    const CanvasView view{reinterpret_cast<std::byte *>(pixels), 2, 1, 8, PixelOrder::BGRA};
    QCOMPARE(decoder->decodeNext(view).status, DecodeStatus::End);
    QVERIFY(decoder->reopen(
        std::as_bytes(std::span(good.constData(), std::size_t(good.size()))), Limits{}, &err));
    QCOMPARE(decoder->decodeNext(view).status, DecodeStatus::LastFrame);
    QCOMPARE(pixels[0], B);
    QCOMPARE(pixels[1], W);
}

void TestGifDecoder::fileErrors_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::newRow("not found") << "missing" << int(Error::FileNotFound);
    QTest::newRow("directory") << "directory" << int(Error::NotRegularFile);
    QTest::newRow("/dev/zero") << "device" << int(Error::NotRegularFile);
    QTest::newRow("FIFO") << "fifo" << int(Error::NotRegularFile);
    QTest::newRow("permission denied") << "unreadable" << int(Error::AccessDenied);
    QTest::newRow("not a GIF on disk") << "text" << int(Error::NotGif);
    QTest::newRow("name too long") << "long name" << int(Error::NameTooLong);
    QTest::newRow("symbolic link loop") << "link loop" << int(Error::SymlinkLoop);
}

void TestGifDecoder::fileErrors()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("x.gif"));
    if (kind == QLatin1String("directory")) {
        path = dir.path();
    } else if (kind == QLatin1String("device")) {
        path = QStringLiteral("/dev/zero");
    } else if (kind == QLatin1String("long name")) {
        path = dir.filePath(QString(NAME_MAX + 1, u'n'));
    } else if (kind == QLatin1String("link loop")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("y.gif")), path));
        QVERIFY(QFile::link(path, dir.filePath(QStringLiteral("y.gif"))));
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(path.toLocal8Bit().constData(), 0600) == 0);
    } else if (kind == QLatin1String("unreadable") || kind == QLatin1String("text")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kind == QLatin1String("text") ? "hello, world\n" : "GIF89a");
        f.close();
        if (kind == QLatin1String("unreadable")) {
            if (::geteuid() == 0)
                QSKIP("root reads files whatever their permissions");
            QVERIFY(f.setPermissions(QFileDevice::WriteOwner));
        }
    }
    for (FileMode mode : {FileMode::Stream, FileMode::Preload}) {
        ErrorInfo err;
        auto source = openFile(path.toStdString(), mode, Limits{}, &err);
        if (source) {
            auto decoder = GifDecoder::open(std::move(source), Limits{}, &err);
            QVERIFY2(!decoder, "wanted an error, the file opened");
        }
        QVERIFY2(int(err.code) == code,
            qPrintable(QStringLiteral("%1: wanted error %2, got %3 (%4)")
                           .arg(kind)
                           .arg(code)
                           .arg(int(err.code))
                           .arg(QString::fromStdString(err.message()))));
    }
}

void TestGifDecoder::canvasLimit()
{
    Limits limits;
    limits.maxCanvasPixels = 100;
    ErrorInfo err;
    QVERIFY(GifDecoder::open(
        memorySource(GifBuilder().header(10, 10).image(fill(0, 0, 10, 10, 0)).trailer().bytes()),
        limits, &err));
    QVERIFY(!GifDecoder::open(
        memorySource(GifBuilder().header(10, 11).image(fill(0, 0, 1, 1, 0)).trailer().bytes()),
        limits, &err));
    QCOMPARE(QString::fromStdString(err.message()), QStringLiteral("image too large (10 x 11)"));
}

// Preload copies the file only when it fits maxFileBytes; Stream mode has no
// such limit, as it keeps no copy.
void TestGifDecoder::preloadLimit()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.gif"));
    const QByteArray gif
        = GifBuilder().header(1, 1, kRgbw).image(fill(0, 0, 1, 1, 1)).trailer().bytes();
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(gif);
    f.close();
    Limits limits;
    limits.maxFileBytes = std::uint64_t(gif.size() - 1);
    ErrorInfo err;
    QVERIFY(!openFile(path.toStdString(), FileMode::Preload, limits, &err));
    QCOMPARE(QString::fromStdString(err.message()), QStringLiteral("file too large"));
    auto stream = openFile(path.toStdString(), FileMode::Stream, limits, &err);
    QVERIFY(stream);
    QVERIFY(GifDecoder::open(std::move(stream), limits, &err));
    limits.maxFileBytes = std::uint64_t(gif.size());
    QVERIFY(openFile(path.toStdString(), FileMode::Preload, limits, &err));
}

// The budget counts the frame index: with room for exactly n frames beyond
// the smallest budget that opens at all, the animation stops at frame n + 1.
void TestGifDecoder::budgetEndsAnimation()
{
    GifBuilder b;
    b.header(2, 2, kRgbw);
    for (int i = 0; i < 500; ++i)
        b.image(fill(0, 0, 1, 1, std::uint8_t(i % 4)));
    const QByteArray gif = b.trailer().bytes();
    bool onlyOutOfMemory = true;
    auto opens = [&](std::uint64_t budget) {
        Limits limits;
        limits.memoryBudgetBytes = budget;
        ErrorInfo err;
        auto d = GifDecoder::open(memorySource(gif), limits, &err);
        if (!d && err.code != Error::OutOfMemory)
            onlyOutOfMemory = false;
        return d;
    };
    std::uint64_t lo = 0, hi = Limits{}.memoryBudgetBytes;
    QVERIFY(opens(hi) && opens(hi)->frameCount() == 500);
    while (lo + 1 < hi) {
        const std::uint64_t mid = (lo + hi) / 2;
        (opens(mid) ? hi : lo) = mid;
    }
    QVERIFY2(onlyOutOfMemory, "a budget too small must fail with OutOfMemory");
    auto smallest = opens(hi);
    QCOMPARE(int(smallest->frameCount()), 1);
    auto d = opens(hi + 10 * sizeof(FrameInfo));
    QVERIFY(d);
    QCOMPARE(int(d->frameCount()), 11);
    QCOMPARE(warningTexts(d->warnings()), QStringList{"too many frames (stopped at frame 11)"});
    const Decoded all = decodeAll(*d);
    QCOMPARE(all.canvases.size(), 11);
    QCOMPARE(all.results.last().status, DecodeStatus::LastFrame);
}

void TestGifDecoder::budgetBelowCanvas()
{
    Limits limits;
    limits.memoryBudgetBytes = 1024 * 1024;
    ErrorInfo err;
    QVERIFY(!GifDecoder::open(
        memorySource(GifBuilder().header(1000, 1000).image(fill(0, 0, 1, 1, 0)).trailer().bytes()),
        limits, &err));
    QCOMPARE(int(err.code), int(Error::OutOfMemory));
}

void TestGifDecoder::readsInPieces_data()
{
    QTest::addColumn<QByteArray>("gif");
    QTest::addColumn<QString>("file");
    GifBuilder big;
    big.header(300, 200, kRgbw).loop(0).extension(0xFE, QByteArray(1000, 'c'));
    std::vector<std::uint8_t> noise(300 * 200);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::uint8_t((i * 7 + i / 300) % 4);
    big.image(img(0, 0, 300, 200, noise)).gce(3, 4, 2);
    Image il = img(10, 10, 100, 50, std::vector<std::uint8_t>(noise.begin(), noise.begin() + 5000));
    il.interlaced = true;
    il.localTable = {W, B, G, R};
    big.image(il).gce(2).image(fill(5, 5, 40, 40, 1)).trailer();
    QTest::newRow("built 300x200, 3 frames") << big.bytes() << QString();
    for (const char *name : {"gs-disposal.gif", "gs-truncated.gif", "gs-interlaced.gif"})
        QTest::newRow(name) << QByteArray() << QString::fromLatin1(name);
    QTest::newRow("truncated in frame data")
        << big.bytes().left(big.bytes().size() / 2) << QString();
}

// The same animation read whole, in small pieces and from disk gives the same frames.
void TestGifDecoder::readsInPieces()
{
    QFETCH(QByteArray, gif);
    QFETCH(QString, file);
    if (!file.isEmpty()) {
        QFile f(fixture(file));
        QVERIFY(f.open(QIODevice::ReadOnly));
        gif = f.readAll();
    }
    const Decoded whole = decodeAll(memorySource(gif));
    QVERIFY(!whole.error);
    QVERIFY(!whole.canvases.isEmpty());
    for (std::size_t piece : {1, 13, 787, 4096}) {
        const Decoded d = decodeAll(std::make_unique<ChunkedSource>(gif, piece));
        QVERIFY2(!d.error,
            qPrintable(QStringLiteral("pieces of %1: %2")
                           .arg(piece)
                           .arg(QString::fromStdString(d.error.message()))));
        QCOMPARE(d.warnings, whole.warnings);
        QCOMPARE(d.canvases.size(), whole.canvases.size());
        for (int i = 0; i < d.canvases.size(); ++i)
            QVERIFY2(d.canvases[i] == whole.canvases[i],
                qPrintable(QStringLiteral("pieces of %1: frame %2 differs").arg(piece).arg(i)));
    }
}

void TestGifDecoder::fileBreaksWhilePlaying_data()
{
    QTest::addColumn<bool>("shrink");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QRgb>("firstPixel");
    // A failed read delivers nothing; a short one delivers the bytes still there.
    QTest::newRow("read error") << false << "read failed at frame 1" << R;
    QTest::newRow("file shrank") << true << "truncated at frame 1" << G;
}

// The scan saw the whole file; then, while frame 1 is decoded, the source
// fails or ends early: frame 1 is drawn as far as read and is the last.
void TestGifDecoder::fileBreaksWhilePlaying()
{
    QFETCH(bool, shrink);
    QFETCH(QString, warning);
    QFETCH(QRgb, firstPixel);
    GifBuilder b;
    // The comment puts frame 1 beyond what the reader kept from the scan.
    b.header(64, 64, kRgbw).image(fill(0, 0, 64, 64, 0)).extension(0xFE, QByteArray(1 << 20, 'c'));
    const qsizetype frame1 = b.bytes().size();
    std::vector<std::uint8_t> green(64 * 64, 1);
    b.image(img(0, 0, 64, 64, green)).image(fill(0, 0, 64, 64, 2)).trailer();
    auto source = std::make_unique<BreakingSource>(
        b.bytes(), std::uint64_t(frame1 + 10 + 1 + 1 + 100), shrink);
    BreakingSource *raw = source.get();
    raw->armed = false;
    ErrorInfo err;
    auto decoder = GifDecoder::open(std::move(source), Limits{}, &err);
    QVERIFY(decoder);
    QCOMPARE(int(decoder->frameCount()), 3);
    raw->armed = true;
    const Decoded d = decodeAll(*decoder);
    QCOMPARE(d.canvases.size(), 2);
    QCOMPARE(int(decoder->frameCount()), 2);
    QCOMPARE(d.results.last().status, DecodeStatus::LastFrame);
    QCOMPARE(d.warnings, QStringList{warning});
    QCOMPARE(argbText(d.canvases[1].pixel(0, 0)), argbText(firstPixel));
    QCOMPARE(argbText(d.canvases[1].pixel(63, 63)), argbText(R)); // frame 0 shows through
}

void TestGifDecoder::rewindReplays()
{
    LzwWriter w(2);
    w.literals({1, 1, 1});
    w.code(w.nextFree() + 2);
    GifBuilder b;
    b.header(2, 2, kRgbw).gce(2).image(fill(0, 0, 2, 2, 0)).gce(3).image(fill(1, 1, 1, 1, 3));
    b.image(withLzw(img(0, 0, 2, 2, {}), w.finish(), 2)).image(fill(0, 0, 2, 2, 2)).trailer();
    ErrorInfo err;
    auto decoder = GifDecoder::open(memorySource(b.bytes()), Limits{}, &err);
    QVERIFY(decoder);
    QCOMPARE(int(decoder->frameCount()), 4);
    const Decoded first = decodeAll(*decoder);
    QCOMPARE(first.canvases.size(), 3);
    QCOMPARE(int(decoder->frameCount()), 3);
    QImage canvas(2, 2, QImage::Format_RGBA8888);
    const CanvasView view{reinterpret_cast<std::byte *>(canvas.bits()), 2, 2,
        std::size_t(canvas.bytesPerLine()), PixelOrder::RGBA};
    QCOMPARE(decoder->decodeNext(view).status, DecodeStatus::End);
    decoder->rewind();
    QCOMPARE(int(decoder->nextFrameIndex()), 0);
    const Decoded second = decodeAll(*decoder);
    QCOMPARE(second.canvases.size(), first.canvases.size());
    for (int i = 0; i < first.canvases.size(); ++i)
        QVERIFY2(first.canvases[i] == second.canvases[i],
            qPrintable(QStringLiteral("frame %1 differs after rewind").arg(i)));
    QCOMPARE(second.warnings, QStringList{"bad LZW code in frame 2"});
}

// Frame 0 writes its transparent pixels as transparent black instead of
// clearing its rectangle first: whatever the canvas held before (the marker of
// decodeAll), every pixel shows as if cleared, and the colour of the index
// comes back for the frames after it.
void TestGifDecoder::firstFrameOnClearedCanvas_data()
{
    QTest::addColumn<QByteArray>("gif");
    QTest::addColumn<QList<Px>>("pixels");
    {
        GifBuilder b;
        b.header(4, 2, kRgbw).gce(0, 0, 0).image(img(1, 0, 2, 2, {0, 1, 1, 0}));
        b.image(img(0, 0, 1, 1, {0})).trailer();
        QTest::newRow("frame within the canvas, then its transparent index opaque")
            << b.bytes()
            << QList<Px>{{0, 0, 0, T}, {0, 1, 0, T}, {0, 2, 0, G}, {0, 1, 1, G}, {0, 2, 1, T},
                   {0, 3, 1, T}, {1, 0, 0, R}, {1, 1, 0, T}};
    }
    {
        GifBuilder b;
        b.header(3, 2, kRgbw).gce(0, 0, 1).image(img(0, 0, 2, 2, {1, 0, 1})).trailer();
        QTest::newRow("data ends inside the frame")
            << b.bytes()
            << QList<Px>{{0, 0, 0, T}, {0, 1, 0, R}, {0, 0, 1, T}, {0, 1, 1, T}, {0, 2, 0, T}};
    }
    {
        GifBuilder b;
        b.header(2, 1, {R, G}).gce(0, 0, 3).image(img(0, 0, 2, 1, {3, 1}));
        b.image(img(0, 0, 1, 1, {3})).trailer();
        QTest::newRow("transparent index beyond the table")
            << b.bytes() << QList<Px>{{0, 0, 0, T}, {0, 1, 0, G}, {1, 0, 0, K}};
    }
}

void TestGifDecoder::firstFrameOnClearedCanvas()
{
    QFETCH(QByteArray, gif);
    QFETCH(QList<Px>, pixels);
    const Decoded d = decodeAll(memorySource(gif));
    for (const Px &p : pixels) {
        QVERIFY2(
            p.frame < d.canvases.size(), qPrintable(QStringLiteral("no frame %1").arg(p.frame)));
        const QRgb seen = d.canvases[p.frame].pixel(p.x, p.y);
        QVERIFY2(seen == p.argb,
            qPrintable(QStringLiteral("frame %1 pixel (%2,%3): wanted %4, saw %5")
                           .arg(p.frame)
                           .arg(p.x)
                           .arg(p.y)
                           .arg(argbText(p.argb), argbText(seen))));
    }
}

void TestGifDecoder::pixelOrders()
{
    GifBuilder b;
    b.header(3, 1, {0xFF102030, 0xFF405060}).gce(0, 0, 1).image(img(0, 0, 2, 1, {0, 1})).trailer();
    for (PixelOrder order : {PixelOrder::RGBA, PixelOrder::BGRA}) {
        ErrorInfo err;
        auto decoder = GifDecoder::open(memorySource(b.bytes()), Limits{}, &err);
        QVERIFY(decoder);
        const Decoded d = decodeAll(*decoder, {.order = order});
        QCOMPARE(d.canvases.size(), 1);
        QCOMPARE(argbText(d.canvases[0].pixel(0, 0)), argbText(0xFF102030));
        QCOMPARE(argbText(d.canvases[0].pixel(1, 0)), argbText(T));
        // Transparent pixels are four zero bytes in either order.
        QCOMPARE(argbText(d.canvases[0].pixel(2, 0)), argbText(T));
    }
}

void TestGifDecoder::badCanvasFails()
{
    GifBuilder b;
    b.header(4, 4, kRgbw).image(fill(0, 0, 4, 4, 1)).trailer();
    ErrorInfo err;
    auto decoder = GifDecoder::open(memorySource(b.bytes()), Limits{}, &err);
    QVERIFY(decoder);
    std::vector<std::byte> pixels(4 * 4 * 4);
    const CanvasView small{pixels.data(), 3, 4, 16, PixelOrder::RGBA};
    const CanvasView narrowStride{pixels.data(), 4, 4, 12, PixelOrder::RGBA};
    const CanvasView none{nullptr, 4, 4, 16, PixelOrder::RGBA};
    QCOMPARE(decoder->decodeNext(small).status, DecodeStatus::Failed);
    QCOMPARE(decoder->decodeNext(narrowStride).status, DecodeStatus::Failed);
    QCOMPARE(decoder->decodeNext(none).status, DecodeStatus::Failed);
    QCOMPARE(int(decoder->nextFrameIndex()), 0);
    const CanvasView good{pixels.data(), 4, 4, 16, PixelOrder::RGBA};
    QCOMPARE(decoder->decodeNext(good).status, DecodeStatus::LastFrame);
}

// A 0 x 4 screen whose first frame is 0 x 0 (with disposal 3, so the saved
// rectangle is empty too) opens with a 0 x 4 canvas: it needs no buffer.
void TestGifDecoder::emptyCanvasNeedsNoPixels()
{
    GifBuilder b;
    b.header(0, 4, kRgbw)
        .gce(3)
        .image(img(0, 0, 0, 0, {}))
        .gce(2)
        .image(img(0, 0, 0, 0, {}))
        .trailer();
    ErrorInfo err;
    auto decoder = GifDecoder::open(memorySource(b.bytes()), Limits{}, &err);
    QVERIFY(decoder);
    QCOMPARE(int(decoder->width()), 0);
    QCOMPARE(int(decoder->height()), 4);
    const CanvasView none{nullptr, 0, 4, 0, PixelOrder::RGBA};
    QCOMPARE(decoder->decodeNext(none).status, DecodeStatus::Ok);
    QCOMPARE(decoder->decodeNext(none).status, DecodeStatus::LastFrame);
    decoder->rewind();
    QCOMPARE(decoder->decodeNext(none).status, DecodeStatus::Ok);
}

QTEST_GUILESS_MAIN(TestGifDecoder)
#include "tst_gifdecoder.moc"
