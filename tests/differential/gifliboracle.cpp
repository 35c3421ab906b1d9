// SPDX-License-Identifier: MIT
#include "gifliboracle.h"

#include <QFile>

#include <cstring>

GiflibOracle::GiflibOracle(const QString &path)
{
    int code = D_GIF_SUCCEEDED;
    gif_ = DGifOpenFileName(QFile::encodeName(path).constData(), &code);
    if (!gif_) {
        error_ = QString::fromUtf8(GifErrorString(code));
        return;
    }
    int complete = 0;
    if (DGifSlurp(gif_) == GIF_OK) {
        complete = gif_->ImageCount;
    } else {
        error_ = QString::fromUtf8(GifErrorString(gif_->Error));
        // DGifSlurp counts an image before reading its pixels, and leaves them
        // uninitialised when it fails: the last image is not to be trusted.
        complete = gif_->ImageCount > 0 ? gif_->ImageCount - 1 : 0;
    }

    for (int i = 0; i < complete; ++i) {
        const SavedImage &image = gif_->SavedImages[i];
        Frame frame;
        frame.left = image.ImageDesc.Left;
        frame.top = image.ImageDesc.Top;
        frame.width = image.ImageDesc.Width;
        frame.height = image.ImageDesc.Height;
        frame.interlaced = image.ImageDesc.Interlace;
        frame.localTable = image.ImageDesc.ColorMap != nullptr;
        const ColorMapObject *table = frame.localTable ? image.ImageDesc.ColorMap : gif_->SColorMap;
        if (table) {
            frame.colors = table->Colors;
            frame.colorCount = table->ColorCount;
        }
        frame.indices = image.RasterBits;
        // DGifSavedExtensionToGCB takes the first Graphic Control Extension
        // before the image; browsers (and we) take the last, so find it here.
        for (int e = image.ExtensionBlockCount - 1; e >= 0; --e) {
            const ExtensionBlock &block = image.ExtensionBlocks[e];
            if (block.Function != GRAPHICS_EXT_FUNC_CODE)
                continue;
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(block.ByteCount, block.Bytes, &gcb) == GIF_OK) {
                frame.delayCs = gcb.DelayTime;
                frame.disposal = gcb.DisposalMode;
                frame.transparent = gcb.TransparentColor;
            }
            break;
        }
        frames_.push_back(frame);
        scanLoopBlocks(image.ExtensionBlocks, image.ExtensionBlockCount);
    }
    if (complete == gif_->ImageCount)
        scanLoopBlocks(gif_->ExtensionBlocks, gif_->ExtensionBlockCount);
}

GiflibOracle::~GiflibOracle()
{
    if (gif_)
        DGifCloseFile(gif_, nullptr);
}

int GiflibOracle::screenWidth() const
{
    return gif_ ? gif_->SWidth : 0;
}

int GiflibOracle::screenHeight() const
{
    return gif_ ? gif_->SHeight : 0;
}

const GifColorType *GiflibOracle::backgroundColor() const
{
    if (!gif_ || !gif_->SColorMap || gif_->SBackGroundColor >= gif_->SColorMap->ColorCount)
        return nullptr;
    return &gif_->SColorMap->Colors[gif_->SBackGroundColor];
}

void GiflibOracle::scanLoopBlocks(const ExtensionBlock *blocks, int count)
{
    // DGifSlurp keeps an application extension as its 11-byte identifier
    // block followed by one CONTINUE block per data sub-block.
    for (int i = 0; i + 1 < count; ++i) {
        const ExtensionBlock &id = blocks[i];
        const ExtensionBlock &data = blocks[i + 1];
        if (id.Function != APPLICATION_EXT_FUNC_CODE || id.ByteCount != 11)
            continue;
        if (std::memcmp(id.Bytes, "NETSCAPE2.0", 11) != 0
            && std::memcmp(id.Bytes, "ANIMEXTS1.0", 11) != 0)
            continue;
        if (data.Function == CONTINUE_EXT_FUNC_CODE && data.ByteCount >= 3 && data.Bytes[0] == 1)
            loopCounts_.push_back(data.Bytes[1] | data.Bytes[2] << 8);
    }
}
