#include "exe/exthdr.h"

#include <cstring>

#include "exe/ne.h"
#include "exe/pe.h"
#include "support/format.h"
#include "target/target.h"

namespace veltron {

namespace {

struct KindSignature {
  const char* signature;
  uint8_t kind;
};

// Compared in this order.
constexpr KindSignature kKindSignatures[] = {
    {"PE", kKindPe}, {"NE", kKindNe}, {"LE", kKindLe}, {"LX", kKindLx}, {"MP", kKindMp}, {"W3", kKindW3},
};

// A bare PE header: the signature, the file header and the optional
// header's magic word.
constexpr uint8_t kPeSignatureBytes[] = {'P', 'E', 0, 0};
constexpr uint32_t kOptionalSizeAt = 20;  // SizeOfOptionalHeader in signature and file header
constexpr uint64_t kBarePeMinimum = kPeHeaderSize + sizeof(uint16_t);
constexpr uint16_t kPe32Magic = 0x010B;
constexpr uint16_t kPe32PlusMagic = 0x020B;

// The size of an NE segment record.
constexpr uint32_t kNeSegmentRecordSize = 8;
constexpr uint16_t kNeLargestAlignmentShift = 15;

// The LE and LX header: its size up to the object table, the byte and word
// order bytes, the format level, the page size and the object table.
constexpr uint32_t kLeHeaderSize = 0xC4;
constexpr uint32_t kLeByteOrderAt = 0x02;
constexpr uint32_t kLeFormatLevelAt = 0x04;
constexpr uint32_t kLePageSizeAt = 0x28;
constexpr uint32_t kLeObjectTableAt = 0x40;
constexpr uint32_t kLeObjectCountAt = 0x44;
constexpr uint32_t kLeObjectRecordSize = 24;

}  // namespace

// Little-endian fields of the program's bytes; false when not all there.
bool ViewWord(Reader& reader, int64_t offset, uint16_t& value) {
  uint8_t bytes[2];
  if (!reader.PeekAll(offset, bytes, sizeof bytes)) return false;
  value = LittleWord(bytes, 0);
  return true;
}

bool ViewDword(Reader& reader, int64_t offset, uint32_t& value) {
  uint8_t bytes[4];
  if (!reader.PeekAll(offset, bytes, sizeof bytes)) return false;
  value = LittleDword(bytes, 0);
  return true;
}

// "PE\0\0", the file header and an optional header of a 32-bit magic.
bool PeHeaderAt(Reader& reader, int64_t at) {
  uint8_t signature[sizeof kPeSignatureBytes];
  if (!reader.PeekAll(at, signature, sizeof signature)) return false;
  if (std::memcmp(signature, kPeSignatureBytes, sizeof signature) != 0) return false;
  uint16_t optionalSize = 0, magic = 0;
  if (!ViewWord(reader, at + kOptionalSizeAt, optionalSize) || optionalSize < sizeof(uint16_t)) return false;
  if (!ViewWord(reader, at + kPeHeaderSize, magic)) return false;
  return magic == kPe32Magic || magic == kPe32PlusMagic;
}

// The whole NE header, its tables behind it and inside the file, the
// segment records and the entry table within it, an alignment shift a
// loader can use.
bool NeHeaderAt(Reader& reader, int64_t at) {
  const ByteSource& view = reader.Bytes();
  uint8_t bytes[kNeHeaderSize];
  if (!view.Contains(at, kNeHeaderSize) || !reader.PeekAll(at, bytes, sizeof bytes)) return false;
  NeHeaderRecord h;
  DecodeNeHeader(bytes, h);
  for (const uint16_t table : {h.segmentTableOffset, h.resourceTableOffset, h.residentNamesOffset, h.moduleRefOffset,
                               h.importedNamesOffset, h.entryTableOffset}) {
    if (table < kNeHeaderSize || !view.Contains(at + table, 0)) return false;
  }
  return view.Contains(at + h.segmentTableOffset, int64_t{h.segmentCount} * kNeSegmentRecordSize) &&
         view.Contains(at + h.entryTableOffset, h.entryTableLength) && h.alignmentShift <= kNeLargestAlignmentShift;
}

// A little-endian LE or LX header of format level 0 with a page size and
// its object table inside the file.
bool LeHeaderAt(Reader& reader, int64_t at) {
  const ByteSource& view = reader.Bytes();
  if (!view.Contains(at, kLeHeaderSize)) return false;
  uint16_t order = 0;
  uint32_t level = 0, pageSize = 0, objectTable = 0, objects = 0;
  ViewWord(reader, at + kLeByteOrderAt, order);
  ViewDword(reader, at + kLeFormatLevelAt, level);
  ViewDword(reader, at + kLePageSizeAt, pageSize);
  ViewDword(reader, at + kLeObjectTableAt, objectTable);
  ViewDword(reader, at + kLeObjectCountAt, objects);
  return order == 0 && level == 0 && pageSize != 0 &&
         view.Contains(at + objectTable, int64_t{objects} * kLeObjectRecordSize);
}

bool NoteUnknownOem(Program& program) {
  program.target.reportNote = program.mark.name;
  if (!program.target.reportNote.empty()) return false;
  program.target.reportNote = "unknown OEM";
  return true;
}

ExtendedFinding DetectExtendedKind(Reader& reader, Program& program, int16_t& error) {
  TargetValues& target = program.target;
  const DosHeader& h = target.header;
  const bool oemFields = h.OEMid != 0 || h.OEMINFO != 0;
  program.newHeaderOffset = h.LFAnew;
  error = 0;
  if (program.newHeaderOffset == 0 || static_cast<int64_t>(program.newHeaderOffset) > target.fileSize) {
    if (!oemFields) {
      error = kErrSearchStart;
      return ExtendedFinding::None;
    }
    return NoteUnknownOem(program) ? ExtendedFinding::UnknownOem : ExtendedFinding::None;
  }
  reader.Seek(program.newHeaderOffset);
  if (reader.error != 0) return ExtendedFinding::None;
  const char first = static_cast<char>(reader.Byte());
  const char second = static_cast<char>(reader.Byte());
  target.kindText = {first, second};
  for (const KindSignature& entry : kKindSignatures) {
    if (target.kindText == entry.signature) {
      target.ExeKind = entry.kind;
      break;
    }
  }
  return ExtendedFinding::Kind;
}

bool LeadsToExtendedProgram(Reader& reader, const Program& program) {
  const int64_t at = program.target.header.LFAnew;
  uint8_t signature[2];
  if (at == 0 || !reader.PeekAll(at, signature, sizeof signature)) return false;
  const std::string kind{static_cast<char>(signature[0]), static_cast<char>(signature[1])};
  if (kind == "PE") return PeHeaderAt(reader, at);
  if (kind == "NE") return NeHeaderAt(reader, at);
  if (kind == "LE" || kind == "LX") return LeHeaderAt(reader, at);
  return false;
}

bool DetectBarePe(Reader& reader, Program& program) {
  TargetValues& target = program.target;
  const DosHeader& h = target.header;
  if (h.raw[0] != 'M' || h.raw[1] != 'Z') return false;
  const uint64_t at = h.LFAnew;
  if (at == 0 || at + kBarePeMinimum > static_cast<uint64_t>(target.fileSize)) return false;
  if (!PeHeaderAt(reader, static_cast<int64_t>(at))) return false;
  // The DOS fields describe no DOS program: no marks, relocations or image.
  program.mark = PackerMark{};
  target.reportNote.clear();
  target.RelocTable.clear();
  target.imageSize = 0;
  program.newHeaderOffset = static_cast<uint32_t>(at);
  target.kindText = "PE";
  target.ExeKind = kKindPe;
  return true;
}

ExtendedRecords LoadExtendedRecords(Examination& e) {
  ExtendedRecords records;
  switch (e.target().ExeKind) {
    case kKindPe:
      LoadPeHeader(e);
      records.viewable = e.reader.error == 0;
      break;
    case kKindNe:
      records.viewable = LoadNeHeader(e);
      break;
    case kKindLe:
    case kKindLx:
    case kKindMp:
    case kKindW3:
      break;
    default:
      // The program's note would become "unknown OEM" unless a mark is the note.
      records.unknownOem = e.program->mark.name.empty();
      break;
  }
  return records;
}

ViewEnd ShowExtendedKindView(Examination& e, const ExtendedRecords& records, ViewMode mode, TextSink& out) {
  const TargetValues& target = e.target();
  out.Text(Hex8(e.program->newHeaderOffset) + "  ");
  out.FileText(target.kindText);
  out.Text("-EXE with Extended Header");
  out.EndLine();
  switch (target.ExeKind) {
    case kKindPe:
      if (records.viewable && mode == ViewMode::FromMonitor) ShowPeHeaderView(e, LoadPeSectionListing(e), out);
      break;
    case kKindNe:
      if (records.viewable && mode == ViewMode::FromMonitor) return ShowNeHeaderView(e, out);
      break;
    case kKindLe:
    case kKindLx:
      if (mode == ViewMode::FromMonitor) out.Text("LE/LX, sorry not yet implemented");
      break;
    case kKindMp:
      if (mode == ViewMode::FromMonitor) out.Text(" Pharlap, sorry not yet implemented");
      break;
    case kKindW3:
      if (mode == ViewMode::FromMonitor) out.Text(" WIN386, sorry not yet implemented");
      break;
    default:
      if (records.unknownOem && mode != ViewMode::FromMonitor) return ViewEnd::kOpenMonitor;
      break;
  }
  return ViewEnd::kBack;
}

bool IsDpmiProgram(Examination& e) {
  LoadNeHeader(e);
  return e.tables.ne.targetKind == kNeTargetDpmi;
}

}  // namespace veltron
