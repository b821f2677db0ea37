#include "monitor/commands.h"

#include "exe/opening.h"
#include "exe/segments.h"
#include "exe/unpack_target.h"
#include "monitor/address.h"
#include "repair/patch.h"
#include "repair/search.h"
#include "support/console.h"
#include "support/files.h"
#include "support/format.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

std::string lastSearchText;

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

int32_t SearchCommand(bool again, int32_t current) {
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
  const int64_t size = target.fileSize;
  if (lead == pattern.size()) {
    if (start < size) return static_cast<int32_t>(start);
  } else if (start + static_cast<int64_t>(lead) <= size) {
    const PatternView rest(pattern.data() + lead, pattern.size() - lead);
    const int64_t restStart = start + static_cast<int64_t>(lead);
    int32_t found = 0;
    if (SearchPattern(static_cast<int32_t>(restStart), static_cast<int32_t>(size - restStart), rest, found)) {
      return static_cast<int32_t>(found - static_cast<int64_t>(lead));
    }
  }
  WriteText(kNotFound);
  return current;
}

int32_t PatchCommand(int32_t /*current*/) {
  if (!target.unpackedFrom.empty()) {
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
  AddPatch(kPatchCommand, "START");
  AddPatch(address, bytes);
  AddPatch(kPatchCommand, "END");
  WritePatchedCopy(address);
  // The writer may have reopened the target (and run a monitor on it).
  ResetSegmentCache();
  return -1;
}

int32_t LoadCommand(int32_t /*current*/) {
  WriteText(kLoadPrompt);
  std::string line;
  if (!ReadInputLine(line)) return -1;  // cancelled: the target stays
  std::string dir, name, ext;
  SplitPath(line, dir, name, ext);
  if (dir.empty()) dir = target.targetDir;
  if (ext.empty() || ext == ".") ext = kDefaultExtension;
  ReleaseTargetTables();
  target.fullName = dir + ResolveNameCase(dir, name + ext);
  ResetSegmentCache();
  if (ShowOpenedTarget(ViewMode::Reload, OpenTarget()) != 0) {
    WriteText(kLoadError);
    EndLine();
    return -1;
  }
  target.programName = target.fullName;
  BuildSegmentList();
  return 0;
}

int32_t UnpackedViewCommand() {
  const bool unpacked = !target.unpackedFrom.empty();
  std::string problem;
  if (!unpacked && !IsUnpackableTarget()) {
    problem = UnpackErrorText(UnpackError::NotPacked);
  } else if (!unpacked) {
    OpenUnpackedProgram(problem);
  }
  if (!problem.empty()) {
    WriteText(problem);
    EndLine();
    return -1;
  }
  if (unpacked) ReturnToPackedFile();
  ResetSegmentCache();
  BuildSegmentList();
  WriteText(unpacked ? kFileShown : kUnpackedShown);
  EndLine();
  return target.dosEntryAddress;
}

}  // namespace veltron
