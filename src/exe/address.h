// Logical and file addresses of a program: the text form of a
// logical address, the conversion of a logical address into a file address
// by the rules of the target's format, and the classification of a file
// address (with the cache of the last NE segment or PE section found).
#pragma once

#include <cstdint>
#include <string>

#include "exe/program.h"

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

inline constexpr uint16_t kNoSegment = 0xFFFF;

// "#SSSS:OOOO", "#SS:OOOO", "#RRRR", ...; six blanks for a negative offset.
std::string FormatLogicalAddress(const Program& program, uint16_t segment, int32_t offset);
// The same for a program of the kind given (an ExeKind value) whose new
// header lies at newHeaderOffset.
std::string FormatLogicalAddress(uint8_t exeKind, uint32_t newHeaderOffset, uint16_t segment, int32_t offset);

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
LogicalPlace LogicalToFile(Examination& examination, uint8_t selector, uint16_t segment, int32_t offset);

struct Classification {
  uint16_t segment = kNoSegment;
  int32_t offset = 0;
  AddressRegion region = AddressRegion::BeyondRegion;
  // The last section header the classification read was cut off.
  bool readFailed = false;
};

Classification DosFileToLogical(const Examination& examination, int32_t fileAddress);
// May read the file (PE section headers); the reader position is undefined
// afterwards.
Classification ClassifyAddress(Examination& examination, int32_t fileAddress);

// Forgets the last NE segment or PE section found.
void ResetSegmentCache(ProgramTables& tables);

}  // namespace veltron
