// SPDX-License-Identifier: MIT
#pragma once

#include "engine/gif/gifdecoder.h"
#include "movie/keyframes.h"
#include "movie/workerthreads.h"

#include <QImage>
#include <QtGlobal>

#include <memory>
#include <optional>

// The canvases a movie composites onto: the one shown and, when the memory
// budget has room for it, a spare, into which the next frame is composited
// on a worker thread while the shown one is painted.
struct Canvases {
    QImage images[2];
    // Their pixels, taken once when they were made: bits() is never called
    // again, so no thread ever detaches or touches an image's header.
    quorvel::core::CanvasView views[2];
    int count = 0; // 1, or 2 with a spare
};

// Composites one frame ahead on a worker: the frame that follows the one
// shown, onto the spare canvas after bringing it to what the shown canvas
// holds. From start() until finish() has returned, the decoder and the spare
// canvas belong to the worker and the shown canvas may only be read; abandon()
// gives them up without waiting, and the worker frees what it still holds.
class FramePrefetch {
public:
    struct Request {
        std::shared_ptr<quorvel::core::GifDecoder> decoder;
        std::shared_ptr<Canvases> canvases;
        int target = 1; // the spare canvas; the other one is shown
        quorvel::core::Rect stale; // where the spare differs from the shown canvas
        bool rewindFirst = false; // the frame is frame 0 of the next loop
        bool takeKeyFrame = false; // keep a copy for KeyFrames::adopt()
    };
    // What the worker composited.
    struct Frame {
        quorvel::core::DecodeResult result;
        int target = 1; // the canvas it is on
        bool rewound = false;
        std::optional<KeyFrames::Frame> keyFrame;
    };

    FramePrefetch() = default;
    ~FramePrefetch() { abandon(); }
    FramePrefetch(const FramePrefetch &) = delete;
    FramePrefetch &operator=(const FramePrefetch &) = delete;

    // Sends the frame to runner. Not while busy().
    void start(TaskRunner &runner, Request request);
    // A frame was started and neither finished nor abandoned.
    bool busy() const { return job_ != nullptr; }
    // The frame started, once it is composited: waits for a worker that has
    // begun it, or composites it on this thread when none has.
    Frame finish();
    // Whether a worker has composited the frame started, waiting for one
    // that has begun it at most limitNs; then finish() returns at once.
    bool doneWithin(qint64 limitNs) const;
    // Forgets the frame started, at once: a worker that has begun it drops
    // it when done, one that has not skips it.
    void abandon();

private:
    struct Job;
    static void run(Job &job);

    std::shared_ptr<Job> job_;
};
