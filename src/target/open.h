// What the opening of a program finds in its DOS part: the header, the
// derived sizes and addresses, the classification and the relocation table.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "target/target.h"

namespace veltron {

// The first 64 bytes of the file, with the labels of the header view.
struct DosHeader {
  uint8_t raw[64];
  uint16_t Sign;
  uint16_t PageRest;
  uint16_t Pages;
  uint16_t Reloc_Nr;
  uint16_t header_size;
  uint16_t minalloc;
  uint16_t maxalloc;
  uint16_t Stackseg;
  uint16_t SPoffs;
  uint16_t Checksum;
  uint32_t Startaddr;
  uint16_t reloc_start;
  uint16_t Overlay_number;
  uint16_t OEMid;
  uint16_t OEMINFO;
  uint32_t LFAnew;
};

// Values of ExeKind.
inline constexpr uint8_t kKindOther = 0;
inline constexpr uint8_t kKindDos = 1;
inline constexpr uint8_t kKindNe = 2;
inline constexpr uint8_t kKindPe = 3;
inline constexpr uint8_t kKindLe = 4;
inline constexpr uint8_t kKindLx = 5;
inline constexpr uint8_t kKindW3 = 6;
inline constexpr uint8_t kKindMp = 7;

inline constexpr uint16_t kMaxRelocations = 15000;

// Everything the opening knows of a program: its names, sizes, the DOS
// header and the relocation table, and the kind it was classified as.
struct TargetValues {
  std::string fullName;  // the name it was opened under
  // The program whose repaired copy the .EX$ is: the file the report or the
  // monitor's load opened, under its own name. It stays while the monitor
  // shows that copy, and only it is ever replaced by the copy.
  std::string programName;
  std::string targetDir, targetName, targetExt;
  uint8_t targetAttributes = 0;
  mode_t targetMode = 0644;  // the file's permission bits
  int64_t fileSize = 0;  // exact, at any size
  int32_t headerBytes = 0;
  int32_t dosEntryAddress = 0;
  uint32_t entryPoint = 0;
  int32_t imageSize = 0;
  std::string kindText;
  std::string reportNote;
  // The packer mark of the file whose unpacked program this is (an image
  // held in memory); empty for any file opened as it is.
  std::string unpackedFrom;
  uint8_t ExeKind = kKindOther;
  DosHeader header{};
  std::vector<uint32_t> RelocTable;  // offset low word, segment high word
};

// The end of what the monitor's 32-bit file addresses reach.
inline int64_t MonitorFileEnd(const TargetValues& target) {
  return target.fileSize < 0x7FFFFFFF ? target.fileSize : 0x7FFFFFFF;
}

// The DOS header's fields from its 64 raw bytes.
void DecodeDosHeader(DosHeader& header);

// Loads the relocation table the header names; error 28 for more entries
// than kMaxRelocations, the reading's error otherwise.
void LoadRelocTable(Reader& reader, TargetValues& target);

struct RelocLookup {
  bool found = false;
  uint32_t entry = 0;
  int32_t fileAddress = -1;
};
RelocLookup FindRelocEntry(const TargetValues& target, uint32_t segmentOffset);
// The first entry that names the image offset linear, in whatever
// segment:offset form (packers write their own forms).
RelocLookup FindRelocSite(const TargetValues& target, uint32_t linear);

}  // namespace veltron
