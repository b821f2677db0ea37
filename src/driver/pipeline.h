// The files of a run reported in the walk's order while a pool of threads
// analyses them: the walk hands each file in, the analyses run ahead on
// the pool, and every finished one is written as soon as all before it
// are, by the thread that walks. Files in flight are bounded (in number
// and in held bytes), so memory stays flat on any tree. With one job there
// is no pool: each file is analysed and written as it comes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/file_work.h"
#include "driver/run.h"

namespace veltron {

class ReportPipeline {
 public:
  ReportPipeline(RunContext& run, unsigned jobs);
  ~ReportPipeline();
  ReportPipeline(const ReportPipeline&) = delete;
  ReportPipeline& operator=(const ReportPipeline&) = delete;

  // Hands a file in; writes the files before it that are finished, and
  // waits for some while too many are in flight.
  void Submit(std::unique_ptr<FileWork> work);
  // Writes every file handed in, waiting for their analyses.
  void Drain();

 private:
  struct Slot {
    std::unique_ptr<FileWork> work;
    size_t held = 0;  // the bytes its work held when handed in
    bool done = false;
  };
  void Worker();
  // Hands the batch of files the walk gathered to the pool.
  void HandIn();
  // Analyses the slot's work outside the lock and marks it done.
  void Analyse(Slot& slot, UnpackWorkspace& workspace);
  // Writes the finished slots at the front; with wait, waits for the front
  // one.
  void WriteFinished(bool wait);

  RunContext& run_;
  const OutputShape shape_;
  const unsigned jobs_;
  const size_t maxInFlight_;
  std::mutex mutex_;
  std::condition_variable queued_;    // a slot was queued, or the pool stops
  std::condition_variable finished_;  // a slot was analysed
  std::deque<std::shared_ptr<Slot>> order_;  // handed in, not yet written
  std::deque<std::shared_ptr<Slot>> queue_;  // not yet taken for analysis
  std::vector<std::shared_ptr<Slot>> batch_;  // gathered by the walk, not yet handed in
  size_t heldBytes_ = 0;
  unsigned idle_ = 0;  // workers waiting for a slot
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  UnpackWorkspace workspace_;  // one job's, the walk's own
};

// The number of jobs of a run: the option's, else every allowed core when
// nothing can ask or wait, else one.
unsigned JobsOfRun(const RunOptions& options, bool nothingAsks);

}  // namespace veltron
