#include "repair/identify.h"

#include "driver/report.h"
#include "fixtures/examples.h"
#include "opened_target.h"
#include "repair/crt.h"

namespace veltron {
namespace {

using fixtures::Bytes;
using fixtures::PascalOptions;
using fixtures::PascalVersion;

PascalOptions Version(PascalVersion version) {
  PascalOptions o;
  o.version = version;
  return o;
}

PascalOptions Self() {
  PascalOptions o;
  o.ownName = true;
  return o;
}

// The self program with another text at the start of its image.
Bytes SelfNamed(const std::string& name) {
  return EditedPascal(Self(), [&name](Bytes& file, size_t image, const fixtures::PascalLayout&) {
    file[image] = static_cast<uint8_t>(name.size());
    fixtures::Place(file, image + 1, fixtures::Text(name));
  });
}

Bytes WithEntry(const Bytes& code) {
  fixtures::DosExe exe = fixtures::PlainProgram();
  fixtures::Place(exe.image, 0, code);
  return Build(exe);
}

fixtures::DosExe WithMark(fixtures::DosExe exe, const Bytes& mark) {
  exe.headerPatches.push_back({0x1C, mark});
  exe.relocStart = 0x24;
  return exe;
}

class Identify : public OpenedProgram {};

TEST_F(Identify, CompilerTextsOnTheReportLine) {
  struct Case {
    const char* what;
    Bytes file;
    const char* shown;
    const char* compiler;
    int16_t error;
  };
  const Case cases[] = {
      {"Borland Pascal 7", fixtures::PascalExe(), " BP 7.0", "BP 7.0", 0},
      {"Turbo Pascal 4.0", fixtures::PascalExe(Version(PascalVersion::Tp40)), " TP 4.0", "TP 4.0", 0},
      {"Turbo Pascal 5.x", fixtures::PascalExe(Version(PascalVersion::Tp5x)), " TP 5.x", "TP 5.x", 0},
      {"Turbo Pascal 6.0", fixtures::PascalExe(Version(PascalVersion::Tp60)), " TP 6.0", "TP 6.0", 0},
      {"this program", fixtures::PascalExe(Self()), " BP 7.0 it's me", "BP 7.0", 0},
      {"another version of it", SelfNamed("VELTRON V2.0"), " BP 7.0 it's me", "BP 7.0", 0},
      {"a name of another length", SelfNamed("VELTRON V1.20"), " BP 7.0", "BP 7.0", 0},
      {"another name", SelfNamed("VELTRAN V1.2"), " BP 7.0", "BP 7.0", 0},
      {"unknown version bytes",
       EditedPascal({}, [](Bytes& f, size_t image, const fixtures::PascalLayout& l) {
         f[image + l.systemImageOffset + 43] = 0x90;
       }),
       " no TP/BP", "no TP/BP", 0},
      {"another System unit start",
       EditedPascal({}, [](Bytes& f, size_t image, const fixtures::PascalLayout& l) {
         f[image + l.systemImageOffset + 4] = 0xDB;
       }),
       " no TP/BP", "no TP/BP", 0},
      {"a near jump at the entry", WithEntry({0xE9, 0x00, 0x00}), " no TP/BP", "no TP/BP", 0},
      {"a far call to offset 5", WithEntry({0x9A, 0x05, 0x00, 0x00, 0x00}), " no TP/BP", "no TP/BP", 0},
      {"a System segment beyond the file",
       EditedPascal({}, [](Bytes& f, size_t image, const fixtures::PascalLayout&) { fixtures::PutWord(f, image + 3, 0xF000); }),
       " no TP/BP", "no TP/BP", 100},
      {"Turbo C 2", Build(fixtures::TurboC2Program()), "  TC 2", "no TP/BP", 0},
      {"Turbo C 3", Build(fixtures::TurboC3Program()), "  TC 3", "no TP/BP", 0},
      {"linker mark, no Turbo C start-up", Build(WithMark(fixtures::PlainProgram(), {0x01, 0x00, 0xFB, 0x30, 0x72, 0x6A})),
       " no TP/BP", "no TP/BP", 0},
      {"Microsoft C", Build(fixtures::MicrosoftCProgram()), "  MS C", "no TP/BP", 0},
      {"Microsoft C start-up behind a linker mark",
       Build(WithMark(fixtures::MicrosoftCProgram(), {0x01, 0x00, 0xFB, 0x30, 0x6A, 0x72})), " no TP/BP", "no TP/BP", 0},
      {"plain program", Build(fixtures::PlainProgram()), " no TP/BP", "no TP/BP", 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Open(c.file), 0) << c.what;
    const DosCompilerFindings found = IdentifyDosCompiler(analysis());
    EXPECT_EQ(TakeMemoryOutput(), "") << c.what;
    EXPECT_EQ(Written([&](TextSink& out) { WriteDosCompiler(found, out); }), c.shown) << c.what;
    EXPECT_EQ(analysis().compilerText, c.compiler) << c.what;
    EXPECT_EQ(found.compilerText, c.compiler) << c.what;
    EXPECT_EQ(Error(), c.error) << c.what;
    const bool self = std::string(c.shown).find("it's me") != std::string::npos;
    EXPECT_EQ(analysis().selfRecognised, self) << c.what;
    EXPECT_EQ(found.self, self) << c.what;
  }
}

TEST_F(Identify, SelfIsOnlyADosProgram) {
  ASSERT_EQ(Open(fixtures::PascalExe(Self())), 0);
  EXPECT_TRUE(IsSelf(analysis()));
  program().target.ExeKind = kKindNe;
  EXPECT_FALSE(IsSelf(analysis()));
  EXPECT_FALSE(analysis().selfRecognised);
}

TEST_F(Identify, OtherExtendedKindsGetTheirFormatNote) {
  fixtures::ExtendedExe lx;
  lx.header = fixtures::Text("LX");
  ASSERT_EQ(Open(Build(lx)), 0);
  analysis().crt.crtFound = true;
  ProgramFindings found;
  found.route = IdentifyExtendedExe(analysis(), found);
  EXPECT_EQ(found.route, AnalysisRoute::kOtherFormat);
  EXPECT_EQ(Written([&](TextSink& out) { WriteProgramFindings(found, exam().tables, ReportWriteOptions{}, out); }),
            "-Format, no TP/BP");
  EXPECT_FALSE(analysis().crt.crtFound);
  EXPECT_EQ(analysis().compilerText, "");
}

}  // namespace
}  // namespace veltron
