// SPDX-License-Identifier: MIT
#pragma once

// Writes GIF files byte by byte for the tests and tools, so that each odd
// case can be built exactly: whole images from their indices or LZW codes,
// or field by field where a case breaks the structure. Every field is
// commented where it is written. The one LZW packer is LzwWriter.

#include <QByteArray>
#include <QList>
#include <QRgb>

#include <cstdint>
#include <vector>

namespace quorvel::test {

// Packs LZW codes least-significant bit first, tracking the code width as a
// GIF decoder does: the width grows when the next free entry reaches
// 1 << width (at most 12 bits), and a clear code resets it.
class LzwWriter {
public:
    explicit LzwWriter(int minCodeSize)
        : minCodeSize_(minCodeSize)
    {
        reset();
    }

    unsigned clearCode() const { return 1u << minCodeSize_; }
    unsigned endCode() const { return clearCode() + 1; }
    unsigned nextFree() const { return next_; }
    int width() const { return width_; }

    // Writes one code. A code other than clear/end after an earlier one adds
    // a table entry (until the table holds 4096).
    void code(unsigned c)
    {
        if (c >= (1u << width_))
            fits_ = false;
        put(c);
        if (c == clearCode()) {
            reset();
            return;
        }
        if (havePrevious_ && next_ < 4096)
            ++next_;
        havePrevious_ = true;
        while (next_ >= (1u << width_) && width_ < 12)
            ++width_;
    }

    // A clear code, then every index as a literal, clearing again before the
    // table fills so that the stream stays valid for any decoder.
    void literals(const std::vector<std::uint8_t> &indices)
    {
        code(clearCode());
        for (std::uint8_t i : indices) {
            if (next_ >= 4094)
                code(clearCode());
            code(i);
        }
    }

    // The packed codes; null when a code did not fit its width (a test bug).
    QByteArray finish()
    {
        if (!fits_)
            return {};
        if (bitCount_ > 0)
            bytes_.append(char(bitBuffer_ & 0xFF));
        bitCount_ = 0;
        bitBuffer_ = 0;
        return bytes_;
    }

private:
    void reset()
    {
        next_ = clearCode() + 2;
        width_ = minCodeSize_ + 1;
        havePrevious_ = false;
    }
    void put(unsigned c)
    {
        bitBuffer_ |= std::uint64_t(c) << bitCount_;
        bitCount_ += width_;
        while (bitCount_ >= 8) {
            bytes_.append(char(bitBuffer_ & 0xFF));
            bitBuffer_ >>= 8;
            bitCount_ -= 8;
        }
    }

    int minCodeSize_;
    unsigned next_ = 0;
    int width_ = 0;
    bool havePrevious_ = false;
    bool fits_ = true;
    std::uint64_t bitBuffer_ = 0;
    int bitCount_ = 0;
    QByteArray bytes_;
};

// Literal-only LZW data for indices, ending with an end code.
inline QByteArray lzwLiterals(const std::vector<std::uint8_t> &indices, int minCodeSize = 2)
{
    LzwWriter w(minCodeSize);
    w.literals(indices);
    w.code(w.endCode());
    return w.finish();
}

// The given codes packed as they are (clear and end codes included); null
// when a code does not fit its width.
inline QByteArray lzwCodes(int minCodeSize, const std::vector<unsigned> &codes)
{
    LzwWriter w(minCodeSize);
    for (unsigned c : codes)
        w.code(c);
    return w.finish();
}

// n opaque colours, easy to tell apart: red, green, blue, yellow, cyan,
// magenta, grey, white, then a spread of others.
inline QList<QRgb> distinctColours(int n)
{
    static constexpr QRgb kFirst[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF,
        0xFFFF00FF, 0xFF808080, 0xFFFFFFFF};
    QList<QRgb> out;
    for (int i = 0; i < n; ++i)
        out << (i < 8 ? kFirst[i] : qRgb((i * 37) & 0xFF, (i * 91) & 0xFF, (i * 53) & 0xFF));
    return out;
}

class GifBuilder {
public:
    struct Image {
        int left = 0, top = 0, width = 1, height = 1;
        std::vector<std::uint8_t> indices; // encoded as literals unless lzw is set
        QByteArray lzw; // raw LZW data (without the sub-block framing)
        int minCodeSize = 2;
        QList<QRgb> localTable; // empty: none
        bool interlaced = false;
        bool terminate = true; // write the block terminator after the data
        bool broken = false; // the test could not build its data
    };

    // Header and logical screen descriptor, then the global table if any.
    GifBuilder &header(
        int width, int height, const QList<QRgb> &globalTable = {}, int background = 0)
    {
        bytes_.append("GIF89a"); // signature and version
        le16(width); // logical screen width
        le16(height); // logical screen height
        // packed: global table flag, colour resolution 7, table size bits
        bytes_.append(char(globalTable.isEmpty() ? 0x70 : 0xF0 | tableBits(globalTable.size())));
        bytes_.append(char(background)); // background colour index
        bytes_.append(char(0)); // pixel aspect ratio
        table(globalTable);
        return *this;
    }

    // Graphic Control Extension. disposal 0..7, delay in centiseconds,
    // transparent -1 for none.
    GifBuilder &gce(int disposal, int delayCs = 0, int transparent = -1)
    {
        bytes_.append(char(0x21)); // extension introducer
        bytes_.append(char(0xF9)); // graphic control label
        bytes_.append(char(4)); // block size
        // packed: disposal in bits 2-4, transparency flag in bit 0
        bytes_.append(char(((disposal & 7) << 2) | (transparent >= 0 ? 1 : 0)));
        le16(delayCs); // delay time
        bytes_.append(char(transparent >= 0 ? transparent : 0)); // transparent colour index
        bytes_.append(char(0)); // block terminator
        return *this;
    }

    // Application extension with the looping sub-block (id 1, count).
    GifBuilder &loop(int count, const char *application = "NETSCAPE2.0")
    {
        bytes_.append(char(0x21)); // extension introducer
        bytes_.append(char(0xFF)); // application extension label
        bytes_.append(char(11)); // block size
        bytes_.append(application, 11); // identifier and authentication code
        bytes_.append(char(3)); // sub-block size
        bytes_.append(char(1)); // sub-block id: loop count
        le16(count); // loop count
        bytes_.append(char(0)); // block terminator
        return *this;
    }

    // Any extension: introducer, label, payload as sub-blocks.
    GifBuilder &extension(int label, const QByteArray &payload)
    {
        bytes_.append(char(0x21)); // extension introducer
        bytes_.append(char(label)); // extension label
        bytes_.append(subBlocks(payload)); // data sub-blocks and terminator
        return *this;
    }

    // The image descriptor and local colour table of im; its data must follow.
    GifBuilder &descriptor(const Image &im)
    {
        bytes_.append(char(0x2C)); // image separator
        le16(im.left); // image left position
        le16(im.top); // image top position
        le16(im.width); // image width
        le16(im.height); // image height
        // packed: local table flag, interlace flag, table size bits
        int packed = im.interlaced ? 0x40 : 0;
        if (!im.localTable.isEmpty())
            packed |= 0x80 | tableBits(im.localTable.size());
        bytes_.append(char(packed));
        table(im.localTable); // local colour table
        return *this;
    }

    // The whole image: descriptor, local table and data.
    GifBuilder &image(const Image &im)
    {
        broken_ = broken_ || im.broken;
        descriptor(im);
        bytes_.append(char(im.minCodeSize)); // LZW minimum code size
        const QByteArray data = im.lzw.isNull() ? lzwLiterals(im.indices, im.minCodeSize) : im.lzw;
        QByteArray blocks = subBlocks(data); // image data sub-blocks
        if (!im.terminate)
            blocks.chop(1);
        bytes_.append(blocks);
        return *this;
    }

    GifBuilder &raw(const QByteArray &b)
    {
        bytes_.append(b);
        return *this;
    }

    // One byte, or a 16-bit little-endian field, for cases built field by field.
    GifBuilder &u8(int v)
    {
        bytes_.append(char(v & 0xFF));
        return *this;
    }
    GifBuilder &u16(int v)
    {
        le16(v);
        return *this;
    }

    GifBuilder &trailer()
    {
        bytes_.append(char(0x3B)); // trailer
        return *this;
    }

    // Empty when a part could not be built.
    QByteArray bytes() const { return broken_ ? QByteArray() : bytes_; }
    operator QByteArray() const { return bytes(); }

    // data split into sub-blocks of at most 255 bytes, then a terminator.
    static QByteArray subBlocks(const QByteArray &data)
    {
        QByteArray out;
        for (qsizetype i = 0; i < data.size(); i += 255) {
            const QByteArray part = data.mid(i, 255);
            out.append(char(part.size()));
            out.append(part);
        }
        out.append(char(0));
        return out;
    }

private:
    static int tableBits(qsizetype entries)
    {
        int bits = 0;
        while ((2 << bits) < entries && bits < 7)
            ++bits;
        return bits;
    }
    void table(const QList<QRgb> &colours)
    {
        if (colours.isEmpty())
            return;
        const int entries = 2 << tableBits(colours.size());
        for (int i = 0; i < entries; ++i) {
            const QRgb c = i < colours.size() ? colours[i] : 0;
            bytes_.append(char(qRed(c))); // red
            bytes_.append(char(qGreen(c))); // green
            bytes_.append(char(qBlue(c))); // blue
        }
    }
    void le16(int v)
    {
        bytes_.append(char(v & 0xFF));
        bytes_.append(char((v >> 8) & 0xFF));
    }

    QByteArray bytes_;
    bool broken_ = false;
};

} // namespace quorvel::test
