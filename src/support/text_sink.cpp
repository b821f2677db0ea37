/*
 * Keeps writes as entries, each a kind, a range of one shared text buffer and a number, which
 * ReplayOnto walks in order to make the same calls on another sink.
 */
#include "support/text_sink.h"

#include "support/format.h"

namespace veltron {

void RecordingSink::Add(Kind kind, std::string_view text, int value) {
  // The entry goes in before the text is appended, so begin is the buffer's old size; an offset
  // stays valid when the buffer moves as it grows.
  operations_.push_back({kind, static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(text.size()), value});
  texts_.append(text);
}

void RecordingSink::Text(std::string_view text) {
  // Texts written one after another are one.
  if (!operations_.empty() && operations_.back().kind == Kind::kText) {
    // The last entry's text is the buffer's tail, so lengthening it is enough: "ab" then "cd" on
    // an empty recording leaves one entry with begin 0 and length 4.
    operations_.back().length += static_cast<uint32_t>(text.size());
    texts_.append(text);
    return;
  }
  Add(Kind::kText, text);
}

size_t RecordingSink::FileText(std::string_view text, char substitute) {
  Add(Kind::kFileText, text, substitute);
  // The caller needs the columns now, before any replay; the target sink's own count is dropped
  // later.
  return utf8Columns_ ? Utf8TextColumns(text) : text.size();
}

void RecordingSink::DosText(std::string_view text) { Add(Kind::kDosText, text); }

void RecordingSink::EndLine() { Add(Kind::kEndLine); }

void RecordingSink::EndReportLine() { Add(Kind::kEndReportLine); }

void RecordingSink::PagePause() { Add(Kind::kPagePause); }

void RecordingSink::TabStop(int column) { Add(Kind::kTabStop, {}, column); }

uint8_t RecordingSink::Key() {
  Add(Kind::kKey);
  return 27;
}

void RecordingSink::ReplayOnto(TextSink& sink) const {
  for (const Operation& op : operations_) {
    const std::string_view text = std::string_view(texts_).substr(op.begin, op.length);
    switch (op.kind) {
      case Kind::kText: sink.Text(text); break;
      case Kind::kFileText: sink.FileText(text, static_cast<char>(op.value)); break;
      case Kind::kDosText: sink.DosText(text); break;
      case Kind::kEndLine: sink.EndLine(); break;
      case Kind::kEndReportLine: sink.EndReportLine(); break;
      case Kind::kPagePause: sink.PagePause(); break;
      case Kind::kTabStop: sink.TabStop(op.value); break;
      // The target may wait for a key here, but its answer is dropped: the recorded writer has
      // already gone on with 27.
      case Kind::kKey: sink.Key(); break;
    }
  }
}

}  // namespace veltron
