#include "driver/pipeline.h"

#include <gtest/gtest.h>

#include <sched.h>

namespace veltron {
namespace {

TEST(Pipeline, JobsOfARunComeFromTheOptionOrFromWhetherAnythingAsks) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const unsigned cores = static_cast<unsigned>(CPU_COUNT(&set));
  RunOptions options;
  EXPECT_EQ(JobsOfRun(options, true), cores);  // nothing can ask or wait
  EXPECT_EQ(JobsOfRun(options, false), 1u);    // a question or a key wait may come
  options.jobs = 3;
  EXPECT_EQ(JobsOfRun(options, true), 3u);
  EXPECT_EQ(JobsOfRun(options, false), 3u);
}

}  // namespace
}  // namespace veltron
