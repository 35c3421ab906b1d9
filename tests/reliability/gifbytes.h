#pragma once

// Writes GIF files field by field, so that a test can build exactly the
// damage it means, with every field named at the call site.

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <initializer_list>
#include <vector>

class GifBytes {
public:
    // "GIF89a" by default; any 6 bytes for bad-signature cases.
    explicit GifBytes(const QByteArray &signature = "GIF89a") { out_ += signature; }

    // Logical screen descriptor. globalTableBits: -1 for no global colour
    // table, else 0..7 for 2^(bits+1) entries (written by colorTable()).
    GifBytes &screen(int width, int height, int globalTableBits = 1, int background = 0)
    {
        u16(width);
        u16(height);
        const int flags = globalTableBits < 0 ? 0 : (0x80 | 0x70 | globalTableBits);
        u8(flags); // packed: table flag, colour resolution 8 bits, table size
        u8(background); // background colour index
        u8(0); // pixel aspect ratio
        return *this;
    }

    // A colour table of `entries` colours: entry i is palette(i).
    GifBytes &colorTable(int entries)
    {
        for (int i = 0; i < entries; ++i) {
            const std::uint32_t rgb = palette(i);
            u8(rgb >> 16);
            u8((rgb >> 8) & 0xff);
            u8(rgb & 0xff);
        }
        return *this;
    }

    // Graphic Control Extension. blockSize other than 4 writes that many
    // bytes (the fields first, then zeros) to model a wrong size.
    GifBytes &gce(int disposal, int delayCs, int transparentIndex = -1, int blockSize = 4)
    {
        u8(0x21); // extension introducer
        u8(0xf9); // graphic control label
        u8(blockSize); // block size, 4 in a valid file
        QByteArray body;
        body += char((disposal << 2) | (transparentIndex >= 0 ? 1 : 0)); // packed fields
        body += char(delayCs & 0xff); // delay, little-endian
        body += char(delayCs >> 8);
        body += char(transparentIndex >= 0 ? transparentIndex : 0); // transparent index
        body.resize(blockSize, '\0');
        out_ += body;
        u8(0); // block terminator
        return *this;
    }

    // NETSCAPE2.0 application extension with a loop count.
    GifBytes &netscape(int loops)
    {
        u8(0x21); // extension introducer
        u8(0xff); // application extension label
        u8(11); // block size
        out_ += "NETSCAPE2.0"; // identifier and authentication code
        u8(3); // sub-block length
        u8(1); // sub-block id 1: loop count
        u16(loops);
        u8(0); // block terminator
        return *this;
    }

    // Image descriptor. localTableBits as for screen(); interlaced sets the flag.
    GifBytes &image(
        int left, int top, int width, int height, int localTableBits = -1, bool interlaced = false)
    {
        u8(0x2c); // image separator
        u16(left);
        u16(top);
        u16(width);
        u16(height);
        int flags = interlaced ? 0x40 : 0;
        if (localTableBits >= 0)
            flags |= 0x80 | localTableBits;
        u8(flags); // packed: local table flag, interlace, table size
        return *this;
    }

    // Image data: the LZW minimum code size byte, then `codes` packed
    // least-significant bit first with the widths a decoder reads them at,
    // cut into sub-blocks of up to 255 bytes, then the block terminator.
    GifBytes &lzw(int minCodeSize, const std::vector<int> &codes)
    {
        u8(minCodeSize); // LZW minimum code size
        return subBlocks(packCodes(minCodeSize, codes));
    }

    // Image data whose pixels are all literal codes: a clear code, one code
    // per pixel, the end code. No string ever repeats, so the table grows by
    // one entry per code and, for more than 4093 pixels, fills up and stays
    // full with 12-bit codes (no clear code is sent again).
    GifBytes &pixels(int minCodeSize, const std::vector<int> &indexes)
    {
        const int clear = 1 << minCodeSize;
        std::vector<int> codes;
        codes.reserve(indexes.size() + 2);
        codes.push_back(clear);
        codes.insert(codes.end(), indexes.begin(), indexes.end());
        codes.push_back(clear + 1);
        return lzw(minCodeSize, codes);
    }

    // Data sub-blocks of up to 255 bytes and the terminator.
    GifBytes &subBlocks(const QByteArray &data)
    {
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray part = data.mid(at, 255);
            u8(int(part.size())); // sub-block length
            out_ += part;
        }
        u8(0); // block terminator
        return *this;
    }

    GifBytes &raw(const QByteArray &bytes)
    {
        out_ += bytes;
        return *this;
    }
    GifBytes &u8(int value)
    {
        out_ += char(value & 0xff);
        return *this;
    }
    GifBytes &u16(int value)
    {
        u8(value & 0xff);
        return u8((value >> 8) & 0xff);
    }
    GifBytes &trailer() { return u8(0x3b); }

    QByteArray bytes() const { return out_; }
    operator QByteArray() const { return out_; }

    // The colour of table entry i: distinct, opaque, easy to tell apart.
    static std::uint32_t palette(int i)
    {
        static const std::uint32_t first[]
            = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x00ffff, 0xff00ff, 0x808080, 0xffffff};
        if (i < 8)
            return first[i];
        return std::uint32_t((i * 37) & 0xff) << 16 | std::uint32_t((i * 91) & 0xff) << 8
            | std::uint32_t((i * 53) & 0xff);
    }

    // Packs codes with the widths a GIF decoder reads them at: minCodeSize + 1
    // after a clear code, one more bit each time the code count since the
    // clear passes the next power of two (as giflib counts), at most 12.
    static QByteArray packCodes(int minCodeSize, const std::vector<int> &codes)
    {
        const int clear = 1 << minCodeSize;
        int width = minCodeSize + 1;
        int running = clear + 2;
        QByteArray out;
        std::uint32_t acc = 0;
        int bits = 0;
        for (const int code : codes) {
            acc |= std::uint32_t(code & ((1 << width) - 1)) << bits;
            bits += width;
            while (bits >= 8) {
                out += char(acc & 0xff);
                acc >>= 8;
                bits -= 8;
            }
            if (code == clear) {
                width = minCodeSize + 1;
                running = clear + 2;
                continue;
            }
            if (running < 4097 && ++running > (1 << width) && width < 12)
                ++width;
        }
        if (bits > 0)
            out += char(acc & 0xff);
        return out;
    }

private:
    QByteArray out_;
};
