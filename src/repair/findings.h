// What the analyses of a program find, as plain values. The finders fill
// them and write nothing; the report's writers (driver/report.h) turn them
// into the report's texts, and the JSON writer into its fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exe/nereloc.h"

namespace veltron {

// --- The comparison trace (/DEB) ---

// One candidate of a search: the file position shown (one past the
// candidate's first byte) and the bytes compared, the first included.
struct TraceCandidate {
  uint32_t position = 0;
  std::vector<uint8_t> bytes;
};

// One comparison (MatchAt) or search (SearchPattern) as it happened.
struct TraceStep {
  bool search = false;
  std::vector<uint8_t> pattern;
  std::vector<uint8_t> bytes;              // a comparison: every byte read
  std::vector<TraceCandidate> candidates;  // a search: every candidate tried
  bool found = false;                      // a search whose last candidate matched
};
using MatchTrace = std::vector<TraceStep>;

// --- The compiler identification ---

// DOS programs: the System unit reached by the entry point's far call, and
// the C start-up codes where there is none.
struct DosCompilerFindings {
  std::string compilerText;  // "TP 4.0", "TP 5.x", "TP 6.0", "BP 7.0" or "no TP/BP"
  std::string shownText;     // what the report shows: compilerText or a C compiler's name
  bool self = false;         // the program is VELTRON itself
  uint16_t systemStartOffset = 0;  // more than 0 when code runs before the System unit
  MatchTrace trace;                // the C start-up comparisons
};

// PE programs: the optional header's format, linker and subsystem, then the
// marks of the DOS stub, the compiler and the packer.
struct PeFindings {
  uint16_t magic = 0;          // 010Bh PE32, 020Bh PE32+
  uint8_t linkerMajor = 0;
  uint8_t linkerMinor = 0;
  uint16_t subsystem = 0;      // 2 GUI, 3 console
  bool dpmi32 = false;         // the 32-bit DPMI extender's stub
  bool borland = false;        // Borland's DOS stub (or the DPMI32 stub)
  bool delphi = false;         // Delphi's linker time stamp
  bool borlandCpp = false;     // a ".text" section name
  bool microsoft = false;      // Microsoft's DOS stub
  bool visualBasic = false;    // the Visual Basic runtime's name
  std::string visualBasicVersion;  // its two version characters, as shown
  std::string packer;          // the packer named by a section name; empty: none
  MatchTrace stubTrace;        // /DEB: the stub comparisons
  MatchTrace textTrace;        // /DEB: the ".text" search
  MatchTrace runtimeTrace;     // /DEB: the runtime search
};

// One far call of an NE program's entry chain, as far as it was followed.
struct NeChainCall {
  uint32_t number = 0;
  uint32_t address = 0;      // file address of the call
  bool read = false;         // its bytes were read (the seek did not fail)
  uint8_t opcode = 0;
  uint16_t offsetWord = 0;
  uint16_t segmentWord = 0;
  bool relocated = false;    // a relocation record names the call's pointer
  NeRelocRecord record{};
  bool resolved = false;     // the record was resolved (no error before)
  RelocTarget target;
  bool resolveFailed = false;  // the resolution left an error: the chain ends
  bool runtimeSearch = false;  // the first internal call: its segment was searched for the runtime
  MatchTrace trace;            // /DEB: the runtime search or the CRT comparison
};

// How the chain ended.
enum class NeChainEnd {
  kNotFollowed,  // not a DPMI or Windows program, or the header failed
  kEnded,        // the chain's end: a blank and the compiler text follow
  kError,        // a read failed: the error's text follows
  kCrtFound,     // the CRT unit's call: the CRT analysis follows
};

// NE programs: the target system, the entry chain, the runtime and the CRT
// unit's place.
struct NeFindings {
  bool headerRead = false;     // the header was read without error
  uint8_t targetKind = 0;      // 0 DPMI, 1 OS/2, 2 Windows, 6 unknown
  std::string targetName;      // as the report shows it
  std::vector<NeChainCall> chain;
  NeChainEnd end = NeChainEnd::kNotFollowed;
  bool borlandRuntime = false;
  std::string compilerText;    // "BP 7.0" or "no TP/BP" once the runtime was searched
};

// --- The CRT unit ---

// Kinds of CRT unit, in the report's verdict order.
enum class CrtKind {
  kNone,          // no CRT unit was found or analysed
  kRepaired,      // repaired by this program: " Zep-CRT-Patch V1.2"
  kRepairedWholeCount,  // repaired by this program so that it holds at any speed
  kZep,           // the calibration of an earlier repair: " Zep-CRT"
  kNoCrt,         // not analysed: " No CRT"
  kUnknown,       // analysed, nothing known: " unknown CRT"
  kOriginal,      // the stock unit (or one like it) with the faulty calibration
};

// The repair the dialogue advises for an analysed unit.
enum class AdvisedRepair {
  kNone,          // no repair is offered
  kDivisor65535,  // Delay is not called: the divisor becomes 65535
  kDelayRoutine,  // Delay is called: the Delay routine is repaired, the divisor stays 55
  kTryDivisor255, // unknown unit with the same calibration: try 255
  kRenewDelayRoutine,  // the earlier Delay repair is replaced by the one that holds at any speed
};

// The Delay repairs a unit can carry.
enum class DelayRepairForm : uint8_t {
  kNone,
  kSlowerLoop,  // the earlier one: each pass of the delay loop made slower; holds to about twice the stock limit
  kWholeCount,  // the calibration's count kept whole in 32 bits: holds at any speed
};

// The CRT unit as the analysis found it. File addresses; crtSegment is the
// DOS segment value or the NE segment number.
struct CrtLocation {
  bool crtFound = false;
  int32_t crtBase = 0;             // file address of the unit's offset 0
  int32_t crtSegStart = 0;         // file address of the unit's segment
  uint16_t crtSegment = 0;         // DOS: segment value; NE: segment number
  int32_t initAddress = 0;
  int32_t searchStart = 0;
  int32_t calibrationAddress = 0;  // where the calibration search ended
  int32_t divisorAddress = 0;
  uint16_t divisor = 0;
  int32_t delayLoopAddress = 0;
  int32_t delayAddress = 0;
  uint16_t delayUsed = 0;          // 0: nothing refers to Delay
  bool calibrationAtPlace = false;
  bool exitRoutineOk = false;
  bool patchMarkFound = false;
  bool delayLoopOk = false;
  bool delayProcOk = false;
  bool genuineCrt = false;
  bool divisorIs55 = false;
  uint16_t crtState = 0;
  bool ne = false;                 // the protected-mode (DPMI) unit of an NE program
  DelayRepairForm repairForm = DelayRepairForm::kNone;  // the Delay repair the unit carries
  // The delay count (its offset in the data segment) that Delay loads and
  // the calibration stores; found: both name the same word.
  bool delayCountFound = false;
  uint16_t delayCountOffset = 0;
  // The earlier Delay repair of a DOS unit whose pieces are all in place,
  // so that the one that holds at any speed can replace it.
  bool renewable = false;
  // /DEB: the comparisons before the findings' line, and those of the
  // delay loop and routine that come before " Original ".
  MatchTrace unitTrace;
  MatchTrace delayTrace;
};

// DOS programs of Borland Pascal 7: the calibrations in the load image and
// the entry chain's far calls that led to the CRT unit.
struct DosCrtFindings {
  bool searched = false;     // false for this program itself, which is never analysed
  int32_t calibrations = 0;  // occurrences of the calibration's start
  MatchTrace countTrace;     // /DEB: the counting search
  MatchTrace chainTrace;     // /DEB: the comparisons along the entry chain
  bool unitAnalysed = false; // the chain reached a CRT unit (then in crt)
};

// The verdict kind of an analysed unit (repair/crt.h) and the repair the
// dialogue would advise for it, with the divisor it would propose
// (repair/plan.h).
CrtKind KindOfCrt(const CrtLocation& crt);
// Whether a unit of that kind carries a repair already: one of ours, or
// the calibration of an earlier replacement unit.
inline bool CarriesRepair(CrtKind kind) {
  return kind == CrtKind::kRepaired || kind == CrtKind::kRepairedWholeCount || kind == CrtKind::kZep;
}
struct RepairAdvice {
  AdvisedRepair repair = AdvisedRepair::kNone;
  uint16_t divisor = 0;
};
RepairAdvice AdviceFor(const CrtLocation& crt);

// /BRUTE: every calibration of the load image, whatever the unit.
struct BruteFindings {
  bool self = false;                  // this program itself: never patched
  int32_t count = 0;                  // the calibrations found
  std::vector<int32_t> calibrations;  // their file addresses, ascending
  MatchTrace countTrace;              // /DEB: the counting search
  MatchTrace moreTrace;               // /DEB: the searches beyond the match list
};

// --- The whole analysis of one program ---

enum class AnalysisRoute { kNone, kDos, kPe, kNe, kOtherFormat, kBrute };

// What the report's analysis of one program found, in the order the
// report line shows it. error: the error code whose text ends the part
// (0: none).
struct ProgramFindings {
  AnalysisRoute route = AnalysisRoute::kNone;
  DosCompilerFindings dos;
  DosCrtFindings dosCrt;
  PeFindings pe;
  NeFindings ne;
  BruteFindings brute;
  bool crtAnalysed = false;  // crt holds an analysed unit
  CrtLocation crt;
  int16_t error = 0;
  // The error the analysis left pending at its end (the NE listing's
  // resolutions show "?" while one is).
  int16_t pendingError = 0;
};

}  // namespace veltron
