// SPDX-License-Identifier: MIT
#pragma once

#include <QImageIOHandler>

#include <memory>

// Reads GIF through the Quorvel engine for QImageReader and QMovie: the whole
// animation, frame by frame, each one the full composited canvas. Needs no
// event loop, so it also runs on Qt Quick's loader threads.
class QuorvelGifHandler final : public QImageIOHandler {
public:
    QuorvelGifHandler();
    ~QuorvelGifHandler() override;

    // Whether device starts with a GIF signature; reads nothing from it.
    static bool canRead(QIODevice *device);

    bool canRead() const override;
    bool read(QImage *image) override;

    QVariant option(ImageOption option) const override;
    bool supportsOption(ImageOption option) const override;

    bool jumpToNextImage() override;
    bool jumpToImage(int imageNumber) override;
    int loopCount() const override;
    int imageCount() const override;
    int nextImageDelay() const override;
    int currentImageNumber() const override;
    QRect currentImageRect() const override;

private:
    class Private;
    std::unique_ptr<Private> const d;
};
