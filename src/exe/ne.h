// The NE header of 16-bit protected-mode programs (Windows, OS/2, the DPMI
// extender): the header record, the target system, the segment table, where
// the entry point lies in the file, and the full header view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "target/open.h"

namespace veltron {

inline constexpr int kNeHeaderSize = 64;
inline constexpr int kMaxNeSegments = 4000;

// The 64 header bytes at NewHeaderOffset, decoded (offsets relative to the
// header unless noted).
struct NeHeaderRecord {
  uint8_t raw[kNeHeaderSize];
  uint16_t signature;
  uint8_t linkerVersion;
  uint8_t linkerRevision;
  uint16_t entryTableOffset;
  uint16_t entryTableLength;
  uint32_t fileCrc;
  uint16_t programFlags;
  uint16_t autoDataSegment;
  uint16_t localHeapSize;
  uint16_t stackSize;
  uint32_t entryPoint;    // offset low word, segment number high word
  uint32_t initialStack;  // offset low word, segment number high word
  uint16_t segmentCount;
  uint16_t moduleRefCount;
  uint16_t nonResidentSize;
  uint16_t segmentTableOffset;
  uint16_t resourceTableOffset;
  uint16_t residentNamesOffset;
  uint16_t moduleRefOffset;
  uint16_t importedNamesOffset;
  uint32_t nonResidentOffset;  // from the start of the file
  uint16_t movableEntries;
  uint16_t alignmentShift;
  uint16_t resourceSegments;
  uint8_t targetOs;
  uint8_t otherFlags;
  uint16_t fastLoadOffset;
  uint16_t fastLoadLength;
  uint16_t minCodeSwap;
  uint16_t windowsVersion;
};
extern NeHeaderRecord NeHeader;

inline constexpr uint8_t kNeTargetDpmi = 0;
inline constexpr uint8_t kNeTargetOs2 = 1;
inline constexpr uint8_t kNeTargetWindows = 2;
inline constexpr uint8_t kNeTargetUnknown = 6;

extern uint8_t NeTargetKind;
extern std::string NeTargetName;
// Up to 10 bytes of the DPMI stub at file offset 512.
extern std::string StubText;

// One segment record: the 8 bytes of the segment table and the number of
// relocation records behind the segment's data.
struct NeSegment {
  uint16_t sector;
  uint16_t length;
  uint16_t flags;
  uint16_t minAlloc;
  uint16_t relocCount;
};

inline constexpr uint16_t kSegmentData = 0x0001;
inline constexpr uint16_t kSegmentMovable = 0x0010;
inline constexpr uint16_t kSegmentHasRelocs = 0x0100;

// Records 1 to sectionCount (ExtendedLayout) of the current target.
struct NeSegTableRecord {
  NeSegment segments[kMaxNeSegments + 1];  // [0] unused
  bool loaded;
};
extern NeSegTableRecord NeSegTable;

// Decodes the header from its stored bytes (little-endian).
void DecodeNeHeader(const uint8_t* bytes, NeHeaderRecord& header);

// Reads the header at NewHeaderOffset, loads the segment and entry tables
// (once per target), sets ExeKind, ExtendedLayout, entryFileAddress and the
// target kind and name. Writes nothing; errors stay pending in ErrorCode.
// False when it stopped short (the header's position or the stub text
// could not be read): there is no header view then.
bool LoadNeHeader();
// The names the header view lists: the resident names up to the end mark
// (or the first one cut off), then one import name per module reference;
// each part only when the seek to its table succeeded, and the imports only
// after the resident names were reached.
struct NeNameListing {
  bool residentReached = false;
  std::vector<std::string> residentNames;
  bool importsReached = false;
  std::vector<std::string> importNames;
};
// Reads the listing of the loaded header; it leaves what the reading leaves
// (the pending error and the position).
NeNameListing LoadNeNameListing();
// The header view of the loaded records: the header fields and a key (Esc
// ends the run, Q goes back), then the name listing (loaded once that key
// asks for it), the segments and the relocation listing, which reads each
// segment's records as it shows them, with its own keys.
void ShowNeHeaderView();
// The stub's text at 512; false when its reading fails (the error pending),
// otherwise the pending error stays.
bool ReadStubText();

void LoadNeSegTable();
// The record of segment n; above sectionCount (or 0) ErrorCode 24 and false.
bool GetNeSegment(uint32_t n, NeSegment& segment);
// The same without the error.
bool LookupNeSegment(uint32_t n, NeSegment& segment);
uint32_t SegmentStart(const NeSegment& segment);
uint32_t RelocationStart(const NeSegment& segment);
// The two-line description of segment n.
void ShowNeSegment(uint32_t n);

// Forgets the segment count and tables of the previous target.
void ResetNeState();
// Releases the segment table (with the entry list and any relocation list).
void ReleaseNeTables();

}  // namespace veltron
