// The report's columns as a person sees them: behind names of any width on
// the screen (UTF-8, wide characters, combining marks, code-page bytes,
// control bytes) and behind sizes of a gigabyte and more the date stands in
// the same column on a terminal in a UTF-8 locale and in another locale,
// and in redirected output shown on a UTF-8 terminal; a name too wide for
// its column stands on a line of its own.
#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

#include "fixtures/examples.h"
#include "fixtures/exe_builder.h"
#include "fixtures/pty_session.h"
#include "fixtures/run_binary.h"
#include "fixtures/vt_screen.h"

namespace {

using fixtures::Bytes;

constexpr char kDate[] = "01.01.00";
constexpr int kDateColumn = 24;  // behind the size, which ends in column 23
constexpr int kErrorColumn = 18;

// The cell where text begins on the row, or -1.
int ColumnOf(const fixtures::VtScreen& screen, int row, const std::string& text) {
  for (int c = 0; c + static_cast<int>(text.size()) <= 80; ++c) {
    bool match = true;
    for (size_t i = 0; i < text.size() && match; ++i) match = screen.Cell(row, c + static_cast<int>(i)).text == std::string(1, text[i]);
    if (match) return c;
  }
  return -1;
}

class Columns : public testing::Test {
 protected:
  void SetUp() override {
    const Bytes plain = Build(fixtures::PlainProgram());
    for (const std::string& name : names_) dir_.Write(name, plain, fixtures::ExampleTime());
    // 1,500,000,000 bytes (sparse): its size takes the blanks in front of it.
    const std::string big = dir_.Write("BIG.EXE", plain);
    ASSERT_EQ(truncate(big.c_str(), 1500000000), 0);
    const utimbuf times{fixtures::ExampleTime(), fixtures::ExampleTime()};
    ASSERT_EQ(utime(big.c_str(), &times), 0);
    dir_.Write("BROKEN.EXE", Bytes(10, 'M'), fixtures::ExampleTime());
    dir_.Write("\xC3\x9C" "BERKAPUTT.EXE", Bytes(10, 'M'), fixtures::ExampleTime());
  }
  // Every row with a date has it in the date column, and every row with an
  // error text has it in the error column; answers how many rows had one.
  int ExpectAligned(const fixtures::VtScreen& screen, const std::string& what) {
    int dated = 0;
    for (int r = 0; r < screen.rows(); ++r) {
      const int date = ColumnOf(screen, r, kDate);
      if (date >= 0) {
        ++dated;
        EXPECT_EQ(date, kDateColumn) << what << " row " << r << ": " << screen.Row(r);
      }
      const int error = ColumnOf(screen, r, "oh dear");
      if (error >= 0) {
        ++dated;
        EXPECT_EQ(error, kErrorColumn) << what << " row " << r << ": " << screen.Row(r);
      }
    }
    return dated;
  }
  fixtures::TempDir dir_;
  const std::vector<std::string> names_ = {
      "GAME.EXE",
      "\xC3\x9C" "BER.EXE",                        // one character of two bytes
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.EXE",  // three wide characters
      "CAFE\xCC\x81.EXE",                          // a combining accent
      "TWELVE_CHARS_LONG.EXE",                     // too wide: a line of its own
  };
};

TEST_F(Columns, LineUpOnATerminalWhateverTheNames) {
  // A control byte and a code-page byte only here, where they show as "?"
  // (a terminal shown them raw would act on the one and may hide the other).
  dir_.Write("CTRL\x01.EXE", Build(fixtures::PlainProgram()), fixtures::ExampleTime());
  dir_.Write("\x9A" "BER.EXE", Build(fixtures::PlainProgram()), fixtures::ExampleTime());
  for (const char* locale : {"LC_ALL=C.UTF-8", "LC_ALL=C"}) {
    fixtures::PtyOptions options;
    options.environment = {locale};
    fixtures::PtySession session(VELTRON_BINARY, {"/Q", "/X", "*.*"}, dir_.path(), options);
    ASSERT_EQ(session.Wait(), 0) << session.output();
    fixtures::VtScreen screen;
    screen.Follow(session.output());
    EXPECT_EQ(ExpectAligned(screen, locale), 10) << session.output();
  }
}

TEST_F(Columns, LineUpInRedirectedOutputShownOnATerminal) {
  const fixtures::RunResult r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/X", "*.*"}, "", dir_.path());
  ASSERT_EQ(r.exitCode, 0);
  // The bytes are the names' own.
  for (const std::string& name : names_) EXPECT_NE(r.output.find("\n" + name), std::string::npos) << name;
  std::string crlf;
  for (const char c : r.output) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  fixtures::VtScreen screen;
  screen.Feed(crlf);
  EXPECT_EQ(ExpectAligned(screen, "redirected"), 8) << r.output;
  // The name too wide for its column, and the line after it.
  EXPECT_NE(r.output.find("\nTWELVE_CHARS_LONG.EXE\n                    232 01.01.00 "), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\nBIG.EXE   1.500.000.000 01.01.00 "), std::string::npos) << r.output;
}

}  // namespace
