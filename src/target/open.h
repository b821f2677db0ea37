// Opening a target: the DOS header, the derived sizes and addresses, the
// classification and the relocation table.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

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

// Everything known about the open target; reset by each OpenTarget.
struct TargetValues {
  std::string fullName;  // set by the caller before OpenTarget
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
  // The packer mark of the file whose unpacked program is open as an image
  // held in memory (see driver/unpacked.h); empty for any file opened as it is.
  std::string unpackedFrom;
  uint8_t ExeKind = kKindOther;
  DosHeader header{};
  std::vector<uint32_t> RelocTable;  // offset low word, segment high word
};
extern TargetValues target;

// The end of what the monitor's 32-bit file addresses reach.
inline int64_t MonitorFileEnd() { return target.fileSize < 0x7FFFFFFF ? target.fileSize : 0x7FFFFFFF; }

// The stages of the opening that lie above this layer: the packer marks,
// the extended header and the state the format layer and the monitor keep
// per target. The format layer installs them once at start-up
// (InstallExeOpeningStages in exe/opening.h); until then the opening reads
// and checks the DOS header and the relocation table only. Every stage may
// be left empty.
struct OpeningStages {
  // Forgets what the stages keep of the previous target.
  void (*resetState)() = nullptr;
  // Scans the DOS header for a packer or linker mark; answers the report's
  // note for it (empty: none).
  std::string (*scanMarks)(const uint8_t (&header)[64], int32_t headerBytes) = nullptr;
  // Classifies the target by the extended header behind the DOS stub.
  void (*detectExtendedHeader)() = nullptr;
  // A DOS header that failed its checks but leads to a PE program: classifies
  // the target as PE and answers true.
  bool (*detectBarePeHeader)() = nullptr;
  // Whether LFAnew leads to a PE, NE, LE or LX header that holds together.
  bool (*leadsToExtendedProgram)() = nullptr;
  // Releases the tables the stages hold for the target.
  void (*releaseTables)() = nullptr;
};
void InstallOpeningStages(const OpeningStages& stages);

// Forgets the report note and what the stages keep of the previous target.
void ResetTargetState();

// Answers 0 when open and classified, otherwise a DOS or program code. The
// opening writes nothing; what a caller shows of it follows
// (ShowOpenedTarget in exe/opening.h).
int16_t OpenTarget();
// The same for an image held in memory, under the name in target.fullName
// (no file attributes: a plain writable file).
int16_t OpenTarget(std::vector<uint8_t> image);
void LoadRelocTable();

struct RelocLookup {
  bool found = false;
  uint32_t entry = 0;
  int32_t fileAddress = -1;
};
RelocLookup FindRelocEntry(uint32_t segmentOffset);
// The first entry that names the image offset linear, in whatever
// segment:offset form (packers write their own forms).
RelocLookup FindRelocSite(uint32_t linear);

void ReleaseTargetTables();

}  // namespace veltron
