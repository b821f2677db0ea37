// One analysis of one program: the examination it reads through, the
// options it runs with, and what it finds as it goes (the compiler text,
// the CRT unit's place, the matches a count recorded, the trace steps).
// Every finder takes the analysis it works for; two analyses share nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "exe/program.h"
#include "repair/findings.h"

namespace veltron {

// What the run asks of the analyses.
struct AnalysisOptions {
  bool traceMatches = false;  // every comparison and search is traced (/DEB)
};

// The addresses a count recorded, ascending; [0] is the first.
inline constexpr int kMatchListSize = 20;

struct Analysis {
  Analysis(Examination& examined, const AnalysisOptions& given) : exam(examined), options(given) {}
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;

  Examination& exam;
  const AnalysisOptions options;

  // Where a traced step goes: the trace of the scope held (MatchTraceScope),
  // otherwise the loose steps, which the caller writes when it likes.
  MatchTrace* trace = nullptr;
  MatchTrace loose;

  std::array<int32_t, kMatchListSize> matchList{};
  // "TP 4.0", "TP 5.x", "TP 6.0", "BP 7.0", "no TP/BP"; empty before the identification.
  std::string compilerText;
  // Whether the DOS program is this program itself.
  bool selfRecognised = false;
  // Offset of the System unit's start in its segment: 0 for the stock unit,
  // more when a prefix of code runs before it.
  uint16_t systemStartOffset = 0;
  // The CRT unit as the analyses found it.
  CrtLocation crt;
  // The fast search's buffer.
  std::vector<uint8_t> scanBuffer;

  Reader& reader() { return exam.reader; }
  const TargetValues& target() const { return exam.target(); }
};

// With tracing on, every comparison and search of the analysis records its
// steps into the trace given while the scope is held.
class MatchTraceScope {
 public:
  MatchTraceScope(Analysis& analysis, MatchTrace& into) : analysis_(analysis), previous_(analysis.trace) {
    analysis.trace = &into;
  }
  ~MatchTraceScope() { analysis_.trace = previous_; }
  MatchTraceScope(const MatchTraceScope&) = delete;
  MatchTraceScope& operator=(const MatchTraceScope&) = delete;

 private:
  Analysis& analysis_;
  MatchTrace* previous_;
};

}  // namespace veltron
