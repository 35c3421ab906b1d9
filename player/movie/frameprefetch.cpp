// SPDX-License-Identifier: MIT
#include "movie/frameprefetch.h"

#include "engine/compositing/compositor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace core = quorvel::core;

struct FramePrefetch::Job {
    enum class Stage { Queued, Running, Done, Abandoned };

    std::mutex mutex;
    std::condition_variable done;
    Stage stage = Stage::Queued; // guarded by mutex
    // Set before the job is posted, then used only by whoever runs it.
    Request request;
    Frame frame;
};

namespace {

void copyRect(const core::CanvasView &from, const core::CanvasView &to, const core::Rect &rect)
{
    if (rect.isEmpty() || from.pixels == nullptr || to.pixels == nullptr)
        return;
    const std::size_t offset = std::size_t(rect.left) * 4;
    const std::size_t bytes = std::size_t(rect.width) * 4;
    for (std::uint32_t y = rect.top; y < rect.top + rect.height; ++y)
        std::memcpy(
            to.pixels + y * to.stride + offset, from.pixels + y * from.stride + offset, bytes);
}

// Whether the spare canvas may skip being brought to the shown one: when
// the next frame is frame 0 (drawn on a cleared canvas), or writes every
// pixel where the two differ (opaque, over the whole stale area) and does not
// save what is under it for "restore previous" (nor does the frame before,
// which keeps the point saved before the frame small). Such a frame writes
// all those pixels only when it is whole; one cut short is composited again
// on a canvas brought up to date.
bool overwritesStale(const core::GifDecoder &decoder, const FramePrefetch::Request &request)
{
    if (request.rewindFirst)
        return true;
    const std::size_t next = decoder.nextFrameIndex();
    if (next == 0 || next >= decoder.frameCount())
        return false;
    const core::FrameInfo &frame = decoder.frame(next);
    if (frame.transparentIndex >= 0 || frame.pixelDataMissing
        || frame.disposal() == core::Disposal::RestorePrevious
        || decoder.frame(next - 1).disposal() == core::Disposal::RestorePrevious)
        return false;
    const core::Rect drawn = core::Compositor::clip(frame, decoder.width(), decoder.height());
    return core::Compositor::unite(drawn, request.stale) == drawn;
}

} // namespace

void FramePrefetch::run(Job &job)
{
    const Request &request = job.request;
    core::GifDecoder &decoder = *request.decoder;
    const Canvases &canvases = *request.canvases;
    const core::CanvasView &shown = canvases.views[1 - request.target];
    const core::CanvasView &spare = canvases.views[request.target];
    Frame &frame = job.frame;
    frame.target = request.target;
    frame.rewound = request.rewindFirst;
    if (request.rewindFirst)
        decoder.rewind();

    core::ResumePoint before;
    const bool skipCopy = overwritesStale(decoder, request)
        && (request.rewindFirst || decoder.saveResumePoint(&before));
    if (!skipCopy)
        copyRect(shown, spare, request.stale);
    frame.result = decoder.decodeNext(spare);
    if (skipCopy && !request.rewindFirst
        && (frame.result.damage || frame.result.status == core::DecodeStatus::Failed)) {
        copyRect(shown, spare, core::Compositor::unite(request.stale, frame.result.dirty));
        if (decoder.resume(before))
            frame.result = decoder.decodeNext(spare);
        else
            frame.result = {.status = core::DecodeStatus::Failed};
    }

    if (request.takeKeyFrame && frame.result.drawn() && !frame.result.damage) {
        try {
            frame.keyFrame = KeyFrames::take(canvases.images[request.target], decoder);
        } catch (const std::bad_alloc &) {
            // No key frame this time: jumps decode a little further.
        }
    }
}

void FramePrefetch::start(TaskRunner &runner, Request request)
{
    job_ = std::make_shared<Job>();
    job_->request = std::move(request);
    runner.post([job = job_] {
        {
            const std::lock_guard lock(job->mutex);
            if (job->stage != Job::Stage::Queued)
                return; // abandoned, or finished on the GUI thread meanwhile
            job->stage = Job::Stage::Running;
        }
        run(*job);
        {
            const std::lock_guard lock(job->mutex);
            if (job->stage == Job::Stage::Running)
                job->stage = Job::Stage::Done;
        }
        job->done.notify_all();
        // When the job was abandoned, this task holds the last reference:
        // the decoder, canvases and key frame copy are freed here.
    });
}

FramePrefetch::Frame FramePrefetch::finish()
{
    std::shared_ptr<Job> job = std::exchange(job_, nullptr);
    std::unique_lock lock(job->mutex);
    if (job->stage == Job::Stage::Queued) {
        job->stage = Job::Stage::Done;
        lock.unlock();
        run(*job);
        lock.lock();
    } else {
        job->done.wait(lock, [&] { return job->stage == Job::Stage::Done; });
    }
    job->request = {};
    return std::move(job->frame);
}

bool FramePrefetch::doneWithin(qint64 limitNs) const
{
    if (!job_)
        return false;
    std::unique_lock lock(job_->mutex);
    if (job_->stage == Job::Stage::Queued)
        return false;
    return job_->done.wait_for(lock, std::chrono::nanoseconds(std::max<qint64>(limitNs, 0)),
        [&] { return job_->stage == Job::Stage::Done; });
}

void FramePrefetch::abandon()
{
    if (!job_)
        return;
    {
        const std::lock_guard lock(job_->mutex);
        job_->stage = Job::Stage::Abandoned;
    }
    job_.reset();
}
