#include "repair/identify.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "disasm/disasm.h"
#include "exe/pe.h"
#include "exe/segments.h"
#include "repair/crt.h"
#include "repair/nemode.h"
#include "repair/search.h"
#include "repair/signatures.h"
#include "support/format.h"
#include "support/own_name.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

namespace {

constexpr size_t kSelfCompareLength = 8;  // "VELTRON " with its blank

// The System unit's start, where the table's zero bytes are holes.
bool SystemStartMatches(const uint8_t* bytes) {
  for (size_t i = 0; i < sizeof kSystemUnitStart; ++i) {
    if (kSystemUnitStart[i] != 0 && kSystemUnitStart[i] != bytes[i]) return false;
  }
  return true;
}

struct PrefixTransfer {
  int64_t target = -1;        // where a relative jump goes; -1: none
  bool unconditional = false;  // execution does not go on behind it
};

// The control transfer of the instruction from at to next.
PrefixTransfer ClassifyTransfer(std::span<const uint8_t> code, size_t at, size_t next) {
  PrefixTransfer transfer;
  while (at < next && std::find(std::begin(kPrefixBytes), std::end(kPrefixBytes), code[at]) != std::end(kPrefixBytes)) {
    ++at;
  }
  if (at >= next) return transfer;
  const uint8_t opcode = code[at];
  auto relative = [&](size_t bytes) {
    if (next < bytes || next - bytes <= at) return;
    const size_t from = next - bytes;
    const int32_t displacement = bytes == 1 ? static_cast<int8_t>(code[from])
                                            : static_cast<int16_t>(code[from] | code[from + 1] << 8);
    transfer.target = (static_cast<int64_t>(next) + displacement) & 0xFFFF;
  };
  if (opcode == kTwoByteEscape && at + 1 < next && (code[at + 1] & 0xF0) == 0x80) {
    relative(2);
    return transfer;
  }
  if (opcode == 0xFF && at + 1 < next) {
    const uint8_t reg = (code[at + 1] >> 3) & 7;
    transfer.unconditional = reg == 4 || reg == 5;
    return transfer;
  }
  for (const TransferOpcode& row : kTransferOpcodes) {
    if (row.opcode != opcode) continue;
    transfer.unconditional = row.unconditional;
    if (row.displacementBytes != 0) relative(row.displacementBytes);
    break;
  }
  return transfer;
}

// Whether the code in front of a System unit start at offset start runs
// into it: decoded from offset 0 as 16-bit code, the prefix holds only
// defined instructions, the last of them ends exactly at the start, and
// either it falls through or one of the prefix's jumps goes to the start.
bool PrefixReachesStart(std::span<const uint8_t> unit, size_t start) {
  bool reached = false;
  bool fallsThrough = true;
  size_t at = 0;
  while (at < start) {
    std::string line;
    size_t length = 0;
    DisassembleInstruction(static_cast<uint32_t>(at), unit.first(start), at, disasmCode16Options, line, length);
    if (line.find(disasmUndefinedMnemonic) != std::string::npos) return false;
    const size_t next = at + length;
    const PrefixTransfer transfer = ClassifyTransfer(unit, at, next);
    if (transfer.target == static_cast<int64_t>(start)) reached = true;
    fallsThrough = !transfer.unconditional;
    at = next;
  }
  return at == start && (fallsThrough || reached);
}

// The System unit start behind a prefix of code within the unit's first
// bytes; 0 when there is none. b holds the unit's first bytes.
size_t FindPrefixedSystemStart(std::span<const uint8_t> b) {
  for (size_t start = 1; start < kSystemPrefixLimit; ++start) {
    if (start + kSystemStartLength > b.size()) break;
    if (SystemStartMatches(b.data() + start) && PrefixReachesStart(b, start)) return start;
  }
  return 0;
}

const char* VersionText(const uint8_t* b) {
  for (const PascalVersionRow& row : kPascalVersions) {
    if (row.byteA >= 0 && row.byteA != b[kVersionByteA]) continue;
    if (row.byteB >= 0 && row.byteB != b[kVersionByteB]) continue;
    if (row.byteC >= 0 && row.byteC != b[kVersionByteC]) continue;
    return row.text;
  }
  return kNoPascalText;
}

bool LinkerMarkFound(Analysis& a) {
  return MatchAt(a, kLinkerMarkOffset, kLinkerMarkA) || MatchAt(a, kLinkerMarkOffset, kLinkerMarkB);
}

// --- PE programs ---

// The time stamp Delphi's linker writes into every program's file header.
constexpr uint32_t kDelphiTimeStamp = 0x2A425E19;
// Borland C++ names its code section ".text" in the section table.
constexpr uint8_t kTextSectionName[] = {'.', 't', 'e', 'x', 't'};
constexpr int32_t kTextSearchStart = 256;
constexpr int32_t kPeSearchRange = 4096;
// The runtime's version digits follow "MSVBVM".
constexpr uint32_t kVisualBasicVersionOffset = 6;

// Format, linker version, subsystem, then the marks of the DOS stub and
// the program's compiler.
PeFindings IdentifyPeCompiler(Analysis& a) {
  PeFindings f;
  Examination& e = a.exam;
  LoadPeHeader(e);
  const PeOptionalRecord& o = e.tables.pe.optional;
  f.magic = o.Magic;
  f.linkerMajor = o.MajorLinkerVersion;
  f.linkerMinor = o.MinorLinkerVersion;
  f.subsystem = o.Subsystem;

  const int32_t imageStart = a.target().headerBytes;
  {
    const MatchTraceScope trace(a, f.stubTrace);
    f.borland = MatchAt(a, imageStart, kBorlandDosStub);
    f.microsoft = !f.borland && MatchAt(a, imageStart, kMicrosoftDosStub);
    f.dpmi32 = MatchAt(a, kDpmi32StubOffset, kDpmi32StubMark);
  }
  if (f.dpmi32) f.borland = true;
  if (f.borland) {
    f.delphi = e.tables.pe.header.TimeDateStamp == kDelphiTimeStamp;
    int32_t found = 0;
    const MatchTraceScope trace(a, f.textTrace);
    f.borlandCpp = SearchPattern(a, kTextSearchStart, kPeSearchRange, kTextSectionName, found);
  }
  if (f.microsoft) {
    int32_t found = 0;
    const MatchTraceScope trace(a, f.runtimeTrace);
    if (SearchPattern(a, kVisualBasicSearchStart, kPeSearchRange, kVisualBasicRuntime, found)) {
      f.visualBasic = true;
      e.reader.Seek(static_cast<uint32_t>(found) + kVisualBasicVersionOffset);
      f.visualBasicVersion += ShownByte(e.reader.Byte());
      f.visualBasicVersion += ShownByte(e.reader.Byte());
    }
  }
  // The packer that compressed the program, by its section names.
  if (e.reader.error == 0) {
    if (const char* packer = FindPePacker(e)) f.packer = packer;
  }
  return f;
}

}  // namespace

void IdentifyPascalVersion(Analysis& a) {
  Reader& r = a.reader();
  const TargetValues& target = a.target();
  std::string& compilerText = a.compilerText;
  a.systemStartOffset = 0;
  r.Seek(static_cast<uint32_t>(target.dosEntryAddress));
  const uint8_t op = r.Byte();
  const uint16_t offset = r.Word();
  if (op != kFarCall || offset != 0) {
    compilerText = kNoPascalText;
    return;
  }
  const uint32_t segment = r.Word();
  const uint32_t unitAddress = segment * 16 + static_cast<uint32_t>(target.headerBytes);
  r.Seek(unitAddress);
  uint8_t b[kSystemStartLength];
  r.ReadBytes(b, sizeof b);
  if (SystemStartMatches(b)) {
    compilerText = VersionText(b);
    return;
  }
  compilerText = kNoPascalText;
  // Patched System units run a check of their own first; the stock start
  // follows it. Only bytes inside the file are read, so the search leaves
  // no error of its own.
  const int64_t available = static_cast<int64_t>(target.fileSize) - unitAddress;
  if (r.error != 0 || available <= kSystemStartLength) return;
  std::vector<uint8_t> unit(static_cast<size_t>(std::min<int64_t>(available, kSystemPrefixLimit + kSystemStartLength)));
  r.Seek(unitAddress);
  r.ReadBytes(unit.data(), unit.size());
  const size_t start = FindPrefixedSystemStart(unit);
  if (start == 0) return;
  a.systemStartOffset = static_cast<uint16_t>(start);
  compilerText = VersionText(unit.data() + start);
}

bool IsSelf(Analysis& a) {
  Reader& r = a.reader();
  const TargetValues& target = a.target();
  a.selfRecognised = false;
  if (target.ExeKind != kKindDos) return false;
  r.Seek(static_cast<uint32_t>(target.headerBytes));
  if (r.error != 0) return false;
  const size_t n = r.Byte();
  const size_t ownLength = std::strlen(kOwnNameText);
  if (n != ownLength) return false;
  std::string text(n, '\0');
  r.ReadBytes(reinterpret_cast<uint8_t*>(text.data()), n);
  a.selfRecognised = text.compare(0, kSelfCompareLength, kOwnNameText, kSelfCompareLength) == 0;
  return a.selfRecognised;
}

DosCompilerFindings IdentifyDosCompiler(Analysis& a) {
  DosCompilerFindings f;
  a.selfRecognised = false;
  IdentifyPascalVersion(a);
  const std::string& compilerText = a.compilerText;
  f.compilerText = compilerText;
  f.shownText = compilerText;
  if (compilerText == kNoPascalText) {
    const MatchTraceScope trace(a, f.trace);
    const int32_t imageStart = a.target().headerBytes;
    if (LinkerMarkFound(a)) {
      if (MatchAt(a, imageStart, kTurboC2StartUp)) {
        f.shownText = kTurboC2Text;
      } else if (MatchAt(a, imageStart, kTurboC3StartUp)) {
        f.shownText = kTurboC3Text;
      }
    } else if (MatchAt(a, imageStart, kMicrosoftCStartUp)) {
      f.shownText = kMicrosoftCText;
    }
  }
  f.self = compilerText == kBp7Text && IsSelf(a);
  f.systemStartOffset = a.systemStartOffset;
  return f;
}

AnalysisRoute IdentifyExtendedExe(Analysis& a, ProgramFindings& findings) {
  a.crt.crtFound = false;
  a.selfRecognised = false;
  a.systemStartOffset = 0;
  if (a.target().kindText == "PE") {
    findings.pe = IdentifyPeCompiler(a);
    return AnalysisRoute::kPe;
  }
  if (a.target().kindText == "NE") {
    findings.ne = AnalyseNeProgram(a);
    return AnalysisRoute::kNe;
  }
  return AnalysisRoute::kOtherFormat;
}

}  // namespace veltron
