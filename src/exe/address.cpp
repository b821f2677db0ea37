#include "exe/address.h"

#include "exe/exthdr.h"
#include "exe/ne.h"
#include "exe/pe.h"
#include "exe/segments.h"
#include "support/format.h"
#include "target/target.h"

namespace veltron {

namespace {

// How many section headers lie inside the file: the ones behind its end
// could only read as zero fields.
uint16_t SectionsInFile(const Examination& ex) {
  const ExtendedLayoutRecord& ExtendedLayout = ex.tables.layout;
  const int64_t room = static_cast<int64_t>(ex.target().fileSize) - ExtendedLayout.sectionTablePos;
  if (room < kPeSectionSize) return 0;
  const int64_t fit = room / kPeSectionSize;
  return static_cast<uint16_t>(fit < ExtendedLayout.sectionCount ? fit : ExtendedLayout.sectionCount);
}

LogicalPlace DosToFile(const Examination& ex, uint16_t s, int32_t o) {
  const TargetValues& target = ex.target();
  const SegmentListTable& SegmentList = ex.tables.segments;
  LogicalPlace place;
  place.converted = true;
  const int64_t headerBytes = target.headerBytes;
  int64_t start = 0;
  if (s >= 1 && s <= SegmentList.count) {
    const SegmentEntry& e = SegmentList.entries[s - 1];
    start = headerBytes + 16 * static_cast<int64_t>(e.segment);
    place.region = e.mark == kMarkData ? AddressRegion::DataRegion : AddressRegion::Code16;
    if (s < SegmentList.count) {
      place.segmentLength = Wrap32(16 * (static_cast<int64_t>(SegmentList.entries[s].segment) - e.segment));
    } else {
      place.segmentLength = Wrap32(target.imageSize - start);
    }
  } else {
    start = headerBytes + 16 * static_cast<int64_t>(s);
    place.region = AddressRegion::Code16;
    place.segmentLength = Wrap32(target.imageSize - start);
  }
  place.segmentStart = Wrap32(start);
  place.fileAddress = Wrap32(start + o);
  return place;
}

// NE segment numbers above the count take the last segment; segment 0, and
// any segment of a program without segment table, has no record: not
// converted.
LogicalPlace NeToFile(const ProgramTables& t, uint16_t s, int32_t o) {
  LogicalPlace place;
  const uint16_t count = t.layout.sectionCount;
  NeSegment segment{};
  if (!LookupNeSegment(t, s > count ? count : s, segment)) return place;
  place.converted = true;
  const int64_t start = SegmentStart(t, segment);
  const int64_t f = static_cast<int64_t>(static_cast<uint32_t>(start)) + o;
  place.segmentStart = Wrap32(start);
  place.fileAddress = Wrap32(f);
  place.region = (segment.flags & kSegmentData) != 0 ? AddressRegion::DataRegion : AddressRegion::Code16;
  const int64_t length = segment.length;
  place.segmentLength = Wrap32(length);
  const int64_t n = segment.relocCount;
  if (n > 0) {
    const int64_t end = start + length;
    if (f >= end) {
      if (f <= end + 1) {
        place.region = AddressRegion::RelocCountRegion;
      } else if (f < end + 2 + 8 * n) {
        place.region = AddressRegion::RelocRecordsRegion;
      } else {
        place.region = AddressRegion::UnusedRegion;
      }
    }
    int64_t withRecords = length + 2 + 8 * n;
    const uint16_t shift = t.ne.header.alignmentShift;
    if (shift < 31) {
      const int64_t sector = int64_t{1} << shift;
      withRecords = (withRecords + sector - 1) / sector * sector;
    }
    place.segmentLength = Wrap32(withRecords);
  }
  return place;
}

// Section 0 and sections above the section count have no header: they are
// not converted.
LogicalPlace PeToFile(Examination& ex, uint16_t s, int32_t o) {
  LogicalPlace place;
  if (s == 0 || s > ex.tables.layout.sectionCount) return place;
  PeSectionRecord section{};
  place.readFailed = !ReadPeSection(ex, s, section);
  if (place.readFailed) section = PeSectionRecord{};
  place.converted = true;
  const int64_t start = section.PointerToRawData;
  place.segmentStart = Wrap32(start);
  place.segmentLength = Wrap32(section.SizeOfRawData);
  place.fileAddress = Wrap32(start + o - static_cast<int64_t>(section.VirtualAddress));
  const int64_t inSection = static_cast<int64_t>(place.fileAddress) - start;
  if (inSection >= static_cast<int64_t>(section.VirtualSize)) {
    place.region = AddressRegion::UnusedRegion;
  } else if ((section.Characteristics & 0x20) != 0) {
    place.region = AddressRegion::Code32;
  } else {
    place.region = AddressRegion::DataRegion;
  }
  return place;
}

}  // namespace

std::string FormatLogicalAddress(const Program& program, uint16_t segment, int32_t offset) {
  return FormatLogicalAddress(program.target.ExeKind, program.newHeaderOffset, segment, offset);
}

std::string FormatLogicalAddress(uint8_t exeKind, uint32_t newHeaderOffset, uint16_t segment, int32_t offset) {
  if (offset < 0) return std::string(6, ' ');
  std::string text = "#";
  const bool bareOffset = exeKind == kKindPe && static_cast<uint32_t>(offset) >= newHeaderOffset;
  if (!bareOffset) {
    if (segment <= 0xFF && exeKind != kKindDos) {
      text += Hex2(static_cast<uint8_t>(segment));
    } else {
      text += Hex4(segment);
    }
    text += ':';
  }
  text += offset <= 0xFFFF ? Hex4(static_cast<uint16_t>(offset)) : Hex8(static_cast<uint32_t>(offset));
  return text;
}

LogicalPlace LogicalToFile(Examination& ex, uint8_t selector, uint16_t segment, int32_t offset) {
  switch (selector) {
    case kKindDos:
      return DosToFile(ex, segment, offset);
    case kKindNe:
      return NeToFile(ex.tables, segment, offset);
    case kKindPe:
      return PeToFile(ex, segment, offset);
    default:
      return {};
  }
}

Classification DosFileToLogical(const Examination& ex, int32_t fileAddress) {
  const TargetValues& target = ex.target();
  const SegmentListTable& SegmentList = ex.tables.segments;
  Classification c;
  const int32_t a = Wrap32(static_cast<int64_t>(fileAddress) - target.headerBytes);
  if (SegmentList.count == 0) {
    c.segment = 0;
    c.offset = a;
    c.region = AddressRegion::Code16;
    return c;
  }
  int found = -1;
  for (int i = 0; i < SegmentList.count; ++i) {
    if (16u * SegmentList.entries[i].segment <= static_cast<uint32_t>(a)) found = i;
  }
  if (found < 0) {
    c.segment = 0;
    c.offset = a;
    c.region = AddressRegion::DataRegion;
  } else {
    const SegmentEntry& e = SegmentList.entries[found];
    c.segment = e.segment;
    c.offset = Wrap32(static_cast<int64_t>(a) - 16 * static_cast<int64_t>(e.segment));
    c.region = e.mark == kMarkData ? AddressRegion::DataRegion : AddressRegion::Code16;
  }
  if (c.region == AddressRegion::DataRegion) c.offset = Wrap32(-static_cast<int64_t>(c.offset));
  return c;
}

Classification ClassifyAddress(Examination& ex, int32_t fileAddress) {
  const TargetValues& target = ex.target();
  const ExtendedLayoutRecord& ExtendedLayout = ex.tables.layout;
  SegmentCacheRecord& segmentCache = ex.tables.segmentCache;
  Classification c;
  const int64_t f = fileAddress;
  if (f < target.headerBytes) {
    c.region = AddressRegion::ExeHeaderRegion;
    c.offset = Wrap32(f - target.headerBytes);
    return c;
  }
  if (target.ExeKind == kKindDos || f < static_cast<int64_t>(ex.program->newHeaderOffset)) {
    return DosFileToLogical(ex, fileAddress);
  }
  const bool pe = target.ExeKind == kKindPe;
  if (!pe && target.ExeKind != kKindNe) {
    c.region = AddressRegion::BeyondRegion;
    c.offset = fileAddress;
    return c;
  }
  if (f < static_cast<int64_t>(ExtendedLayout.entrySectionStart)) {
    c.region = pe ? AddressRegion::PeHeaderRegion : AddressRegion::NeHeaderRegion;
    c.offset = Wrap32(f - ExtendedLayout.entrySectionStart);
    return c;
  }
  if (!(segmentCache.valid && segmentCache.start <= f && f < segmentCache.end)) {
    segmentCache.valid = false;
    const uint16_t count = pe ? SectionsInFile(ex) : ExtendedLayout.sectionCount;
    for (uint16_t i = 1; i <= count && i != 0; ++i) {
      const LogicalPlace place = LogicalToFile(ex, target.ExeKind, i, 0);
      c.readFailed = place.readFailed;
      const int64_t start = static_cast<uint32_t>(place.segmentStart);
      const int64_t end = start + static_cast<uint32_t>(place.segmentLength);
      if (start <= f && f < end) {
        // Offset 0 of a PE section lies VirtualAddress in front of its data.
        const uint32_t base = pe ? static_cast<uint32_t>(start - place.fileAddress) : 0;
        segmentCache = {true, start, end, i, base};
        break;
      }
    }
    if (!segmentCache.valid) {
      c.region = AddressRegion::BeyondRegion;
      c.offset = Wrap32(f - ExtendedLayout.entrySectionEnd);
      return c;
    }
  }
  c.segment = segmentCache.number;
  c.offset = Wrap32(f - segmentCache.start + segmentCache.virtualAddress);
  const LogicalPlace place = LogicalToFile(ex, target.ExeKind, c.segment, c.offset);
  c.region = place.region;
  c.readFailed = place.readFailed;
  return c;
}

void ResetSegmentCache(ProgramTables& tables) { tables.segmentCache = {}; }

}  // namespace veltron
