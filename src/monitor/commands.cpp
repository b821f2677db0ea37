#include "monitor/commands.h"

#include <utility>

#include "exe/opening.h"
#include "exe/segments.h"
#include "exe/unpack_target.h"
#include "monitor/address.h"
#include "monitor/copy_dialogue.h"
#include "repair/plan.h"
#include "repair/search.h"
#include "console/console.h"
#include "support/files.h"
#include "support/format.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

namespace {

constexpr const char* kOops = "oops,???";
constexpr const char* kSearchPrompt = "Search hexbytes xx,yy, ... (FF=wildcard):";
constexpr const char* kNotFound = "not found";
constexpr const char* kPatchPrompt = "Fileadr: b1 b2 ...";
constexpr const char* kPatchQuestion = "Patch file? (y/n)";
constexpr const char* kLoadPrompt = "Load File:";
constexpr const char* kLoadError = "Error reading File";
constexpr const char* kDefaultExtension = ".exe";
constexpr uint8_t kWildcard = 0xFF;
constexpr const char* kUnpackedShown = "unpacked program, read-only; I shows the file again";
constexpr const char* kFileShown = "the file as it is";
constexpr const char* kUnpackedReadOnly = "unpacked program is read-only, no Patch";

bool IsSeparator(char c) { return c == ' ' || c == ','; }

}  // namespace

std::vector<uint8_t> ParseHexBytes(std::string_view text) {
  std::vector<uint8_t> result;
  size_t pos = 0;
  for (;;) {
    while (pos < text.size() && IsSeparator(text[pos])) ++pos;
    if (pos >= text.size()) return result;
    size_t end = pos;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    if (!AppendHexToken(text.substr(pos, end - pos), result)) {
      WriteText(kOops);
      return result;
    }
    pos = end;
  }
}

int32_t SearchCommand(MonitorState& m, bool again, int32_t current) {
  std::string& lastSearchText = m.run.lastSearchText;
  if (!again || lastSearchText.empty()) {
    WriteText(kSearchPrompt);
    std::string line;
    if (!ReadInputLine(line)) return -1;  // cancelled: no search
    if (!line.empty()) lastSearchText = line;
  }
  if (lastSearchText.empty()) return -1;
  const std::vector<uint8_t> pattern = ParseHexBytes(lastSearchText);
  if (pattern.empty()) return -1;
  // The pattern search takes a leading FFh literally; here FFh is a
  // wildcard everywhere, so leading wildcards are skipped over and the
  // search runs with the rest of the pattern.
  size_t lead = 0;
  while (lead < pattern.size() && pattern[lead] == kWildcard) ++lead;
  const int64_t start = static_cast<int64_t>(current) + 1;
  const int64_t size = m.target().fileSize;
  if (lead == pattern.size()) {
    if (start < size) return static_cast<int32_t>(start);
  } else if (start + static_cast<int64_t>(lead) <= size) {
    const PatternView rest(pattern.data() + lead, pattern.size() - lead);
    const int64_t restStart = start + static_cast<int64_t>(lead);
    int32_t found = 0;
    Analysis analysis(m.exam(), m.run.analysis);
    const bool there =
        SearchPattern(analysis, static_cast<int32_t>(restStart), static_cast<int32_t>(size - restStart), rest, found);
    // With /DEB the search's steps show as it made them; a read of them
    // that failed ends the run.
    WriteMatchTrace(analysis.loose, m.out);
    if (m.exam().reader.copyFailure != 0) ExitProgram(m.exam().reader.copyFailure);
    if (there) return static_cast<int32_t>(found - static_cast<int64_t>(lead));
  }
  WriteText(kNotFound);
  return current;
}

int32_t PatchCommand(MonitorState& m, int32_t /*current*/) {
  if (!m.target().unpackedFrom.empty()) {
    WriteText(kUnpackedReadOnly);
    EndLine();
    return -1;
  }
  WriteText(kPatchPrompt);
  const std::string line = ReadLine();
  if (line.empty()) return -1;
  const size_t colon = line.find(':');
  int32_t address = 0;
  if (colon == std::string::npos || !ParseHexNumber(std::string_view(line).substr(0, colon), address)) {
    WriteText(kOops);
    return -1;
  }
  const std::vector<uint8_t> bytes = ParseHexBytes(std::string_view(line).substr(colon + 1));
  if (bytes.empty()) return -1;
  WriteText(kPatchQuestion);
  const uint8_t key = ReadCommandKey();
  EndLine();
  if (key != 'Y' && key != 'J') return -1;
  WritePatchedCopy(m.run, m.session, PlanBytes(address, bytes));
  // The writer may have reopened the program (and run a monitor on it).
  ResetSegmentCache(m.exam().tables);
  return -1;
}

int32_t LoadCommand(MonitorState& m, int32_t /*current*/) {
  WriteText(kLoadPrompt);
  std::string line;
  if (!ReadInputLine(line)) return -1;  // cancelled: the program stays
  std::string dir, name, ext;
  SplitPath(line, dir, name, ext);
  if (dir.empty()) dir = m.target().targetDir;
  if (ext.empty() || ext == ".") ext = kDefaultExtension;
  // Another file: no packed file stands behind it.
  m.packed.reset();
  m.session.target().fullName = dir + ResolveNameCase(dir, name + ext);
  m.session.target().unpackedFrom.clear();
  if (ReloadProgram(m.run, m.session, ViewMode::Reload) != 0) {
    WriteText(kLoadError);
    EndLine();
    return -1;
  }
  m.session.target().programName = m.target().fullName;
  BuildSegmentList(m.exam());
  return 0;
}

int32_t UnpackedViewCommand(MonitorState& m) {
  const bool unpacked = !m.target().unpackedFrom.empty();
  std::string problem;
  if (!unpacked && !IsUnpackable(m.session.program())) {
    problem = UnpackErrorText(UnpackError::NotPacked);
  } else if (!unpacked) {
    Program program;
    if (OpenUnpackedProgram(m.session.program(), program, problem) == 0) {
      m.packed = std::make_unique<Program>(std::move(m.session.program()));
      m.session.Show(std::move(program));
    }
  }
  if (!problem.empty()) {
    WriteText(problem);
    EndLine();
    return -1;
  }
  if (unpacked) {
    // The file as it was opened: its values, its mark, no segment list yet.
    if (m.packed != nullptr) {
      m.session.Show(std::move(*m.packed));
      m.packed.reset();
    } else {
      // The monitor was opened on the unpacked program: the file is read anew.
      m.session.target().unpackedFrom.clear();
      ReloadProgram(m.run, m.session, ViewMode::Quiet);
    }
  }
  BuildSegmentList(m.exam());
  WriteText(unpacked ? kFileShown : kUnpackedShown);
  EndLine();
  return m.target().dosEntryAddress;
}

}  // namespace veltron
