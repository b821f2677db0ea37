// A program opened for examination, as a value: its bytes and what its
// opening finds (the DOS header, the relocations, the kind, the packer or
// linker mark, where the extended header lies), and the tables that the
// analyses and views load of it as they go (NE and PE records, where the
// entry point and the sections lie, the DOS segment list). An unpacked
// program is a second Program made from the unpacker's image; an archive
// member is a Program over the member's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exe/packer.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

// What the opening found behind the DOS header.
enum class ExtendedFinding : uint8_t {
  None,        // nothing to show (no header, or its position unreadable)
  UnknownOem,  // OEM fields and no header: noted as "unknown OEM"
  Kind,        // a signature read and classified
};

// What a packed file holds behind its load image (overlay data, as COPY /B
// GAME.EXE+GAME.OVR leaves it), as an offset in the packed file and a size
// (0: none), and the packed file's size. A copy of the unpacked program
// carries that data behind its own image, where a program that finds it
// from its header still finds it.
struct PackedFileTail {
  int64_t start = 0;
  int64_t size = 0;
  int64_t fileSize = 0;
};

struct Program {
  TargetValues target;
  ByteSource bytes;
  int64_t fileMtime = 0;         // the file's modification time, when opened from a file
  PackerMark mark;               // the packer, linker or self-extractor mark of the header
  uint32_t newHeaderOffset = 0;  // LFAnew, where the extended header was looked for
  ExtendedFinding opened = ExtendedFinding::None;
  // Where the opening's reading ended and the error it left; an
  // examination's reader starts there.
  uint32_t openedPosition = 0;
  int16_t openedError = 0;
  // The unpacked program of a packed file: that file's bytes and what it
  // holds behind its load image (none for any program opened as it is).
  ByteSource packedFile;
  PackedFileTail packedTail;

  // The descriptor of the program's file: its own, or the packed file's for
  // an unpacked program; -1 when there is none.
  int FileDescriptor() const {
    return bytes.Descriptor() >= 0 ? bytes.Descriptor() : packedFile.Descriptor();
  }
};

// Opens the program held in bytes (a file's or an image held in memory)
// under the name given: reads and checks its DOS header, scans the marks,
// loads the relocation table and classifies it by its extended header.
// Writes nothing and touches no global. Answers 0 when opened and
// classified, otherwise the DOS or program code (the program then holds
// what the opening got to).
int16_t OpenProgram(ByteSource bytes, const std::string& fullName, Program& program);
// The same for a file: opened read-only, a regular file only (relative to
// the open folder given, when it is the file's).
int16_t OpenProgramFile(const std::string& fullName, Program& program, const OpenFolder* folder = nullptr);

// --- the tables loaded as the analyses go ---

inline constexpr int kNeHeaderSize = 64;
inline constexpr int kMaxNeSegments = 4000;
inline constexpr int kMaxNeEntries = 9000;
inline constexpr int kMaxSegmentRelocs = 5000;

// The 64 header bytes at the new header's offset, decoded (offsets
// relative to the header unless noted).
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

inline constexpr uint8_t kNeTargetDpmi = 0;
inline constexpr uint8_t kNeTargetOs2 = 1;
inline constexpr uint8_t kNeTargetWindows = 2;
inline constexpr uint8_t kNeTargetUnknown = 6;

// One segment record: the 8 bytes of the segment table and the number of
// relocation records behind the segment's data.
struct NeSegment {
  uint16_t sector;
  uint16_t length;
  uint16_t flags;
  uint16_t minAlloc;
  uint16_t relocCount;
};

// One entry point of the entry table.
struct NeEntry {
  uint16_t ordinal;
  uint8_t bundleType;  // FFh movable, 1..FEh fixed segment, 0 no entry
  uint8_t flags;
  uint8_t segment;
  uint16_t offset;
};

// The NE records of a program: loaded once (the segment and entry tables
// stay loaded until released), read by the analyses, the views and the
// address conversion.
struct NeTables {
  NeHeaderRecord header{};
  uint8_t targetKind = kNeTargetUnknown;
  std::string targetName;
  std::string stubText;  // up to 10 bytes of the DPMI stub at file offset 512
  // Records 1 to the section count; [0] unused.
  std::vector<NeSegment> segments;
  bool segmentsLoaded = false;
  // Ordinals 1.. the highest stored (at most kMaxNeEntries); [0] unused.
  std::vector<NeEntry> entries;
  uint16_t entryCount = 0;
  bool entriesLoaded = false;
};

inline constexpr int kPeHeaderSize = 24;
inline constexpr int kPeOptionalSize = 96;
inline constexpr int kPeSectionSize = 40;

// The 4-byte signature and the 20-byte COFF file header.
struct PeHeaderRecord {
  uint8_t raw[kPeHeaderSize];
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};

// The first 96 bytes of the optional header, with the fields the view, the
// report and the compiler identification read.
struct PeOptionalRecord {
  uint8_t raw[kPeOptionalSize];
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint32_t BaseOfData;  // the value at offset 24, whatever the magic
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint16_t Subsystem;
};

// One 40-byte section header.
struct PeSectionRecord {
  uint8_t Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};

struct PeTables {
  PeHeaderRecord header{};
  PeOptionalRecord optional{};
  // The first section after the loading; the view reuses it for the others.
  PeSectionRecord section{};
};

// Where an NE or PE program's entry point and sections lie in the file.
struct ExtendedLayoutRecord {
  uint32_t entrySectionStart;
  uint32_t entrySectionEnd;
  uint32_t entrySectionBase;
  uint32_t entryOffset;
  uint16_t sectionCount;     // NE segments or PE sections
  uint32_t sectionTablePos;  // PE only: file address of the section table
};

inline constexpr int kMaxSegments = 1000;

struct SegmentEntry {
  uint16_t segment;
  uint8_t mark;  // 0 DATA, anything else CODE, 255 certainly code
};

// The segments of a DOS image, rebuilt from its entry point and relocations:
// sorted by segment (unsigned), no value twice; count 0 means not built yet.
struct SegmentListTable {
  SegmentEntry entries[kMaxSegments];
  uint16_t count = 0;
};

// The last NE segment or PE section the address classification found.
struct SegmentCacheRecord {
  bool valid = false;
  int64_t start = 0;
  int64_t end = 0;
  uint16_t number = 0;
  uint32_t virtualAddress = 0;  // PE: the section's
};

// What has been loaded of a program's tables.
struct ProgramTables {
  ExtendedLayoutRecord layout{};
  int32_t entryFileAddress = 0;  // of an NE or PE program's entry point
  NeTables ne;
  PeTables pe;
  SegmentListTable segments;
  SegmentCacheRecord segmentCache;
};

// One examination of a program: the program, what has been loaded of its
// tables, and the reader that carries the position and the pending error
// from read to read. The report holds one for each file, the monitor one
// for the program it shows; nothing is shared between two of them.
struct Examination {
  explicit Examination(const Program& examined) : program(&examined), reader(examined.bytes) {
    reader.Position(examined.openedPosition);
    reader.error = examined.openedError;
  }
  const Program* program;
  ProgramTables tables;
  Reader reader;

  const TargetValues& target() const { return program->target; }
};

}  // namespace veltron
