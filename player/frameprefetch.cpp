#include "frameprefetch.h"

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

} // namespace

void FramePrefetch::run(Job &job)
{
    const Request &request = job.request;
    const Canvases &canvases = *request.canvases;
    const core::CanvasView &spare = canvases.views[request.target];
    copyRect(canvases.views[1 - request.target], spare, request.stale);
    if (request.rewindFirst)
        request.decoder->rewind();
    Frame &frame = job.frame;
    frame.result = request.decoder->decodeNext(spare);
    frame.target = request.target;
    frame.rewound = request.rewindFirst;
    const bool drawn = frame.result.status == core::DecodeStatus::Ok
        || frame.result.status == core::DecodeStatus::LastFrame;
    if (request.takeKeyFrame && drawn && !frame.result.damage) {
        try {
            frame.keyFrame = KeyFrames::take(canvases.images[request.target], *request.decoder);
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
