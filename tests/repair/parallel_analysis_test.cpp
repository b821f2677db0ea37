// Analyses of two programs on two threads at once, as the report's pool of
// threads makes them: each thread opens its program (and unpacks it), and
// analyses it many times over, and every record it makes is the record
// that the same analysis makes alone on one thread.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "driver/json.h"
#include "driver/report.h"
#include "exe/program.h"
#include "exe/unpack_target.h"
#include "fixtures/exe_builder.h"
#include "fixtures/exe_packers.h"
#include "fixtures/ne_builder.h"
#include "fixtures/pascal_builder.h"
#include "repair/analyse.h"
#include "repair/analysis.h"
#include "console/console.h"
#include "console/console_sink.h"

namespace veltron {
namespace {

using fixtures::Bytes;

constexpr int kRounds = 300;

// What one analysis leaves: its findings and the tables it loaded (the NE
// listing reads them).
struct Record {
  ProgramFindings findings;
  ProgramTables tables;
};

// One program as a thread analyses it.
struct Subject {
  const char* what;
  Bytes file;
  bool traced = false;  // every comparison and search is traced
  bool packed = false;  // the analysis is of the program it unpacks to
};

// Opens the file as an archive member is opened, from memory, unpacks it
// when asked and analyses it as the report does.
Record Analyse(const Program& opened, const Subject& subject) {
  Program unpacked;
  const Program* program = &opened;
  if (subject.packed) {
    std::string problem;
    if (!IsUnpackable(opened) || OpenUnpackedProgram(opened, unpacked, problem) != 0) return {};
    program = &unpacked;
  }
  Examination exam(*program);
  Analysis analysis(exam, AnalysisOptions{subject.traced});
  Record record;
  record.findings = AnalyseProgram(analysis, false);
  record.tables = exam.tables;
  return record;
}

Record Analyse(const Subject& subject) {
  Program program;
  if (OpenProgram(ByteSource::OfImage(subject.file), "T.EXE", program) != 0) return {};
  return Analyse(program, subject);
}

// The fields of the unit's record that the plans and the writers read.
auto Fields(const CrtLocation& c) {
  return std::tie(c.crtFound, c.crtBase, c.crtSegStart, c.crtSegment, c.initAddress, c.searchStart,
                  c.calibrationAddress, c.divisorAddress, c.divisor, c.delayLoopAddress, c.delayAddress, c.delayUsed,
                  c.calibrationAtPlace, c.exitRoutineOk, c.patchMarkFound, c.delayLoopOk, c.delayProcOk,
                  c.genuineCrt, c.divisorIs55, c.crtState, c.ne, c.repairForm, c.delayCountFound, c.delayCountOffset,
                  c.renewable);
}

// The record as the report's line (with the NE listing and the traces)
// and the JSON line show it; written on the test's thread.
std::string Shown(const Record& record) {
  ReportWriteOptions options;
  options.neCallListing = true;
  options.neRelocDetails = true;
  ConsoleSink out;
  WriteProgramFindings(record.findings, record.tables, options, out);
  FileReport report;
  report.analysed = true;
  report.program = record.findings;
  return TakeMemoryOutput() + "\n" + JsonReportLine(report, {});
}

// Whether the record is the one the analysis made alone (shown as aloneShown).
testing::AssertionResult Same(const Record& alone, const std::string& aloneShown, const Record& record) {
  const ProgramFindings& a = alone.findings;
  const ProgramFindings& b = record.findings;
  if (a.route != b.route || a.error != b.error || a.pendingError != b.pendingError ||
      a.crtAnalysed != b.crtAnalysed || Fields(a.crt) != Fields(b.crt)) {
    return testing::AssertionFailure() << "the findings' fields differ";
  }
  const std::string shown = Shown(record);
  if (shown != aloneShown) return testing::AssertionFailure() << "shown as\n" << shown << "\nin place of\n" << aloneShown;
  return testing::AssertionSuccess();
}

class ParallelAnalysis : public testing::Test {
 protected:
  void SetUp() override { StartMemoryConsole(true, ""); }

  // Both subjects analysed kRounds times on a thread each, the threads
  // started together; each opens its program anew every round, or reads
  // the one program given to both.
  void RunTogether(const Subject& first, const Subject& second, const Program* shared = nullptr) {
    const Subject* subjects[2] = {&first, &second};
    Record alone[2];
    std::string aloneShown[2];
    for (int i = 0; i < 2; ++i) {
      alone[i] = shared != nullptr ? Analyse(*shared, *subjects[i]) : Analyse(*subjects[i]);
      aloneShown[i] = Shown(alone[i]);
    }
    // The two records differ, so that a record of the wrong program shows.
    ASSERT_NE(aloneShown[0], aloneShown[1]);
    std::vector<Record> records[2];
    std::latch start(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        records[i].reserve(kRounds);
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
          records[i].push_back(shared != nullptr ? Analyse(*shared, *subjects[i]) : Analyse(*subjects[i]));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(records[i].size(), static_cast<size_t>(kRounds));
      for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(Same(alone[i], aloneShown[i], records[i][static_cast<size_t>(round)]))
            << subjects[i]->what << ", round " << round;
      }
    }
  }
};

fixtures::PascalOptions RepairedBehindAPrefix() {
  fixtures::PascalOptions o;
  o.repairedWholeCount = true;
  o.systemPrefix = true;  // the identification disassembles the prefix
  return o;
}

TEST_F(ParallelAnalysis, TheStockUnitAndARepairedOne) {
  const Subject stock{"stock unit, traced", fixtures::PascalExe(), true};
  const Subject repaired{"repaired unit behind a System prefix", fixtures::PascalExe(RepairedBehindAPrefix())};
  RunTogether(stock, repaired);
}

TEST_F(ParallelAnalysis, AnNeProgramAndAPackedOne) {
  fixtures::Bp7NeOptions windows;
  windows.targetOs = 2;
  windows.movableReferences = true;
  const Subject ne{"NE program", fixtures::Bp7NeProgram(windows)};
  const Subject packed{"packed program", fixtures::Pack(fixtures::BuildPascalProgram().exe), false, true};
  ASSERT_EQ(Analyse(packed).findings.route, AnalysisRoute::kDos);  // it was unpacked
  RunTogether(ne, packed);
}

// One program's bytes, a file's, read by both threads at once: each
// examination has a reader of its own.
TEST_F(ParallelAnalysis, OneProgramReadByBothThreads) {
  const fixtures::TempDir dir;
  fixtures::PascalOptions notCalled;
  notCalled.delayCalled = false;
  Program program;
  ASSERT_EQ(OpenProgramFile(dir.Write("GAME.EXE", fixtures::PascalExe(notCalled)), program), 0);
  const Subject plain{"the program", Bytes{}};
  const Subject traced{"the program, traced", Bytes{}, true};
  RunTogether(plain, traced, &program);
}

}  // namespace
}  // namespace veltron
