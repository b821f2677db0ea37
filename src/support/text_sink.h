// Where the writers put their text: the report's writers, the header views
// and the listings write to a sink and never to the console themselves. The
// console's sink writes at once (with the page prompt at the report's line
// ends, and key waits where a view asks for a key); a recording keeps the
// writes, in order, to be replayed onto another sink later (the reports
// made on other threads, the JSON lines).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltron {

class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void Text(std::string_view text) = 0;
  void Char(char c) { Text(std::string_view(&c, 1)); }
  // Text taken from a file or a file name (see WriteFileText); answers the
  // columns it takes.
  virtual size_t FileText(std::string_view text, char substitute = '?') = 0;
  // Text in the DOS code page (see WriteDosText).
  virtual void DosText(std::string_view text) = 0;
  // Ends the line; a report line's end also gives the page prompt its turn.
  virtual void EndLine() = 0;
  virtual void EndReportLine() = 0;
  // The page prompt's turn without a line end (a listing's lines that were
  // ended as plain lines).
  virtual void PagePause() = 0;
  // Column from 0; negative: the normal tab behaviour.
  virtual void TabStop(int column) = 0;
  // A view's wait for a key: the key, upper-cased, or Esc when none can come.
  virtual uint8_t Key() = 0;
  // Whether the text goes to a file or pipe rather than a terminal.
  virtual bool Redirected() const = 0;
};

// A recording of writes, replayed onto another sink as they were made (the
// texts written one after another in one piece). It is made where no key
// can come: a key asked for reads as Esc, as from input that has ended.
class RecordingSink final : public TextSink {
 public:
  // redirected: what Redirected answers (the sink it will be replayed onto);
  // utf8Columns: text from a file answers the columns a UTF-8 screen gives
  // it (as redirected output counts them), otherwise one per byte.
  explicit RecordingSink(bool redirected, bool utf8Columns = true)
      : redirected_(redirected), utf8Columns_(utf8Columns) {}
  void Text(std::string_view text) override;
  size_t FileText(std::string_view text, char substitute = '?') override;
  void DosText(std::string_view text) override;
  void EndLine() override;
  void EndReportLine() override;
  void PagePause() override;
  void TabStop(int column) override;
  uint8_t Key() override;
  bool Redirected() const override { return redirected_; }

  void ReplayOnto(TextSink& sink) const;

 private:
  enum class Kind : uint8_t { kText, kFileText, kDosText, kEndLine, kEndReportLine, kPagePause, kTabStop, kKey };
  struct Operation {
    Kind kind;
    uint32_t begin = 0;  // the text's place in texts_
    uint32_t length = 0;
    int value = 0;  // the substitute, the tab column
  };
  void Add(Kind kind, std::string_view text = {}, int value = 0);
  std::vector<Operation> operations_;
  std::string texts_;  // every text written, one after another
  bool redirected_;
  bool utf8Columns_;
};

}  // namespace veltron
