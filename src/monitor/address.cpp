#include "monitor/address.h"

#include <vector>

#include "exe/exthdr.h"
#include "console/console.h"
#include "support/format.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

namespace {

// Texts of the goto commands.
constexpr const char* kGotoPrompt = "Goto Fileaddr or (#xxxx:yyyy log addr) :";
constexpr const char* kLogicalPrompt = "[segnr:] offset :";
constexpr const char* kRelativePrompt = "relative fileaddr to extended EXE Header: ";
constexpr const char* kEntryNote = "Entrypoint (File): ";

constexpr size_t kValueBytes = 4;  // a 32-bit value

// Reads a prompt's answer line.
std::string Ask(const char* prompt) {
  WriteText(prompt);
  return ReadLine();
}

}  // namespace

bool ParseHexNumber(std::string_view text, int32_t& value) {
  std::vector<uint8_t> bytes;
  if (!AppendHexToken(text, bytes)) return false;
  // At most 8 significant digits: nothing above the low four bytes.
  for (size_t i = kValueBytes; i < bytes.size(); ++i) {
    if (bytes[i] != 0) return false;
  }
  uint32_t result = 0;
  for (size_t i = bytes.size() < kValueBytes ? bytes.size() : kValueBytes; i-- > 0;) result = result << 8 | bytes[i];
  value = static_cast<int32_t>(result);
  return true;
}

int32_t GotoLogical(MonitorState& m, std::string_view text, int32_t current) {
  const TargetValues& target = m.target();
  int32_t segment = m.run.currentSegment;
  std::string_view offsetText = text;
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    if (!ParseHexNumber(text.substr(0, colon), segment)) return -1;
    if (segment < 0 || segment > 0xFFFF) return -1;
    offsetText = text.substr(colon + 1);
  }
  int32_t offset = 0;
  if (!ParseHexNumber(offsetText, offset)) return -1;
  uint8_t selector = target.ExeKind;
  if (selector != kKindDos && static_cast<int64_t>(current) < static_cast<int64_t>(m.session.program().newHeaderOffset)) {
    selector = kKindDos;
  }
  const LogicalPlace place = LogicalToFile(m.exam(), selector, static_cast<uint16_t>(segment), offset);
  return place.converted ? place.fileAddress : -1;
}

int32_t GotoCommand(MonitorState& m, int32_t current) {
  const std::string line = Ask(kGotoPrompt);
  if (line.empty()) return -1;
  if (line[0] == '#') return GotoLogical(m, std::string_view(line).substr(1), current);
  int32_t address = 0;
  return ParseHexNumber(line, address) ? address : -1;
}

int32_t GotoLogicalCommand(MonitorState& m, int32_t current) {
  const std::string line = Ask(kLogicalPrompt);
  if (line.empty()) return -1;
  return GotoLogical(m, line, current);
}

int32_t GotoRelativeCommand(MonitorState& m) {
  const TargetValues& target = m.target();
  const std::string line = Ask(kRelativePrompt);
  int32_t number = 0;
  if (!ParseHexNumber(line, number)) return -1;
  const int64_t base =
      target.ExeKind == kKindDos ? target.headerBytes : static_cast<int64_t>(m.session.program().newHeaderOffset);
  return Wrap32(static_cast<int64_t>(static_cast<uint32_t>(number)) + base);
}

int32_t DosEntryCommand(MonitorState& m) { return m.target().dosEntryAddress; }

int32_t OriginalEntryCommand(MonitorState& m) {
  const int32_t entryFileAddress = m.exam().tables.entryFileAddress;
  switch (m.target().ExeKind) {
    case kKindDos:
      return m.target().dosEntryAddress;
    case kKindPe:
      return entryFileAddress;
    case kKindNe:
      WriteText(kEntryNote);
      return entryFileAddress;
    default:
      return -1;
  }
}

}  // namespace veltron
