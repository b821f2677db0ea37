#include "support/text_sink.h"

#include "support/format.h"

namespace veltron {

void RecordingSink::Text(std::string_view text) { operations_.push_back({Kind::kText, std::string(text)}); }

size_t RecordingSink::FileText(std::string_view text, char substitute) {
  operations_.push_back({Kind::kFileText, std::string(text), substitute});
  // The columns as redirected output counts them; the sink it is replayed
  // onto counts them its own way.
  return Utf8TextColumns(text);
}

void RecordingSink::DosText(std::string_view text) { operations_.push_back({Kind::kDosText, std::string(text)}); }

void RecordingSink::EndLine() { operations_.push_back({Kind::kEndLine, {}}); }

void RecordingSink::EndReportLine() { operations_.push_back({Kind::kEndReportLine, {}}); }

void RecordingSink::PagePause() { operations_.push_back({Kind::kPagePause, {}}); }

void RecordingSink::TabStop(int column) { operations_.push_back({Kind::kTabStop, {}, column}); }

uint8_t RecordingSink::Key() {
  operations_.push_back({Kind::kKey, {}});
  return 27;
}

void RecordingSink::ReplayOnto(TextSink& sink) const {
  for (const Operation& op : operations_) {
    switch (op.kind) {
      case Kind::kText: sink.Text(op.text); break;
      case Kind::kFileText: sink.FileText(op.text, static_cast<char>(op.value)); break;
      case Kind::kDosText: sink.DosText(op.text); break;
      case Kind::kEndLine: sink.EndLine(); break;
      case Kind::kEndReportLine: sink.EndReportLine(); break;
      case Kind::kPagePause: sink.PagePause(); break;
      case Kind::kTabStop: sink.TabStop(op.value); break;
      case Kind::kKey: sink.Key(); break;
    }
  }
}

}  // namespace veltron
