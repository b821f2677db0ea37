// Compiler texts and CRT findings on the report, through the real binary.
#include <gtest/gtest.h>

#include "fixtures/examples.h"
#include "fixtures/exe_builder.h"
#include "fixtures/pascal_builder.h"
#include "fixtures/run_binary.h"

namespace {

using fixtures::Bytes;
using fixtures::PascalOptions;

class PascalReport : public testing::Test {
 protected:
  // Writes the file and answers the start of its report line, up to the kind.
  std::string Put(const std::string& name, const Bytes& bytes) {
    dir_.Write(name, bytes, fixtures::ExampleTime());
    std::string size = std::to_string(bytes.size());
    for (int at = static_cast<int>(size.size()) - 3; at > 0; at -= 3) size.insert(static_cast<size_t>(at), ".");
    std::string line = name + " ";
    line.resize(std::max<size_t>(line.size(), 13), ' ');
    return line + std::string(size.size() < 10 ? 10 - size.size() : 0, ' ') + size + " 01.01.00 12:00:00 MZ";
  }
  std::string Report() {
    const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/X", "*.*"}, "", dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    return r.output;
  }
  std::string Path() const { return "\nPath: " + dir_.path() + "\n"; }
  fixtures::TempDir dir_;
};

PascalOptions With(const std::function<void(PascalOptions&)>& set) {
  PascalOptions o;
  set(o);
  return o;
}

const char kFindings55[] = " Overflow on Pentium II/III/Athlon will occur with 266 MHz, K6-2: 525 MHz\n";

TEST_F(PascalReport, EveryCompilerAndCrtKind) {
  std::string expected = Path();
  expected += Put("BP7DELAY.EXE", fixtures::PascalExe()) + " BP 7.0\n" +
              " Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n" + kFindings55 + "\n";
  expected += Put("BP7DIVIS.EXE", fixtures::PascalExe(With([](PascalOptions& o) {
                    o.divisor = 65535;
                    o.delayCalled = false;
                  }))) +
              " BP 7.0\n Original CRT, No Call to Delay function detected, Divisor at 0054: 65535\n"
              " This program is already patched\n"
              " Overflow on Pentium II/III/Athlon will occur with 316951 MHz, K6-2: 625561 MHz\n\n";
  expected += Put("BP7FIXED.EXE", fixtures::PascalExe(With([](PascalOptions& o) { o.repairedExitRoutine = true; }))) +
              " BP 7.0 Zep-CRT-Patch V1.2\n"
              " Overflow on Pentium II/III/Athlon will occur with 532 MHz, K6-2: 1050 MHz\n";
  expected += Put("BP7LOOP.EXE", fixtures::PascalExe(With([](PascalOptions& o) { o.changedDelayLoop = true; }))) +
              " BP 7.0\n No Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n"
              " Delayloop has been changed\n\n";
  expected += Put("BP7NOCRT.EXE", fixtures::PascalExe(With([](PascalOptions& o) { o.withCrt = false; }))) +
              " BP 7.0, No CRT\n";
  expected += Put("BP7NODLY.EXE", fixtures::PascalExe(With([](PascalOptions& o) { o.delayCalled = false; }))) +
              " BP 7.0\n Original CRT, No Call to Delay function detected, Divisor at 0054:    55\n" + kFindings55 +
              "\n";
  expected += Put("BP7TWICE.EXE", fixtures::PascalExe(With([](PascalOptions& o) { o.secondCalibration = true; }))) +
              " BP 7.0\n 2 occurances of possibly faulty delay init in file detected\n"
              " This program can analyze only BP7-Files with original CRT-Unit\n\n"
              " Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n" +
              kFindings55 + "\n";
  expected += Put("MSC.EXE", Build(fixtures::MicrosoftCProgram())) + "  MS C\n";
  expected += Put("PLAIN.EXE", Build(fixtures::PlainProgram())) + " no TP/BP\n";
  // The report analyses no file with a linker mark: Turbo C shows its linker.
  expected += Put("TC2.EXE", Build(fixtures::TurboC2Program())) + " Tlink V2.0\n";
  expected += Put("TC3.EXE", Build(fixtures::TurboC3Program())) + " Tlink V5.0\n";
  PascalOptions tp;
  tp.version = fixtures::PascalVersion::Tp40;
  expected += Put("TP40.EXE", fixtures::PascalExe(tp)) + " TP 4.0\n";
  tp.version = fixtures::PascalVersion::Tp5x;
  expected += Put("TP5X.EXE", fixtures::PascalExe(tp)) + " TP 5.x\n";
  tp.version = fixtures::PascalVersion::Tp60;
  expected += Put("TP60.EXE", fixtures::PascalExe(tp)) + " TP 6.0\n";
  expected += Put("VELTRON.EXE", fixtures::PascalExe(With([](PascalOptions& o) { o.ownName = true; }))) +
              " BP 7.0 it's me\n";
  expected += Put("ZEPCRT.EXE", fixtures::PascalExe(With([](PascalOptions& o) { o.zepCalibration = true; }))) +
              " BP 7.0 Zep-CRT\n";
  EXPECT_EQ(Report(), expected);
}

TEST_F(PascalReport, BadInputEndsTheLineWithTheSpecifiedTexts) {
  std::string expected = Path();
  {
    // The entry point itself lies beyond the file.
    fixtures::DosExe exe = fixtures::PlainProgram();
    exe.cs = 0x8000;
    expected += Put("FARENTRY.EXE", Build(exe)) + " no TP/BP oops, access error\n";
  }
  {
    // The entry's far call names a System segment far beyond the file.
    fixtures::PascalProgram p = fixtures::BuildPascalProgram();
    fixtures::PutWord(p.exe.image, 3, 0xF000);
    expected += Put("FARSYS.EXE", Build(p.exe)) + " no TP/BP oops, access error\n";
  }
  {
    // A calibration, but the call to the CRT unit's initialisation goes nowhere.
    fixtures::PascalProgram p = fixtures::BuildPascalProgram();
    fixtures::PutWord(p.exe.image, 8, 0xFFFF);
    expected += Put("NOWHERE.EXE", Build(p.exe)) + " BP 7.0 No Original CRT detected\n\n";
  }
  {
    // 1500 relocation entries naming distinct segments far outside the image.
    fixtures::PascalProgram p = fixtures::BuildPascalProgram();
    for (uint16_t i = 0; i < 1500; ++i) p.exe.relocs.push_back({0xFFF0, static_cast<uint16_t>(0xF000 - i)});
    expected += Put("RELOCS.EXE", Build(p.exe)) + " BP 7.0\n" +
                " Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n" + kFindings55 + "\n";
  }
  {
    // The image ends with a calibration's first bytes; its call displacement
    // (two wildcard bytes) lies past the end of the file and still matches.
    fixtures::PascalProgram p = fixtures::BuildPascalProgram(With([](PascalOptions& o) { o.withCrt = false; }));
    const Bytes head = {0x26, 0x8A, 0x1D, 0x26, 0x3A, 0x1D, 0x74, 0xFB, 0x26, 0x8A, 0x1D, 0xB8, 0xE4, 0xFF, 0x99, 0xE8};
    p.exe.image.insert(p.exe.image.end(), head.begin(), head.end());
    expected += Put("SIGEND.EXE", Build(p.exe)) + " BP 7.0 No Original CRT detected\n\n";
  }
  expected += Put("TRUNC1.EXE", fixtures::PascalExe(With([](PascalOptions& o) { o.truncateCrtAt = 0x100; }))) +
              " BP 7.0\n No Original CRT, Divisor at 0054:    55\n Delayloop has been changed\n\n";
  expected += Put("TRUNC2.EXE", fixtures::PascalExe(With([](PascalOptions& o) { o.truncateCrtAt = 0x90; }))) +
              " BP 7.0 unknown CRT\n";
  expected += Put("TRUNC3.EXE", fixtures::PascalExe(With([](PascalOptions& o) { o.truncateCrtAt = 0x20; }))) +
              " BP 7.0, No CRT\n";
  EXPECT_EQ(Report(), expected);
}

TEST_F(PascalReport, DebugOptionShowsTheComparisons) {
  Put("BP7.EXE", fixtures::PascalExe());
  const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/X", "/DEB", "BP7.EXE"}, "", dir_.path());
  // The System unit's check is not a pattern match; the CRT unit's initialisation is.
  EXPECT_NE(r.output.find("\n 55 89 E5 E8 FF FF BF FF FF 1E 57 0E E8 FF FF BF FF FF 1E 57 9A\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\n    ???? 26 8A 1D 26 3A 1D 74 FB 26 8A 1D B8 E4 FF 99 E8 FF FF F7 D0 F7 D2 B9 FF FF F7 F1\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(" Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n"), std::string::npos);
}

}  // namespace
