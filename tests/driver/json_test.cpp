// The JSON Lines writer (--json): the objects it makes of report records,
// the lossless carrying of bytes that are not UTF-8, the report text's
// lines and the times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "driver/json.h"
#include "target/target.h"

namespace veltron {
namespace {

using nlohmann::json;

FileReport PlainRecord(const std::string& name = "GAME.EXE") {
  FileReport r;
  r.dir = "/games/";
  r.entry.name = name;
  r.entry.size = 1968;
  r.size = 1968;
  r.mtime = 946728000;
  r.kindText = "MZ";
  return r;
}

// The line parsed; every line the writer makes is ASCII without a line end.
json Parse(const std::string& line) {
  for (const char c : line) {
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(static_cast<uint8_t>(c)) << " in " << line;
  }
  return json::parse(line);
}

// The bytes a text field stands for: its _bytes sibling when there is one.
std::string ExactBytes(const json& object, const std::string& key) {
  if (!object.contains(key + "_bytes")) return object[key].get<std::string>();
  const std::string hex = object[key + "_bytes"].get<std::string>();
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

TEST(JsonReport, PlainFileHasEveryFieldAndNullsForWhatDoesNotApply) {
  FileReport r = PlainRecord();
  r.packerMark = "PKLITE V1.";  // cut as on the line; the version in full beside it
  r.packerVersion = "1.15";
  const json o = Parse(JsonReportLine(r, {"GAME.EXE  ...", ""}));
  const json expected = {{"version", 1},
                         {"path", "/games/GAME.EXE"},
                         {"name", "GAME.EXE"},
                         {"size", 1968},
                         {"mtime", IsoLocalTime(int64_t{946728000})},
                         {"kind", "MZ"},
                         {"error", nullptr},
                         {"analysis_error", nullptr},
                         {"mark", "PKLITE V1."},
                         {"mark_version", "1.15"},
                         {"unpacked", false},
                         {"unpack_problem", nullptr},
                         {"inner_mark", nullptr},
                         {"inner_mark_version", nullptr},
                         {"compiler", nullptr},
                         {"ne", nullptr},
                         {"pe", nullptr},
                         {"crt", nullptr},
                         {"calibrations", nullptr},
                         {"archive", nullptr},
                         {"repaired", nullptr},
                         {"replaced", false},
                         {"backup", nullptr},
                         {"skipped", nullptr},
                         {"failure", nullptr},
                         {"lines", {"GAME.EXE  ...", ""}}};
  EXPECT_EQ(o, expected);
  // The line keeps the fields in the documented order.
  std::vector<std::string> keys;
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(JsonReportLine(r, {}));
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "path", "name", "size", "mtime", "kind", "error",
                                            "analysis_error", "mark", "mark_version", "unpacked", "unpack_problem",
                                            "inner_mark", "inner_mark_version", "compiler", "ne", "pe", "crt",
                                            "calibrations", "archive", "repaired", "replaced", "backup", "skipped",
                                            "failure", "lines"}));
}

TEST(JsonReport, FileThatCannotBeOpenedCarriesTheErrorAndNoFindings) {
  FileReport r = PlainRecord();
  r.openError = 2;
  r.packerMark = "left from the last file";
  const json o = Parse(JsonReportLine(r, {"GAME.EXE         no such file"}));
  EXPECT_EQ(o["error"], json({{"code", 2}, {"text", ErrorText(2)}}));
  EXPECT_TRUE(o["kind"].is_null());
  EXPECT_TRUE(o["mark"].is_null());
  EXPECT_EQ(o["size"], 1968);
}

TEST(JsonReport, CrtUnitWithItsAddressesRatesAdviceAndRepairState) {
  FileReport r = PlainRecord();
  r.analysed = true;
  r.program.route = AnalysisRoute::kDos;
  r.program.dos.compilerText = "BP 7.0";
  r.program.dos.shownText = "BP 7.0";
  r.program.crtAnalysed = true;
  CrtLocation& crt = r.program.crt;
  crt.crtSegment = 0x0054;
  crt.crtSegStart = 0x740;
  crt.divisorAddress = 0x740 + 0x5E;
  crt.divisor = 55;
  crt.delayUsed = 3;
  crt.calibrationAtPlace = true;
  crt.delayProcOk = true;
  crt.delayLoopOk = true;
  crt.genuineCrt = true;
  const json o =
      Parse(JsonReportLine(r, {}, CrtVerdict{CrtKind::kOriginal, RepairAdvice{AdvisedRepair::kDelayRoutine, 55}}));
  EXPECT_EQ(o["compiler"], "BP 7.0");
  EXPECT_EQ(o["crt"], json::parse(R"({"kind":"original","kind_text":"Original CRT","delay_called":true,"divisor":55,
      "divisor_address":{"logical":"0054:005E","file":1950},"overflow_mhz":{"pentium":266,"k6_2":525},
      "advice":{"repair":"delay_routine","divisor":55},"repaired":false,"repair":null})"));

  struct Case {
    CrtKind kind;
    uint16_t divisor, delayUsed;
    RepairAdvice advice;
    const char* kindName;
    json advised;
    bool repaired;
    const char* kindText;  // what the line says of the unit
    bool genuine = true;
  };
  const Case cases[] = {
      {CrtKind::kOriginal, 55, 0, {AdvisedRepair::kDivisor65535, 65535}, "original",
       {{"repair", "divisor_65535"}, {"divisor", 65535}}, false, "Original CRT"},
      {CrtKind::kOriginal, 55, 0, {AdvisedRepair::kTryDivisor255, 255}, "original",
       {{"repair", "try_divisor_255"}, {"divisor", 255}}, false, "No Original CRT", false},
      {CrtKind::kUnknown, 55, 0, {AdvisedRepair::kTryDivisor255, 255}, "unknown",
       {{"repair", "try_divisor_255"}, {"divisor", 255}}, false, "unknown CRT"},
      {CrtKind::kOriginal, 65535, 0, {}, "original", nullptr, true, "Original CRT"},  // the divisor of an earlier repair
      {CrtKind::kRepaired, 55, 1, {}, "repaired", nullptr, true, "Zep-CRT-Patch V1.2"},
      {CrtKind::kZep, 55, 1, {}, "zep", nullptr, true, "Zep-CRT"},
      {CrtKind::kNoCrt, 55, 0, {}, "no_crt", nullptr, false, "No CRT"},
  };
  for (const Case& c : cases) {
    crt.divisor = c.divisor;
    crt.delayUsed = c.delayUsed;
    crt.genuineCrt = c.genuine;
    const json v = Parse(JsonReportLine(r, {}, CrtVerdict{c.kind, c.advice}))["crt"];
    EXPECT_EQ(v["kind"], c.kindName);
    EXPECT_EQ(v["kind_text"], c.kindText) << c.kindName;
    EXPECT_EQ(v["delay_called"], c.delayUsed != 0) << c.kindName;
    EXPECT_EQ(v["advice"], c.advised) << c.kindName;
    EXPECT_EQ(v["repaired"], c.repaired) << c.kindName << " " << c.divisor;
  }
  // What the report does not show is null: a unit with a repair's mark has
  // no divisor read, a changed Delay routine says nothing of its callers, a
  // changed delay loop has no rates.
  crt.divisor = 0;
  crt.patchMarkFound = true;
  json v = Parse(JsonReportLine(r, {}, CrtVerdict{CrtKind::kRepaired, {}}))["crt"];
  for (const char* field : {"delay_called", "divisor", "divisor_address", "overflow_mhz", "advice"}) {
    EXPECT_TRUE(v[field].is_null()) << field;
  }
  EXPECT_EQ(v["repaired"], true);
  EXPECT_EQ(Parse(JsonReportLine(r, {}, CrtVerdict{CrtKind::kUnknown, {}}))["crt"]["repaired"], false);
  crt.patchMarkFound = false;
  crt.divisor = 55;
  crt.delayProcOk = false;
  crt.delayLoopOk = false;
  v = Parse(JsonReportLine(r, {}, CrtVerdict{CrtKind::kOriginal, {}}))["crt"];
  EXPECT_TRUE(v["delay_called"].is_null());
  EXPECT_TRUE(v["overflow_mhz"].is_null());
  EXPECT_EQ(v["divisor"], 55);

  // The Delay repairs a unit carries, and the speeds they hold to.
  crt.patchMarkFound = true;
  crt.repairForm = DelayRepairForm::kSlowerLoop;
  v = Parse(JsonReportLine(r, {}, CrtVerdict{CrtKind::kRepaired, {AdvisedRepair::kRenewDelayRoutine, 55}}))["crt"];
  EXPECT_EQ(v["repair"], "delay_slower_loop");
  EXPECT_EQ(v["overflow_mhz"], json({{"pentium", 532}, {"k6_2", 1050}}));
  EXPECT_EQ(v["advice"], json({{"repair", "renew_delay_routine"}, {"divisor", 55}}));
  crt.patchMarkFound = false;
  crt.calibrationAtPlace = false;
  crt.repairForm = DelayRepairForm::kWholeCount;
  v = Parse(JsonReportLine(r, {}, CrtVerdict{CrtKind::kRepairedWholeCount, {}}))["crt"];
  EXPECT_EQ(v["kind"], "repaired");
  EXPECT_EQ(v["kind_text"], "CRT-Patch 32-bit Delay");
  EXPECT_EQ(v["repair"], "delay_any_speed");
  EXPECT_TRUE(v["overflow_mhz"].is_null());  // never
  EXPECT_EQ(v["repaired"], true);
  crt.repairForm = DelayRepairForm::kNone;
  crt.calibrationAtPlace = true;

  // An NE unit: the segment's number and the offset in it.
  r.program.route = AnalysisRoute::kNe;
  crt.crtSegment = 3;
  crt.crtSegStart = 0x1200;
  crt.divisorAddress = 0x1200 + 0x62;
  crt.ne = true;
  v = Parse(JsonReportLine(r, {}, CrtVerdict{CrtKind::kOriginal, {}}))["crt"];
  EXPECT_EQ(v["divisor_address"], json({{"logical", "0003:0062"}, {"file", 0x1262}}));
  EXPECT_EQ(v["kind_text"], "Original DPMI-CRT");
  EXPECT_TRUE(Parse(JsonReportLine(r, {}, CrtVerdict{}))["crt"]["kind_text"].is_null());
  // Not analysed: no unit, whatever the record holds.
  r.analysed = false;
  EXPECT_TRUE(Parse(JsonReportLine(r, {}, CrtVerdict{}))["crt"].is_null());
}

TEST(JsonReport, NeAndPeFindings) {
  FileReport r = PlainRecord("WIN.EXE");
  r.kindText = "NE";
  r.analysed = true;
  r.program.route = AnalysisRoute::kNe;
  r.program.ne.headerRead = true;
  r.program.ne.targetKind = 2;
  r.program.ne.targetName = " Windows";  // as the report shows it, after a blank
  r.program.ne.compilerText = "BP 7.0";
  r.program.ne.end = NeChainEnd::kEnded;
  json o = Parse(JsonReportLine(r, {}));
  EXPECT_EQ(o["ne"], json({{"target", "Windows"}, {"target_kind", 2}, {"compiler", "BP 7.0"}}));
  EXPECT_EQ(o["compiler"], "BP 7.0");
  EXPECT_TRUE(o["pe"].is_null());
  // A DPMI program's chain stops at the CRT unit: its line names no
  // compiler, and the stub's zero byte is a blank there.
  r.program.ne.targetKind = 0;
  r.program.ne.targetName = std::string(" DPMI 16STUB\0", 13);
  r.program.ne.end = NeChainEnd::kCrtFound;
  o = Parse(JsonReportLine(r, {}));
  EXPECT_EQ(o["ne"], json({{"target", "DPMI 16STUB"}, {"target_kind", 0}, {"compiler", "BP 7.0"}}));
  EXPECT_TRUE(o["compiler"].is_null());
  r.program.ne.end = NeChainEnd::kEnded;
  // Other formats: the line says "no TP/BP" behind their kind.
  r.program.route = AnalysisRoute::kOtherFormat;
  EXPECT_EQ(Parse(JsonReportLine(r, {}))["compiler"], "no TP/BP");
  // An analysis that ended with an error, whose text ends the line.
  r.program.route = AnalysisRoute::kDos;
  r.program.dos.shownText = "no TP/BP";
  r.program.error = 100;
  EXPECT_EQ(Parse(JsonReportLine(r, {}))["analysis_error"], json({{"code", 100}, {"text", "oops, access error"}}));
  r.program.error = 0;
  r.program.route = AnalysisRoute::kDos;
  r.program.dos.shownText = " MS C";
  EXPECT_EQ(Parse(JsonReportLine(r, {}))["compiler"], "MS C");
  r.program.route = AnalysisRoute::kNe;
  r.program.ne.compilerText.clear();  // the chain ended early
  EXPECT_TRUE(Parse(JsonReportLine(r, {}))["ne"]["compiler"].is_null());

  r.kindText = "PE";
  r.program.route = AnalysisRoute::kPe;
  PeFindings& pe = r.program.pe;
  pe.linkerMajor = 2;
  pe.linkerMinor = 25;
  pe.subsystem = 2;
  pe.borland = true;
  pe.delphi = true;
  pe.visualBasic = true;
  pe.visualBasicVersion = "6.";
  pe.packer = "UPX";
  for (const auto& [magic, format] : {std::pair<uint16_t, json>{0x10B, "PE32"}, {0x20B, "PE32+"}, {0x107, nullptr}}) {
    pe.magic = magic;
    o = Parse(JsonReportLine(r, {}));
    EXPECT_EQ(o["pe"], json({{"format", format},
                             {"magic", magic},
                             {"linker", {{"major", 2}, {"minor", 25}}},
                             {"subsystem", 2},
                             {"marks", {"borland", "delphi", "visual_basic"}},
                             {"visual_basic_version", "6."},
                             {"packer", "UPX"}}));
    EXPECT_TRUE(o["ne"].is_null());
    EXPECT_TRUE(o["compiler"].is_null());
  }
}

TEST(JsonReport, BruteCountAndArchiveMember) {
  FileReport r = PlainRecord("GAMES.ZIP/INNER.7Z/BIN/GAME.EXE");
  r.archiveChain = {"GAMES.ZIP", "INNER.7Z", "BIN/GAME.EXE"};
  r.analysed = true;
  r.program.route = AnalysisRoute::kBrute;
  r.program.brute.count = 2;
  const json o = Parse(JsonReportLine(r, {}));
  EXPECT_EQ(o["calibrations"], 2);
  EXPECT_EQ(o["path"], "/games/GAMES.ZIP/INNER.7Z/BIN/GAME.EXE");
  EXPECT_EQ(o["archive"], json({{"chain", {"/games/GAMES.ZIP", "INNER.7Z"}}, {"member", "BIN/GAME.EXE"}}));
  // An archive's own fault names no member.
  r.archiveChain = {"GAMES.ZIP", ""};
  const json fault = Parse(JsonFaultLine(r, "oops, archive is truncated", {"GAMES.ZIP   oops, archive is truncated"}));
  EXPECT_EQ(fault["archive"], json({{"chain", {"/games/GAMES.ZIP"}}, {"member", nullptr}}));
  EXPECT_EQ(fault["error"], json({{"code", nullptr}, {"text", "oops, archive is truncated"}}));
  EXPECT_TRUE(fault["size"].is_null());
  EXPECT_TRUE(fault["kind"].is_null());
  EXPECT_TRUE(fault["calibrations"].is_null());
}

TEST(JsonReport, BytesThatAreNotUtf8AreCarriedExactly) {
  struct Case {
    std::string name;
    std::string shown;  // the name field as parsed
    bool bytesField;
  };
  const Case cases[] = {
      {"GAME.EXE", "GAME.EXE", false},
      {"\xC3\x9C" "BER.EXE", "\xC3\x9C" "BER.EXE", false},              // valid UTF-8 stays as it is
      {"A\x01\x1B[2J\x7F.EXE", "A\x01\x1B[2J\x7F.EXE", false},           // controls are escaped, not changed
      {"\x9A" "BER.EXE", "\xEF\xBF\xBD" "BER.EXE", true},                // a DOS code page letter
      {"\xC0\x80.EXE", "\xEF\xBF\xBD\xEF\xBF\xBD.EXE", true},            // an overlong form
      {"\xED\xA0\x80.EXE", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.EXE", true},  // a surrogate
      {"\xF0\x9F\x98", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},    // cut short
  };
  for (const Case& c : cases) {
    const std::string line = JsonReportLine(PlainRecord(c.name), {"x " + c.name, "plain"});
    const json o = Parse(line);
    EXPECT_EQ(o["name"], c.shown);
    EXPECT_EQ(o.contains("name_bytes"), c.bytesField) << line;
    EXPECT_EQ(o.contains("path_bytes"), c.bytesField) << line;
    EXPECT_EQ(ExactBytes(o, "name"), c.name);
    EXPECT_EQ(ExactBytes(o, "path"), "/games/" + c.name);
    if (c.bytesField) {
      EXPECT_EQ(o["lines_bytes"].size(), 2u);
      EXPECT_TRUE(o["lines_bytes"][1].is_null());
    } else {
      EXPECT_FALSE(o.contains("lines_bytes"));
    }
  }
  const json o = Parse(JsonReportLine(PlainRecord("\x01\xFF"), {"\xFF"}));
  EXPECT_EQ(o["name_bytes"], "01ff");
  EXPECT_EQ(o["lines_bytes"], json({"ff"}));
  EXPECT_NE(JsonReportLine(PlainRecord("\x01\x7F"), {}).find("\"name\":\"\\u0001\\u007f\""), std::string::npos);
}

TEST(JsonReport, ReportTextLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"\nPath: /games/\nGAME.EXE  x\n", {"GAME.EXE  x"}},
      {"GAME.EXE  x\n more\n\n", {"GAME.EXE  x", " more", ""}},  // the /V:S line ends with an empty one
      {"\nPath: /other/\nGAME.EXE\n", {"", "Path: /other/", "GAME.EXE"}},
      {"GAME.EXE\nPath: /games/\n", {"GAME.EXE", "Path: /games/"}},
      {"cut", {"cut"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportTextLines(c.text, "/games/"), c.lines) << c.text;
}

TEST(JsonReport, TimesInLocalTimeWithTheirOffset) {
  const char* saved = std::getenv("TZ");
  const std::string before = saved != nullptr ? saved : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  EXPECT_EQ(IsoLocalTime(int64_t{946728000}), "2000-01-01T13:00:00+01:00");
  EXPECT_EQ(IsoLocalTime(int64_t{962452800}), "2000-07-01T14:00:00+02:00");
  // DOS date and time: 1 July 2000, 12:00:58, as local time.
  const uint16_t date = ((2000 - 1980) << 9) | (7 << 5) | 1, time = (12 << 11) | 29;
  EXPECT_EQ(IsoLocalTime(date, time), "2000-07-01T12:00:58+02:00");
  FileReport r = PlainRecord();
  r.mtime.reset();
  r.entry.dosDate = date;
  r.entry.dosTime = time;
  EXPECT_EQ(Parse(JsonReportLine(r, {}))["mtime"], "2000-07-01T12:00:58+02:00");
  setenv("TZ", "XST+5:30", 1);
  tzset();
  EXPECT_EQ(IsoLocalTime(int64_t{946728000}), "2000-01-01T06:30:00-05:30");
  if (saved != nullptr) {
    setenv("TZ", before.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace veltron
