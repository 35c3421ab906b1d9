// SPDX-License-Identifier: MIT
#pragma once

#include <gif_lib.h>

#include <QString>

#include <vector>

// A GIF as giflib's DGifSlurp reads it: the stored fields of each frame and
// its raw pixel indices, with the Graphic Control Extension that applies.
class GiflibOracle {
public:
    struct Frame {
        int left = 0, top = 0, width = 0, height = 0; // image descriptor
        int delayCs = 0;
        int disposal = 0; // as stored, 0 to 7
        int transparent = -1; // NO_TRANSPARENT_COLOR
        bool interlaced = false;
        bool localTable = false;
        const GifColorType *colors = nullptr; // local table, else global, else none
        int colorCount = 0;
        const GifByteType *indices = nullptr; // width * height, rows in display order
    };

    // Opens the file read-only and slurps it whole.
    explicit GiflibOracle(const QString &path);
    ~GiflibOracle();
    GiflibOracle(const GiflibOracle &) = delete;
    GiflibOracle &operator=(const GiflibOracle &) = delete;

    bool isOpen() const { return gif_ != nullptr; }
    // Why giflib could not read the whole file; empty when it could.
    const QString &error() const { return error_; }
    int screenWidth() const;
    int screenHeight() const;
    // The global table's entry for the background index, if there is one.
    const GifColorType *backgroundColor() const;
    // Only frames whose pixels giflib read completely.
    const std::vector<Frame> &frames() const { return frames_; }
    // The value of every NETSCAPE2.0 / ANIMEXTS1.0 loop block, in file order.
    const std::vector<int> &loopCounts() const { return loopCounts_; }

private:
    void scanLoopBlocks(const ExtensionBlock *blocks, int count);

    GifFileType *gif_ = nullptr;
    QString error_;
    std::vector<Frame> frames_;
    std::vector<int> loopCounts_;
};
