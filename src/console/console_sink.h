// The console as a text sink: the writers' text goes to the console at
// once, a view's key wait reads a key, and a report line's end gives the
// page prompt its turn (Esc there ends the run; M asks for the monitor
// after every file, which the sink notes where its owner said).
#pragma once

#include "console/paging.h"
#include "support/text_sink.h"

namespace veltron {

class ConsoleSink final : public TextSink {
 public:
  // pager: the run's page prompt (nullptr: none); monitorAsked is set when
  // an M at the prompt asks for the monitor.
  explicit ConsoleSink(Pager* pager = nullptr, bool* monitorAsked = nullptr)
      : pager_(pager), monitorAsked_(monitorAsked) {}
  void Text(std::string_view text) override;
  size_t FileText(std::string_view text, char substitute = '?') override;
  void DosText(std::string_view text) override;
  void EndLine() override;
  void EndReportLine() override;
  void PagePause() override;
  void TabStop(int column) override;
  uint8_t Key() override;
  bool Redirected() const override;

 private:
  Pager* pager_;
  bool* monitorAsked_;
};

}  // namespace veltron
