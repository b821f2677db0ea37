#include "driver/pipeline.h"

#include "support/cores.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace veltron {

namespace {

// Files in flight per job, and the bytes of archive members they may hold.
constexpr size_t kInFlightPerJob = 32;
constexpr size_t kMinInFlight = 4;
// Files handed to the pool together: one wake-up of the workers for them all.
constexpr size_t kBatch = 16;
constexpr size_t kMaxHeldBytes = size_t{64} << 20;
// DOS "insufficient memory", for an analysis that could not get it.
constexpr int16_t kErrNoMemory = 8;

// With one job the output writes each line itself.
OutputShape ShapeFor(unsigned jobs) {
  OutputShape shape = ShapeOfOutput();
  shape.analysisWrites = jobs > 1;
  return shape;
}

}  // namespace

unsigned JobsOfRun(const RunOptions& options, bool nothingAsks) {
  if (options.jobs > 0) return options.jobs;
  return nothingAsks ? AllowedCores() : 1;
}

ReportPipeline::ReportPipeline(RunContext& run, unsigned jobs)
    : run_(run), shape_(ShapeFor(jobs)), jobs_(std::max(jobs, 1u)), maxInFlight_(std::max(kMinInFlight, kInFlightPerJob * jobs_)) {
  // One job keeps its room whatever its size, as one thread can afford.
  workspace_.keptRoom = std::numeric_limits<size_t>::max();
  if (jobs_ == 1) return;
  threads_.reserve(jobs_);
  for (unsigned i = 0; i < jobs_; ++i) threads_.emplace_back([this] { Worker(); });
}

ReportPipeline::~ReportPipeline() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ReportPipeline::Analyse(Slot& slot, UnpackWorkspace& workspace) {
  try {
    AnalyseFile(*slot.work, run_.options, run_.monitor.analysis, &workspace);
    ReleaseAfterAnalysis(*slot.work, run_.options, shape_);
  } catch (const std::bad_alloc&) {
    slot.work->report.openError = kErrNoMemory;
    slot.work->file = std::make_unique<ProgramSession>();
  }
  bool front = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    slot.done = true;
    // Only the front one is waited for.
    front = !order_.empty() && order_.front().get() == &slot;
  }
  if (front) finished_.notify_one();
}

void ReportPipeline::Worker() {
  UnpackWorkspace workspace;
  for (;;) {
    std::shared_ptr<Slot> slot;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idle_;
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      slot = std::move(queue_.front());
      queue_.pop_front();
    }
    Analyse(*slot, workspace);
  }
}

void ReportPipeline::Submit(std::unique_ptr<FileWork> work) {
  if (jobs_ == 1) {
    AnalyseFile(*work, run_.options, run_.monitor.analysis, &workspace_);
    ReleaseAfterAnalysis(*work, run_.options, shape_);
    OutputFile(run_, *work);
    return;
  }
  auto slot = std::make_shared<Slot>();
  slot->held = work->HeldBytes();
  slot->work = std::move(work);
  batch_.push_back(std::move(slot));
  if (batch_.size() < kBatch) return;
  HandIn();
  WriteFinished(false);
  for (;;) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (order_.size() < maxInFlight_ && heldBytes_ <= kMaxHeldBytes) return;
    }
    WriteFinished(true);
  }
}

void ReportPipeline::HandIn() {
  if (batch_.empty()) return;
  unsigned wake = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::shared_ptr<Slot>& slot : batch_) {
      heldBytes_ += slot->held;
      order_.push_back(slot);
      queue_.push_back(std::move(slot));
    }
    wake = std::min<unsigned>(idle_, static_cast<unsigned>(batch_.size()));
  }
  batch_.clear();
  for (unsigned i = 0; i < wake; ++i) queued_.notify_one();
}

void ReportPipeline::WriteFinished(bool wait) {
  if (wait) HandIn();
  for (;;) {
    std::shared_ptr<Slot> front;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (order_.empty()) return;
      if (!order_.front()->done) {
        if (!wait) return;
        finished_.wait(lock, [this] { return order_.front()->done; });
      }
      front = std::move(order_.front());
      order_.pop_front();
    }
    // The output runs outside the lock: it may ask, and the pool goes on.
    OutputFile(run_, *front->work);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      heldBytes_ -= std::min(heldBytes_, front->held);
    }
    front.reset();
    wait = false;
  }
}

void ReportPipeline::Drain() {
  if (jobs_ == 1) return;
  HandIn();
  for (;;) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (order_.empty()) return;
    }
    WriteFinished(true);
  }
}

}  // namespace veltron
