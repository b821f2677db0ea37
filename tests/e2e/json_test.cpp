// --json through the real binary: every line is a JSON object of the
// documented schema, its lines are the text report of the same file, names
// of any bytes come back exactly, and nothing is ever written to disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "fixtures/archive_builder.h"
#include "fixtures/examples.h"
#include "fixtures/exe_packers.h"
#include "fixtures/ne_builder.h"
#include "fixtures/pascal_builder.h"
#include "fixtures/pty_session.h"
#include "fixtures/run_binary.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kExamples = std::string(VELTRON_SOURCE_DIR) + "/examples/";

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The exact bytes of a text field: its _bytes sibling when there is one.
std::string Exact(const json& object, const std::string& key) {
  return object.contains(key + "_bytes") ? FromHex(object[key + "_bytes"]) : object[key].get<std::string>();
}

std::vector<std::string> ExactLines(const json& object) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < object["lines"].size(); ++i) {
    const bool raw = object.contains("lines_bytes") && !object["lines_bytes"][i].is_null();
    lines.push_back(raw ? FromHex(object["lines_bytes"][i]) : object["lines"][i].get<std::string>());
  }
  return lines;
}

bool StringOrNull(const json& value) { return value.is_string() || value.is_null(); }

// A script reads in the fields what the lines say: the compiler, the NE
// target, the CRT unit's kind as the line names it, the mark and the
// analysis's error each stand in the lines.
void ExpectFieldsSayWhatTheLinesSay(const json& o, const std::string& line) {
  std::string text;
  for (const std::string& l : ExactLines(o)) text += l + "\n";
  const auto shows = [&text](const std::string& piece) { return text.find(piece) != std::string::npos; };
  if (o["compiler"].is_string()) {
    EXPECT_TRUE(shows(o["compiler"].get<std::string>())) << line;
  }
  if (o["ne"].is_object()) {
    EXPECT_TRUE(shows(" " + Exact(o["ne"], "target"))) << line;
  }
  if (o["mark"].is_string()) {
    EXPECT_TRUE(shows(" " + Exact(o, "mark"))) << line;
  }
  if (o["analysis_error"].is_object()) {
    EXPECT_TRUE(shows(o["analysis_error"]["text"].get<std::string>())) << line;
  }
  if (o["crt"].is_object() && o["crt"]["kind_text"].is_string()) {
    const std::string kind = o["crt"]["kind_text"];
    EXPECT_TRUE(shows(" " + kind)) << line;
    EXPECT_FALSE(kind.rfind("Original", 0) == 0 && shows(" No " + kind)) << line;
  }
}

// The schema's fields, each of its type; nothing else but the _bytes fields.
void ExpectSchema(const json& o, const std::string& line) {
  static const std::set<std::string> kFields = {
      "version", "path",     "name",          "size",           "mtime",      "kind",
      "error",   "analysis_error", "mark",    "mark_version",   "unpacked",   "unpack_problem",
      "inner_mark", "inner_mark_version", "compiler", "ne",     "pe",         "crt",
      "calibrations", "archive", "repaired", "replaced", "backup", "skipped", "failure", "lines"};
  static const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
  for (const auto& [key, value] : o.items()) {
    const bool bytes = key.size() > 6 && key.substr(key.size() - 6) == "_bytes";
    EXPECT_TRUE(kFields.count(key) == 1 || (bytes && kFields.count(key.substr(0, key.size() - 6)) == 1))
        << key << " in " << line;
  }
  for (const std::string& field : kFields) ASSERT_TRUE(o.contains(field)) << field << " missing in " << line;
  EXPECT_EQ(o["version"], 1) << line;
  EXPECT_TRUE(o["path"].is_string() && o["name"].is_string()) << line;
  EXPECT_TRUE(o["size"].is_number_unsigned() || (o["size"].is_null() && o["error"]["code"].is_null())) << line;
  EXPECT_TRUE(o["mtime"].is_null() ||
              (o["mtime"].is_string() && std::regex_match(o["mtime"].get<std::string>(), kIsoTime)))
      << line;
  EXPECT_TRUE(o["error"].is_null() || ((o["error"]["code"].is_number_integer() || o["error"]["code"].is_null()) &&
                                       o["error"]["text"].is_string()))
      << line;
  EXPECT_EQ(o["kind"].is_null(), !o["error"].is_null()) << line;
  for (const char* field : {"kind", "mark", "mark_version", "unpack_problem", "inner_mark", "inner_mark_version",
                            "compiler", "repaired", "backup", "skipped"}) {
    EXPECT_TRUE(StringOrNull(o[field])) << field << " in " << line;
  }
  EXPECT_TRUE(o["replaced"].is_boolean()) << line;
  EXPECT_TRUE(o["failure"].is_null() || o["failure"].is_number_integer()) << line;
  EXPECT_TRUE(o["unpacked"].is_boolean()) << line;
  for (const char* field : {"ne", "pe", "crt", "archive"}) {
    EXPECT_TRUE(o[field].is_null() || o[field].is_object()) << field << " in " << line;
  }
  EXPECT_TRUE(o["calibrations"].is_null() || o["calibrations"].is_number_integer()) << line;
  if (o["archive"].is_object()) {
    EXPECT_TRUE(o["archive"]["chain"].is_array() && !o["archive"]["chain"].empty()) << line;
    EXPECT_TRUE(StringOrNull(o["archive"]["member"])) << line;
  }
  ASSERT_TRUE(o["lines"].is_array()) << line;
  for (const json& text : o["lines"]) EXPECT_TRUE(text.is_string()) << line;
  ExpectFieldsSayWhatTheLinesSay(o, line);
}

struct JsonRun {
  std::vector<json> objects;
  fixtures::RunResult result;
};

// A --json run: every line of its output parsed and checked against the schema.
JsonRun RunJson(std::vector<std::string> arguments, const std::string& cwd = "") {
  arguments.insert(arguments.begin(), "--json");
  JsonRun run;
  run.result = fixtures::RunProgram(VELTRON_BINARY, arguments, "", cwd);
  std::string_view rest = run.result.output;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    EXPECT_NE(end, std::string_view::npos) << "a line without its end";
    const std::string line(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    json object;
    try {
      object = json::parse(line);
    } catch (const json::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << line;
      continue;
    }
    ExpectSchema(object, line);
    run.objects.push_back(std::move(object));
  }
  return run;
}

// The text report made of the objects: their lines, with a Path: line where
// the folder changes, as the report writes it.
std::string TextOf(const std::vector<json>& objects) {
  std::string text, last;
  for (const json& o : objects) {
    const std::string path = Exact(o, "path"), name = Exact(o, "name");
    const std::string dir = path.substr(0, path.size() - name.size());
    if (dir != last) text += "\nPath: " + dir + "\n";
    last = dir;
    for (const std::string& line : ExactLines(o)) text += line + "\n";
  }
  return text;
}

// The JSON run's lines against the text report of the same files (report
// only, no title lines), with the same options; answers the JSON run.
JsonRun ExpectSameAsTextReport(const std::vector<std::string>& arguments, const std::string& cwd = "") {
  std::string shown;
  for (const std::string& a : arguments) shown += a + " ";
  std::vector<std::string> textArguments{"/Q", "/X"};
  textArguments.insert(textArguments.end(), arguments.begin(), arguments.end());
  const fixtures::RunResult text = fixtures::RunProgram(VELTRON_BINARY, textArguments, "", cwd);
  const JsonRun run = RunJson(arguments, cwd);
  EXPECT_FALSE(run.objects.empty()) << shown;
  EXPECT_EQ(TextOf(run.objects), text.output) << shown;
  EXPECT_EQ(run.result.exitCode, text.exitCode) << shown;
  EXPECT_EQ(run.result.errors, text.errors) << shown;
  return run;
}

TEST(Json, ExamplesAndCorpusLinesAreTheTextReport) {
  const std::vector<std::vector<std::string>> optionSets = {
      {}, {"/V:S", "/H"}, {"/MZ"}, {"/NOT", "/MZ"}, {"/DEB", "/V:N2"}};
  for (const std::vector<std::string>& options : optionSets) {
    std::vector<std::string> arguments = options;
    arguments.push_back(kExamples + "*.*");
    ExpectSameAsTextReport(arguments);
  }
  const std::string corpus = VELTRON_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  for (const std::vector<std::string>& options : optionSets) {
    std::vector<std::string> arguments = options;
    arguments.push_back("/S");
    arguments.push_back(corpus + "/*.*");
    ExpectSameAsTextReport(arguments);
  }
  ExpectSameAsTextReport({"/S", "/NE", "/DPMI", corpus + "/*.*"});
  ExpectSameAsTextReport({"/S", "/PE", "/LE", corpus + "/*.*"});
}

// A field of the object named so (a JSON pointer) and its value.
struct FieldValue {
  const char* name;
  const char* field;
  json value;
};

void ExpectFieldValues(const JsonRun& run, const std::vector<FieldValue>& expected) {
  std::map<std::string, json> byName;
  for (const json& o : run.objects) byName[o["name"]] = o;
  for (const FieldValue& e : expected) {
    ASSERT_TRUE(byName.count(e.name)) << e.name;
    EXPECT_EQ(byName[e.name].value(json::json_pointer(e.field), json("absent")), e.value) << e.name << e.field;
  }
}

// The examples' findings as fields: what a script asks of the report.
TEST(Json, ExamplesFindingsAsFields) {
  const JsonRun run = RunJson({kExamples + "*.*"});
  const json delayCrt = json::parse(R"({"kind":"original","kind_text":"Original CRT","delay_called":true,"divisor":55,
      "divisor_address":{"logical":"0017:008F","file":575},"overflow_mhz":{"pentium":266,"k6_2":525},
      "advice":{"repair":"delay_routine","divisor":55},"repaired":false,"repair":null})");
  ExpectFieldValues(run, {
      {"BP7DELAY.EXE", "/crt", delayCrt},
      {"BP7DELAY.EXE", "/compiler", "BP 7.0"},
      {"BP7NODLY.EXE", "/crt/advice/repair", "divisor_65535"},
      {"BP7NODLY.EXE", "/crt/delay_called", false},
      {"BP7NODLY.EXE", "/crt/repaired", false},
      {"BP7DIVIS.EXE", "/crt/divisor", 65535},
      {"BP7DIVIS.EXE", "/crt/repaired", true},
      {"BP7FIXED.EXE", "/crt/kind", "repaired"},
      {"BP7FIXED.EXE", "/crt/divisor", nullptr},
      {"ZEPCRT.EXE", "/crt/kind", "zep"},
      {"BP7NOCRT.EXE", "/crt", nullptr},
      {"BP7NOCRT.EXE", "/compiler", "BP 7.0"},
      {"MSC.EXE", "/compiler", "MS C"},
      {"TP60.EXE", "/compiler", "TP 6.0"},
      {"CORRUPT.EXE", "/error/code", 20},
      {"CORRUPT.EXE", "/error/text", "oh dear, File is either corrupt or a renamed .COM"},
      {"CORRUPT.EXE", "/kind", nullptr},
      {"PKLITE.EXE", "/mark", "PKLITE V1."},
      {"PKLITE.EXE", "/unpack_problem", nullptr},
      {"PKLITE.EXE", "/unpacked", true},
      {"PKLITE.EXE", "/crt/advice/repair", "divisor_65535"},
      {"LZEXE.EXE", "/mark", "LZEXE V0.9"},
      {"LZEXE.EXE", "/crt/advice/repair", "delay_routine"},
      {"WINPROG.EXE", "/ne/target", "Win"},
      {"DELPHI.EXE", "/pe", json::parse(R"({"format":"PE32","magic":267,"linker":{"major":2,"minor":25},
          "subsystem":2,"marks":["borland","delphi"],"visual_basic_version":null,"packer":null})")},
      {"WIN32.EXE", "/pe/marks", {"microsoft"}},
      {"WIN32.EXE", "/pe/subsystem", 3},
  });
}

// Where the line and a field could part: a DPMI program (its line names no
// compiler, its stub's zero byte is a blank), a unit that only looks like
// the stock one, PKLITE marks cut on the line, another format's "no TP/BP",
// an analysis ended by an error.
TEST(Json, FieldsSayWhatTheLinesSay) {
  fixtures::TempDir dir;
  const time_t t = fixtures::ExampleTime();
  dir.Write("DPMI.EXE", fixtures::Bp7NeProgram({}), t);
  fixtures::PascalOptions lookalike;
  lookalike.changedDelayLoop = true;
  dir.Write("LOOKALIK.EXE", fixtures::PascalExe(lookalike), t);
  const fixtures::DosExe pascal = fixtures::BuildPascalProgram().exe;
  dir.Write("PK115.EXE", fixtures::Pack(pascal, {.style = fixtures::PackStyle::Pklite, .pkliteVersion = 0x010F}), t);
  dir.Write("PK103.EXE", fixtures::Pack(pascal, {.style = fixtures::PackStyle::Pklite, .pkliteVersion = 0x0103}), t);
  fixtures::ExtendedExe lx;
  lx.header = fixtures::LxHeader();
  dir.Write("LX.EXE", fixtures::Build(lx), t);
  fixtures::DosExe far = fixtures::PlainProgram();
  far.cs = 0x8000;  // the entry point lies beyond the file
  dir.Write("FAR.EXE", fixtures::Build(far), t);
  const JsonRun run = ExpectSameAsTextReport({"*.*"}, dir.path());
  ExpectFieldValues(run, {
      {"DPMI.EXE", "/compiler", nullptr},
      {"DPMI.EXE", "/ne", json({{"target", "DPMI 16STUB"}, {"target_kind", 0}, {"compiler", "BP 7.0"}})},
      {"DPMI.EXE", "/crt/kind_text", "Original DPMI-CRT"},
      {"LOOKALIK.EXE", "/crt/kind", "original"},
      {"LOOKALIK.EXE", "/crt/kind_text", "No Original CRT"},
      {"PK115.EXE", "/mark", "PKLITE V1."},
      {"PK115.EXE", "/mark_version", "1.15"},
      {"PK103.EXE", "/mark_version", "1.03"},
      {"PK103.EXE", "/compiler", "BP 7.0"},
      {"LX.EXE", "/compiler", "no TP/BP"},
      {"FAR.EXE", "/analysis_error", json({{"code", 100}, {"text", "oops, access error"}})},
      {"FAR.EXE", "/compiler", "no TP/BP"},
  });
}

TEST(Json, NamesOfAnyBytesComeBackExactly) {
  fixtures::TempDir dir;
  const fixtures::Bytes plain = fixtures::Build(fixtures::PlainProgram());
  const std::vector<std::string> names = {"CTRL\x01\x1b[2J\x7F.EXE", "\x9A" "BER.EXE", "\xC3\x9C" "BER.EXE"};
  for (const std::string& name : names) dir.Write(name, plain, fixtures::ExampleTime());
  dir.Write("SUB\xFF/INNER.EXE", plain, fixtures::ExampleTime());
  ExpectSameAsTextReport({"/S", "*.*"}, dir.path());
  const JsonRun run = RunJson({"/S", "*.*"}, dir.path());
  ASSERT_EQ(run.objects.size(), 4u);
  std::set<std::string> found;
  for (const json& o : run.objects) {
    found.insert(Exact(o, "name"));
    EXPECT_EQ(Exact(o, "path").substr(0, dir.path().size()), dir.path());
    EXPECT_EQ(o["size"], plain.size());
    // The name line begins with the name's own bytes.
    EXPECT_EQ(ExactLines(o).at(0).substr(0, Exact(o, "name").size()), Exact(o, "name"));
  }
  EXPECT_EQ(found, (std::set<std::string>{names[0], names[1], names[2], "INNER.EXE"}));
  // Control characters stay escaped on the line, never raw.
  for (const char c : run.result.output) EXPECT_TRUE((c >= 0x20 && c < 0x7F) || c == '\n') << int(c);
  EXPECT_NE(run.result.output.find("CTRL\\u0001\\u001b[2J\\u007f.EXE"), std::string::npos);
}

TEST(Json, ArchiveMembersCarryTheirChain) {
  fixtures::TempDir dir;
  const fixtures::Bytes plain = fixtures::Build(fixtures::PlainProgram());
  const time_t t = fixtures::ExampleTime();
  const fixtures::Bytes inner = fixtures::BuildArchive(fixtures::ArchiveKind::kZip, {{"BIN/GAME.EXE", plain, t}});
  dir.Write("GAMES.ZIP", fixtures::BuildArchive(fixtures::ArchiveKind::kZip,
                                                {{"INNER.ZIP", inner, t}, {"TOP.EXE", plain, t}}),
            t);
  dir.Write("LOCKED.ZIP", fixtures::BuildArchive(fixtures::ArchiveKind::kZip, {{"SECRET.EXE", plain, t}}, {.encrypted = true}), t);
  ExpectSameAsTextReport({"--archives", "*.*"}, dir.path());
  const JsonRun run = RunJson({"--archives", "*.*"}, dir.path());
  ASSERT_EQ(run.objects.size(), 3u) << run.result.output;
  const json& nested = run.objects[0];
  EXPECT_EQ(nested["name"], "GAMES.ZIP/INNER.ZIP/BIN/GAME.EXE");
  EXPECT_EQ(nested["archive"], json({{"chain", {dir.path() + "GAMES.ZIP", "INNER.ZIP"}}, {"member", "BIN/GAME.EXE"}}));
  EXPECT_EQ(nested["kind"], "MZ");
  EXPECT_EQ(run.objects[1]["archive"], json({{"chain", {dir.path() + "GAMES.ZIP"}}, {"member", "TOP.EXE"}}));
  const json& locked = run.objects[2];
  EXPECT_EQ(locked["archive"], json({{"chain", {dir.path() + "LOCKED.ZIP"}}, {"member", "SECRET.EXE"}}));
  EXPECT_TRUE(locked["error"]["code"].is_null());
  EXPECT_TRUE(locked["error"]["text"].is_string());
  // A file on disk has none.
  EXPECT_TRUE(RunJson({"*.ZIP"}, dir.path()).objects.at(0)["archive"].is_null());
}

TEST(Json, BruteOnlyCountsAndWritesNothing) {
  fixtures::TempDir dir, textDir;
  for (const fixtures::Example& example : fixtures::AllExamples()) {
    if (example.name != "BP7DELAY.EXE") continue;
    dir.Write(example.name, example.bytes, fixtures::ExampleTime());
    textDir.Write(example.name, example.bytes, fixtures::ExampleTime());
  }
  const JsonRun run = RunJson({"/BRUTE", "*.*"}, dir.path());
  EXPECT_EQ(run.result.exitCode, 0);
  ASSERT_EQ(run.objects.size(), 1u);
  EXPECT_EQ(run.objects[0]["calibrations"], 1);
  EXPECT_EQ(run.objects[0]["lines"].size(), 2u);
  EXPECT_EQ(run.objects[0]["lines"][1], " 1 occurances of possibly faulty delay init in file detected");
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
  // The same run without --json writes its copy.
  fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/BRUTE", "*.*"}, "", textDir.path());
  EXPECT_TRUE(fs::exists(textDir.path() + "BP7DELAY.EX$"));
}

// On a terminal too the output is JSON alone, with the lines redirected
// output would get: no title, no monitor, no question, no pause, no screen
// control.
TEST(Json, OnATerminalNothingButTheLinesAndNothingWaits) {
  fixtures::TempDir dir;
  for (const fixtures::Example& e : fixtures::AllExamples()) {
    if (e.name == "BP7DELAY.EXE" || e.name == "PLAIN.EXE") dir.Write(e.name, e.bytes, fixtures::ExampleTime());
    if (e.name == "PLAIN.EXE") dir.Write("CTRL\x01.EXE", e.bytes, fixtures::ExampleTime());  // shown as "?" on a terminal
  }
  fixtures::PtySession session(VELTRON_BINARY, {"--json", "/H", "/MON", "/P", "BP7DELAY", "PLAIN", "CTRL\x01.EXE"},
                               dir.path());
  ASSERT_EQ(session.Wait(20), 0) << session.output();
  std::string out;
  for (const char c : session.output()) {
    if (c != '\r') out.push_back(c);
  }
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  std::vector<json> objects;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << out;
    objects.push_back(json::parse(out.substr(at, end - at)));
    at = end + 1;
  }
  ASSERT_EQ(objects.size(), 3u) << out;
  const fixtures::RunResult text =
      fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/X", "/H", "BP7DELAY", "PLAIN", "CTRL\x01.EXE"}, "", dir.path());
  EXPECT_EQ(TextOf(objects), text.output);
}

}  // namespace
