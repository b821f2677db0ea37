#include "exe/dosview.h"

#include <cstdint>
#include <string>

#include "exe/dump.h"
#include "exe/packer.h"
#include "exe/segments.h"
#include "support/format.h"
#include "target/open.h"

namespace veltron {

namespace {

// The right entries of the two-column lines start at this column.
constexpr int kRightColumn = 40;

// The spare header bytes behind the 28 fixed ones, up to the end of the
// 64-byte header.
constexpr int kGapStart = 28;
constexpr int kHeaderLength = 64;

// The OEM words and the new-header offset are shown only when the relocation
// table starts behind them; below that those bytes are relocation entries.
constexpr uint16_t kOemIdShownAbove = 56;
constexpr uint16_t kOemInfoShownAbove = 58;
constexpr uint16_t kLfaNewShownAbove = 60;

enum class Field {
  Sign, Stackseg, PageRest, SPoffs, Pages, Checksum, Reloc_Nr, Startaddr,
  header_size, minalloc, reloc_start, maxalloc, Overlay_number, reserved,
};

struct LabelledField {
  const char* label;
  Field field;
};

struct TwoColumnLine {
  LabelledField left;
  LabelledField right;
};

constexpr TwoColumnLine kHeaderLines[] = {
    {{"Sign          :", Field::Sign}, {"Stackseg      :", Field::Stackseg}},
    {{"PageRest      :", Field::PageRest}, {"SPoffs        :", Field::SPoffs}},
    {{"Pages         :", Field::Pages}, {"Checksum      :", Field::Checksum}},
    {{"Reloc_Nr      :", Field::Reloc_Nr}, {"Startaddr     :", Field::Startaddr}},
    {{"header_size   :", Field::header_size}, {"minalloc      :", Field::minalloc}},
    {{"reloc_start   :", Field::reloc_start}, {"maxalloc      :", Field::maxalloc}},
    {{"Overlay_number:", Field::Overlay_number}, {"reserved      :", Field::reserved}},
};

constexpr const char* kOemIdLabel = "OEMid         :";
constexpr const char* kOemInfoLabel = "OEMINFO       :";
constexpr const char* kLfaNewLabel = "LFAnew        :";
constexpr const char* kFileSizeLabel = "EXE-Filesize: ";
constexpr const char* kImageSizeLabel = "DOS-Imagesize : ";
constexpr const char* kSegmentListPrompt = " >>> Segment list";
constexpr const char* kBackPrompt = " >>> back";

constexpr const char* kSegmentLabel = "segment #";
constexpr const char* kFileAddressLabel = "  fileaddr: ";
constexpr const char* kLengthLabel = "  len: ";
constexpr const char* kDataMark = " DATA";
constexpr const char* kCodeMark = " CODE";

std::string FieldText(const Program& program, Field field) {
  const DosHeader& h = program.target.header;
  switch (field) {
    case Field::Sign:
      return Hex4(h.Sign) + " " + static_cast<char>(h.raw[0]) + static_cast<char>(h.raw[1]);
    case Field::Stackseg: return Hex4(h.Stackseg);
    case Field::PageRest: return Hex4(h.PageRest);
    case Field::SPoffs: return Hex4(h.SPoffs);
    case Field::Pages: return Hex4(h.Pages);
    case Field::Checksum: return Hex4(h.Checksum);
    case Field::Reloc_Nr: return Hex4(h.Reloc_Nr);
    case Field::Startaddr: return HexSegOfs(h.Startaddr);
    case Field::header_size: return Hex4(h.header_size);
    case Field::minalloc: return Hex4(h.minalloc);
    case Field::reloc_start: return Hex4(h.reloc_start);
    case Field::maxalloc: return Hex4(h.maxalloc);
    case Field::Overlay_number: return Hex4(h.Overlay_number);
    case Field::reserved: return program.mark.text;
  }
  return {};
}

void WriteEntry(const Program& program, const LabelledField& entry, TextSink& out) {
  out.Text(entry.label);
  out.Text(FieldText(program, entry.field));
}

// Length of the spare header bytes shown behind the fixed fields.
int32_t GapLength(uint16_t relocStart) {
  if (relocStart > kGapStart && relocStart < kHeaderLength) return relocStart - kGapStart;
  if (relocStart >= kHeaderLength) return kHeaderLength - kGapStart;
  return 0;
}

void WriteLabelledLine(TextSink& out, const char* label, const std::string& value) {
  out.Text(label);
  out.Text(value);
  out.EndLine();
}

// Numbers up to FFh take two digits as always; the list holds up to 1000
// entries, and from the 256th on the number takes three digits so that no
// two lines carry the same number.
std::string SegmentNumberText(int k) {
  if (k <= 0xFF) return Hex2(static_cast<uint8_t>(k));
  return Hex4(static_cast<uint16_t>(k)).substr(1);
}

// A last segment that starts behind the end of the DOS image holds no bytes
// of it: its length shows as 0 rather than as a wrapped-round number.
std::string SegmentLengthText(int64_t length) {
  if (length < 0) length = 0;
  if (length < 0x10000) return Hex4(static_cast<uint16_t>(length));
  return Hex8(static_cast<uint32_t>(length));
}

}  // namespace

void WriteSegmentList(const Examination& e, TextSink& out) {
  const SegmentListTable& list = e.tables.segments;
  const TargetValues& target = e.target();
  for (int i = 0; i < list.count; ++i) {
    const SegmentEntry& entry = list.entries[i];
    const int64_t fileAddress = static_cast<int64_t>(target.headerBytes) + 16 * static_cast<int64_t>(entry.segment);
    const int64_t length = i + 1 < list.count ? 16 * (static_cast<int64_t>(list.entries[i + 1].segment) - entry.segment)
                                              : static_cast<int64_t>(target.imageSize) - fileAddress;
    out.Text(kSegmentLabel);
    out.Text(SegmentNumberText(i + 1));
    out.Text(PadLeft(Hex4(entry.segment), 5));
    out.Text(kFileAddressLabel);
    out.Text(Hex8(static_cast<uint32_t>(fileAddress)));
    out.Text(kLengthLabel);
    out.Text(SegmentLengthText(length));
    out.Text(entry.mark == kMarkData ? kDataMark : kCodeMark);
    out.EndLine();
  }
}

void ShowDosHeader(Examination& e, TextSink& out) {
  const TargetValues& target = e.target();
  const DosHeader& h = target.header;
  out.TabStop(kRightColumn);
  out.EndLine();
  for (const TwoColumnLine& line : kHeaderLines) {
    WriteEntry(*e.program, line.left, out);
    out.Char('\t');
    WriteEntry(*e.program, line.right, out);
    out.EndLine();
  }

  const uint16_t r = h.reloc_start;
  const int32_t gap = GapLength(r);
  if (gap > 0) {
    out.EndLine();
    DumpBytes(e, kGapStart, gap, kFileAddressColumn, out);
  }
  out.EndLine();

  if (r > kOemIdShownAbove) WriteLabelledLine(out, kOemIdLabel, Hex4(h.OEMid));
  if (r > kOemInfoShownAbove) WriteLabelledLine(out, kOemInfoLabel, Hex4(h.OEMINFO));
  if (r > kLfaNewShownAbove) WriteLabelledLine(out, kLfaNewLabel, Hex8(h.LFAnew));
  if (target.imageSize != target.fileSize) {
    out.Text(kFileSizeLabel);
    out.Text(DecimalText(target.fileSize));
    out.Char(' ');
    WriteLabelledLine(out, kImageSizeLabel, DecimalText(target.imageSize));
  }

  BuildSegmentList(e);
  out.Text(kSegmentListPrompt);
  out.Key();  // any key goes on
  out.EndLine();
  WriteSegmentList(e, out);
  out.Text(kBackPrompt);
  out.Key();
  out.TabStop(-1);
}

}  // namespace veltron
