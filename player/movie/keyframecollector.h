// SPDX-License-Identifier: MIT
#pragma once

#include "engine/gif/gifdecoder.h"
#include "movie/keyframes.h"
#include "movie/workerthreads.h"

#include <QImage>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Key frames over a whole animation once jumps have begun: a decoder of its
// own reads the same bytes from frame 0 to the end on worker threads, in
// steps of one key frame each (a few milliseconds), every step posted as a
// task of its own so that playback's tasks are never held up. The movie
// takes what it found with take() and keeps what its KeyFrames want; a jump
// then finds a key frame near its target wherever it lands.
class KeyFrameCollector : public std::enable_shared_from_this<KeyFrameCollector> {
public:
    struct Start {
        std::unique_ptr<quorvel::core::ByteSource> source; // the bytes the movie reads
        quorvel::core::Limits limits;
        // What the movie's decoder found; a scan that finds anything else
        // (the file changed since) takes nothing.
        std::vector<quorvel::core::FrameInfo> frames;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        QImage::Format format = QImage::Format_ARGB32_Premultiplied;
        quorvel::core::PixelOrder order = quorvel::core::PixelOrder::BGRA;
        int spacing = 0; // a key frame at every multiple of it (0: none)
        // Where to begin: the movie's key frame at fromIndex (0: frame 0),
        // when it has every key frame up to there.
        int fromIndex = 0;
        KeyFrames::Frame from;
        // What the key frames not yet taken may hold; past it the collector
        // waits until take() makes room.
        std::uint64_t pendingBytes = 0;
    };
    using Found = std::pair<int, KeyFrames::Frame>;

    // Posts the first step to runner. ready runs on a worker when take()
    // has something after having had nothing, never once cancel() has returned.
    static std::shared_ptr<KeyFrameCollector> start(
        TaskRunner &runner, Start start, std::function<void()> ready);

    // From the next step on.
    void setSpacing(int spacing);
    // Stops at the end of the step running, if any.
    void cancel();
    std::vector<Found> take();
    // No key frame will come any more (the end reached, or stopped).
    bool finished() const;

private:
    KeyFrameCollector(TaskRunner &runner, Start start, std::function<void()> ready);
    void post();
    void step();
    bool pause();
    bool open();
    void keep(int index);
    void finish();

    TaskRunner &runner_;
    Start start_;
    std::atomic<int> spacing_;
    std::atomic<bool> cancelled_ = false;
    std::atomic<bool> finished_ = false;
    // Used only by the step running.
    std::unique_ptr<quorvel::core::GifDecoder> decoder_;
    QImage canvas_;
    quorvel::core::CanvasView view_;
    std::vector<std::uint64_t> colourTable_;

    mutable std::mutex mutex_; // guards the fields below
    std::vector<Found> found_;
    std::uint64_t foundBytes_ = 0;
    bool paused_ = false; // no step is posted: take() posts the next
    std::function<void()> ready_;
};

// Where a collector's worker tells the movie's thread that key frames wait:
// a queued call by name, carrying only which collection it was.
class CollectorWake final : public QObject {
    Q_OBJECT
public:
    CollectorWake(QObject *parent, std::function<void(quint64)> arrived)
        : QObject(parent)
        , arrived_(std::move(arrived))
    {
    }
    // Any thread.
    void post(quint64 collection);
    Q_INVOKABLE void deliver(quint64 collection);

private:
    std::function<void(quint64)> arrived_;
};
