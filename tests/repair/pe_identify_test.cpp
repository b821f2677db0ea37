// The PE branch of the identification of extended executables: format,
// linker version, subsystem and the marks of the DOS stub and the compiler.
#include <gtest/gtest.h>

#include <functional>

#include "driver/report.h"
#include "fixtures/pe_builder.h"
#include "opened_target.h"
#include "repair/crt.h"

namespace veltron {
namespace {

using fixtures::Bytes;
using fixtures::DosStub;
using fixtures::PeProgram;
using fixtures::Section;

constexpr uint32_t kCode = fixtures::kSectionCode | fixtures::kSectionExecute | fixtures::kSectionRead;
constexpr uint32_t kData = fixtures::kSectionInitialized | fixtures::kSectionRead | fixtures::kSectionWrite;

class PeIdentify : public OpenedProgram {
 protected:
  std::string Identify(const Bytes& file) {
    EXPECT_EQ(Open(file), 0);
    analysis().crt.crtFound = true;
    ProgramFindings found;
    EXPECT_EQ(IdentifyExtendedExe(analysis(), found), AnalysisRoute::kPe);
    EXPECT_FALSE(analysis().crt.crtFound);
    EXPECT_EQ(analysis().compilerText, "");  // PE programs never reach the Delay analysis
    return Written([&](TextSink& out) { WritePeFindings(found.pe, out); });
  }
};

// Delphi's and Borland C++'s section names.
std::vector<fixtures::BuiltSection> DelphiSections() {
  return {Section("CODE", 0x1000, 0x400, kCode), Section("DATA", 0x2000, 0x600, kData)};
}

Bytes VisualBasicImport(const std::string& dll) {
  Bytes data(0x20, 0);
  fixtures::Place(data, 0x10, fixtures::Text(dll));
  return data;
}

TEST_F(PeIdentify, EveryMark) {
  struct Case {
    const char* what;
    std::function<void(PeProgram&)> edit;
    const char* shown;
  };
  const Case cases[] = {
      {"Microsoft console program", [](PeProgram& p) { p.linkerMajor = 6, p.linkerMinor = 0; },
       "32 Link V6.0  CON MS"},
      {"64-bit GUI program", [](PeProgram& p) { p.magic = 0x020B, p.subsystem = 2, p.linkerMinor = 10; },
       "32+ Link V2.10 GUI MS"},
      {"unknown magic, native subsystem, plain stub",
       [](PeProgram& p) { p.magic = 0x0107, p.subsystem = 1, p.stub = DosStub::Plain, p.linkerMajor = 14; },
       "not valid Link V14.25"},
      {"Delphi's time stamp behind Borland's stub",
       [](PeProgram& p) {
         p.stub = DosStub::Borland, p.timestamp = 0x2A425E19, p.subsystem = 2;
         p.sections = DelphiSections();
       },
       "32 Link V2.25 GUI Bor Delphi"},
      {"Borland C++: a .text section",
       [](PeProgram& p) { p.stub = DosStub::Borland, p.linkerMajor = 5, p.linkerMinor = 0; },
       "32 Link V5.0  CON Bor BC++"},
      {"both Borland marks", [](PeProgram& p) { p.stub = DosStub::Borland, p.timestamp = 0x2A425E19; },
       "32 Link V2.25 CON Bor Delphi BC++"},
      {".text beyond the 4 KB searched",
       [](PeProgram& p) {
         p.stub = DosStub::Borland;
         p.sections = DelphiSections();
         p.sections[1].rawSize = 0x2000;
         p.sections[1].data = Bytes(0x1000, 0);
         fixtures::Place(p.sections[1].data, 0xE00, fixtures::Text(".text"));  // at 1400h
       },
       "32 Link V2.25 CON Bor"},
      {"Delphi's time stamp without Borland's stub", [](PeProgram& p) { p.timestamp = 0x2A425E19; },
       "32 Link V2.25 CON MS"},
      {"DPMI32 stub", [](PeProgram& p) { p.stub = DosStub::Plain, p.patches.push_back({512, fixtures::Text("32STUB")}); },
       "32 Link V2.25 CON DPMI32 Bor BC++"},
      {"DPMI32 stub with Microsoft's stub text",
       [](PeProgram& p) {
         p.sections = DelphiSections();
         p.patches.push_back({512, fixtures::Text("32STUB")});
       },
       "32 Link V2.25 CON DPMI32 Bor MS"},
      {"Visual Basic 6 runtime",
       [](PeProgram& p) {
         p.subsystem = 2;
         p.sections[0].data = VisualBasicImport("MSVBVM60.DLL");
       },
       "32 Link V2.25 GUI MS VB60"},
      {"Visual Basic runtime beyond the 4 KB searched",
       [](PeProgram& p) {
         p.sections[0].rawSize = 0x2000;
         p.sections[0].data = Bytes(0x1400, 0);
         fixtures::Place(p.sections[0].data, 0x1000, fixtures::Text("MSVBVM50.DLL"));  // at 1400h
       },
       "32 Link V2.25 CON MS"},
      {"Visual Basic runtime with unprintable version bytes",
       [](PeProgram& p) { p.sections[0].data = VisualBasicImport(std::string("MSVBVM\x1B\0.DLL", 12)); },
       "32 Link V2.25 CON MS VB. "},
      {"Visual Basic name behind Borland's stub", [](PeProgram& p) {
         p.stub = DosStub::Borland;
         p.sections = DelphiSections();
         p.sections[0].data = VisualBasicImport("MSVBVM60.DLL");
       },
       "32 Link V2.25 CON Bor"},
  };
  for (const Case& c : cases) {
    PeProgram p;
    c.edit(p);
    EXPECT_EQ(Identify(fixtures::Build(p)), c.shown) << c.what;
    EXPECT_EQ(Error(), 0) << c.what;
  }
}

TEST_F(PeIdentify, ACutProgramLeavesTheReadErrorPending) {
  // The file ends inside the first section header: the identification still
  // writes what the records hold, and the error is left for the report line.
  Bytes cut = fixtures::Build(PeProgram{});
  cut.resize(fixtures::SectionTableOffset(PeProgram{}) + 20);
  EXPECT_EQ(Identify(cut), "32 Link V2.25 CON MS");
  EXPECT_EQ(Error(), kErrRead);
}

}  // namespace
}  // namespace veltron
