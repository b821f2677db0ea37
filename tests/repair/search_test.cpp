#include "repair/search.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "exe/program.h"
#include "fixtures/exe_builder.h"
#include "repair/analysis.h"
#include "console/console.h"
#include "console/console_sink.h"
#include "target/target.h"

namespace veltron {
namespace {

using fixtures::Bytes;

// The searches over the bytes of a file, read where they are asked for.
class Search : public testing::Test {
 protected:
  // A fresh program of the bytes and a fresh analysis of it.
  void Open(const Bytes& bytes, bool traceMatches = false) {
    analysis_.reset();
    exam_.reset();
    program_ = Program{};
    ASSERT_EQ(OpenFileBytes(dir_.Write("t.bin", bytes), program_.bytes), 0);
    program_.target.fileSize = static_cast<int64_t>(bytes.size());
    exam_ = std::make_unique<Examination>(program_);
    analysis_ = std::make_unique<Analysis>(*exam_, AnalysisOptions{traceMatches});
  }
  void SetUp() override { StartMemoryConsole(true, ""); }
  Analysis& A() { return *analysis_; }
  // The pending error of the analysis's reading.
  int16_t& Error() { return exam_->reader.error; }
  struct Found {
    bool found;
    int32_t address;
  };
  Found Find(int32_t start, int32_t range, const Bytes& pattern) {
    int32_t address = -7;
    const bool found = SearchPattern(A(), start, range, pattern, address);
    return {found, address};
  }
  // The trace's lines as the report shows them.
  static std::string TraceText(const MatchTrace& trace) {
    ConsoleSink out;
    WriteMatchTrace(trace, out);
    return TakeMemoryOutput();
  }
  fixtures::TempDir dir_;
  Program program_;
  std::unique_ptr<Examination> exam_;
  std::unique_ptr<Analysis> analysis_;
};

TEST_F(Search, FirstOccurrenceInTheRangeOrTheEndOfTheRange) {
  Bytes file(100, 0x11);
  file[10] = 0x9A;
  file[40] = 0x9A;
  fixtures::Place(file, 60, {0x41, 0x42, 0x43});
  Open(file);
  EXPECT_EQ(Find(0, 100, {0x9A}).address, 10);
  EXPECT_EQ(Find(11, 100, {0x9A}).address, 40);
  EXPECT_TRUE(Find(0, 61, {0x41, 0xFF, 0x43}).found);       // the wildcard takes the 42h
  EXPECT_EQ(Find(0, 61, {0x41, 0x42, 0x43}).address, 60);  // the range holds bytes start to start + range - 1
  const Found missing = Find(0, 60, {0x41, 0x42, 0x43});
  EXPECT_FALSE(missing.found);
  EXPECT_EQ(missing.address, 61);  // start + range + 1
  const Found clamped = Find(50, 1000, {0x55});
  EXPECT_FALSE(clamped.found);
  EXPECT_EQ(clamped.address, 101);  // the range is cut at the end of the file
  EXPECT_EQ(Error(), 0);
}

TEST_F(Search, StartAtOrBeyondTheEndOfTheFile) {
  Open(Bytes(100, 0));
  const Found atEnd = Find(100, 50, {0x00});
  EXPECT_FALSE(atEnd.found);
  EXPECT_EQ(atEnd.address, 101);
  EXPECT_EQ(Error(), 0);
  const Found beyond = Find(101, 50, {0x00});
  EXPECT_FALSE(beyond.found);
  EXPECT_EQ(beyond.address, -7);  // left untouched
  EXPECT_EQ(Error(), 21);
  EXPECT_EQ(CountPattern(A(), 500, 10, Bytes{0x00}), 0);
}

TEST_F(Search, WildcardFirstByteAndTailsBeyondTheEnd) {
  Bytes file(20, 0x10);
  file[5] = 0xFF;
  fixtures::Place(file, 17, {0x26, 0x8A, 0x1D});
  Open(file);
  // Given to SearchPattern, a leading FFh is a byte like any other.
  EXPECT_EQ(Find(0, 20, {0xFF, 0x10}).address, 5);
  EXPECT_TRUE(MatchAt(A(), 2, Bytes{0xFF, 0x10}));
  // Bytes past the end read as 0: a tail of zeros and wildcards matches there.
  EXPECT_EQ(Find(0, 20, {0x26, 0x8A, 0x1D, 0x00, 0xFF}).address, 17);
  EXPECT_FALSE(Find(0, 20, {0x26, 0x8A, 0x1D, 0x01}).found);
  EXPECT_EQ(Error(), 0);  // the copy reader leaves no code
  EXPECT_TRUE(MatchAt(A(), 17, Bytes{0x26, 0x8A, 0x1D, 0x00, 0xFF}));
  EXPECT_EQ(Error(), 100);  // the target reader does
  exam_->reader.Seek(0);
  EXPECT_TRUE(MatchAt(A(), -1, Bytes{0x00}));  // nothing lies there: a 0 byte with the code
  EXPECT_EQ(Error(), 100);
}

TEST_F(Search, MatchAtKeepsAPendingCode) {
  Open(Bytes(10, 0x33));
  Error() = 100;
  EXPECT_TRUE(MatchAt(A(), 0, Bytes{0x33, 0x33}));
  EXPECT_EQ(Error(), 100);
  Error() = 0;
  EXPECT_FALSE(MatchAt(A(), 0, Bytes{0x33, 0x34}));
  EXPECT_EQ(Error(), 0);
}

TEST_F(Search, CountingOverlapsAndOccurrencesCutByTheRange) {
  Open({0x41, 0x41, 0x41, 0x00, 0x41, 0x41});
  EXPECT_EQ(CountPattern(A(), 0, 6, Bytes{0x41, 0x41}), 3);
  EXPECT_EQ(A().matchList[0], 0);
  EXPECT_EQ(A().matchList[1], 1);
  EXPECT_EQ(A().matchList[2], 4);
  EXPECT_EQ(A().matchList[3], 0);
  EXPECT_EQ(CountPattern(A(), 0, 5, Bytes{0x41, 0x41}), 3);  // the range ends inside the third
  EXPECT_EQ(CountPattern(A(), 0, 4, Bytes{0x41, 0x41}), 2);
}

TEST_F(Search, MoreThanTwentyOccurrencesAreCountedButNotRecorded) {
  Bytes file(1000, 0);
  for (int i = 0; i < 25; ++i) fixtures::Place(file, 10 + 30 * i, {0xB9, 0x37, 0x00});
  Open(file);
  EXPECT_EQ(CountPattern(A(), 0, 1000, Bytes{0xB9, 0xFF, 0x00}), 25);
  for (int i = 0; i < kMatchListSize; ++i) EXPECT_EQ(A().matchList[static_cast<size_t>(i)], 10 + 30 * i);
}

// Both ways of searching against a plain scan, over partial matches, window
// boundaries and the end of the file: the fast scan, and the window reader
// that a traced analysis searches through.
TEST_F(Search, AgreesWithAPlainScanEverywhere) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "fast");
    std::mt19937 random(7);
    Bytes file(3 * kCopyWindowSize + 123);
    for (uint8_t& b : file) b = static_cast<uint8_t>(0x40 + random() % 3);
    Open(file, traced);
    for (int round = 0; round < 40; ++round) {
      Bytes pattern(1 + random() % 6);
      for (uint8_t& b : pattern) b = random() % 4 == 0 ? 0xFF : static_cast<uint8_t>(0x40 + random() % 3);
      pattern[0] = static_cast<uint8_t>(0x40 + random() % 3);
      const int32_t start = static_cast<int32_t>(random() % file.size());
      const int32_t range = static_cast<int32_t>(random() % file.size());
      std::vector<int32_t> expected;
      for (int64_t a = start; a < std::min<int64_t>(start + range, static_cast<int64_t>(file.size())); ++a) {
        bool match = true;
        for (size_t j = 0; j < pattern.size() && match; ++j) {
          const size_t at = static_cast<size_t>(a) + j;
          const uint8_t b = at < file.size() ? file[at] : 0;
          match = pattern[j] == 0xFF || pattern[j] == b;
        }
        if (match) expected.push_back(static_cast<int32_t>(a));
      }
      ASSERT_EQ(CountPattern(A(), start, range, pattern), static_cast<int32_t>(expected.size())) << round;
      for (size_t i = 0; i < expected.size() && i < A().matchList.size(); ++i) {
        ASSERT_EQ(A().matchList[i], expected[i]);
      }
      for (const int32_t a : expected) ASSERT_TRUE(MatchAt(A(), a, pattern));
      A().loose.clear();
    }
  }
}

TEST_F(Search, TracedStepsShowTheComparedBytes) {
  const Bytes file = {0x10, 0x26, 0x8A, 0x00, 0x26, 0x8A, 0x1D, 0x55};
  // Without tracing nothing is recorded.
  Open(file);
  EXPECT_FALSE(MatchAt(A(), 1, Bytes{0x26, 0xFF, 0x1D}));
  EXPECT_TRUE(A().loose.empty());
  Open(file, true);
  // A step made outside any scope is a loose one; every byte is read and
  // shown, also after a difference.
  EXPECT_FALSE(MatchAt(A(), 1, Bytes{0x26, 0xFF, 0x1D}));
  EXPECT_EQ(TakeMemoryOutput(), "");  // nothing is written as the steps are made
  EXPECT_EQ(TraceText(A().loose), "\n 26 FF 1D\n 26 8A 00\n");
  A().loose.clear();
  int32_t address = 0;
  EXPECT_TRUE(SearchPattern(A(), 0, 8, Bytes{0x26, 0x8A, 0x1D}, address));
  EXPECT_EQ(address, 4);
  // A candidate line starts with the address after the candidate; the line
  // of the match is left open.
  EXPECT_EQ(TraceText(A().loose), "\n    ???? 26 8A 1D\n00000002 26 8A 00\n00000005 26 8A 1D");
  A().loose.clear();
  // Held in a trace, the same steps go into it; a scope inside it takes the
  // steps until it ends.
  MatchTrace trace, inner;
  {
    const MatchTraceScope scope(A(), trace);
    EXPECT_FALSE(MatchAt(A(), 1, Bytes{0x26, 0xFF, 0x1D}));
    {
      const MatchTraceScope innerScope(A(), inner);
      EXPECT_TRUE(MatchAt(A(), 4, Bytes{0x26}));
    }
    EXPECT_TRUE(SearchPattern(A(), 0, 8, Bytes{0x26, 0x8A, 0x1D}, address));
    EXPECT_FALSE(SearchPattern(A(), 0, 4, Bytes{0x26, 0x8A, 0x1D}, address));
  }
  EXPECT_TRUE(A().loose.empty());
  EXPECT_EQ(A().trace, nullptr);
  EXPECT_EQ(TakeMemoryOutput(), "");
  ASSERT_EQ(inner.size(), 1u);
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[1].candidates.size(), 2u);
  EXPECT_TRUE(trace[1].found);
  EXPECT_FALSE(trace[2].found);
  EXPECT_EQ(TraceText(trace),
            "\n 26 FF 1D\n 26 8A 00\n"
            "\n    ???? 26 8A 1D\n00000002 26 8A 00\n00000005 26 8A 1D"
            "\n    ???? 26 8A 1D\n00000002 26 8A 00\n");
}

}  // namespace
}  // namespace veltron
