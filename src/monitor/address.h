// Logical and file addresses of the monitor: the text form of a logical
// address, the conversion of a logical address into a file address, the
// classification of a file address and the goto commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltron {

// What a file address holds; the numbering is fixed.
enum class AddressRegion : uint8_t {
  Code16 = 0,
  Code32 = 1,
  DataRegion = 2,
  ExeHeaderRegion = 3,
  NeHeaderRegion = 4,
  PeHeaderRegion = 5,
  RelocRecordsRegion = 6,
  UnusedRegion = 7,
  RelocCountRegion = 8,
  BeyondRegion = 9,
};

// The segment number of the last line the unassemble view classified,
// FFFFh after a line without segment; the default segment of logical input.
extern uint16_t currentSegment;

inline constexpr uint16_t kNoSegment = 0xFFFF;

// "#SSSS:OOOO", "#SS:OOOO", "#RRRR", ...; six blanks for a negative offset.
std::string FormatLogicalAddress(uint16_t segment, int32_t offset);

struct LogicalPlace {
  bool converted = false;  // false: the selector or segment has no rules
  int32_t fileAddress = 0;
  int32_t segmentStart = 0;
  int32_t segmentLength = 0;
  AddressRegion region = AddressRegion::Code16;
  // A PE section header cut off by the end of the file: its fields count as
  // 0 and the read's error is pending.
  bool readFailed = false;
};

// Converts by the rules of the selector (an ExeKind value).
LogicalPlace LogicalToFile(uint8_t selector, uint16_t segment, int32_t offset);

struct Classification {
  uint16_t segment = kNoSegment;
  int32_t offset = 0;
  AddressRegion region = AddressRegion::BeyondRegion;
  // The last section header the classification read was cut off.
  bool readFailed = false;
};

Classification DosFileToLogical(int32_t fileAddress);
// May read the file (PE section headers); the reader position is undefined
// afterwards.
Classification ClassifyAddress(int32_t fileAddress);

// Forgets the last NE segment or PE section found.
void ResetSegmentCache();

// The file address of a logical address typed as text, or -1.
int32_t GotoLogical(std::string_view text, int32_t current);

// Reads a hexadecimal number of at most 8 significant digits, no prefix and
// no blanks, as a 32-bit signed value.
bool ParseHexNumber(std::string_view text, int32_t& value);

// The goto commands; each answers the new view address or -1.
int32_t GotoCommand(int32_t current);          // G
int32_t GotoLogicalCommand(int32_t current);   // #
int32_t GotoRelativeCommand();                 // +
int32_t DosEntryCommand();                     // M
int32_t OriginalEntryCommand();                // O

}  // namespace veltron
