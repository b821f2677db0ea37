#include "driver/json.h"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "repair/crt.h"
#include "repair/signatures.h"
#include "support/files.h"
#include "support/format.h"
#include "target/target.h"

namespace veltron {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint16_t kMagicPe32 = 0x010B;
constexpr uint16_t kMagicPe32Plus = 0x020B;
constexpr char kHexDigits[] = "0123456789abcdef";

// The text with every byte that is not part of a valid UTF-8 character
// as U+FFFD.
std::string Utf8Replaced(std::string_view bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = Utf8CharLength(bytes.substr(i));
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      ++i;
    } else {
      text.append(bytes.substr(i, length));
      i += length;
    }
  }
  return text;
}

std::string HexBytes(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    hex.push_back(kHexDigits[static_cast<uint8_t>(c) >> 4]);
    hex.push_back(kHexDigits[static_cast<uint8_t>(c) & 0x0F]);
  }
  return hex;
}

// A text field: valid UTF-8 as it is; otherwise with U+FFFD for the bytes
// that are not, and key + "_bytes" holding the exact bytes in hex.
void PutText(Json& object, const std::string& key, std::string_view text) {
  if (IsValidUtf8(text)) {
    object[key] = std::string(text);
    return;
  }
  object[key] = Utf8Replaced(text);
  object[key + "_bytes"] = HexBytes(text);
}

// A text field or null when empty.
void PutTextOrNull(Json& object, const std::string& key, std::string_view text) {
  if (text.empty()) {
    object[key] = nullptr;
  } else {
    PutText(object, key, text);
  }
}

// An array of texts; when any is not valid UTF-8, key + "_bytes" is an
// array as long, with the hex bytes of those and null for the others.
void PutTexts(Json& object, const std::string& key, const std::vector<std::string>& texts) {
  Json array = Json::array();
  Json bytes = Json::array();
  bool anyInvalid = false;
  for (const std::string& text : texts) {
    if (IsValidUtf8(text)) {
      array.push_back(text);
      bytes.push_back(nullptr);
    } else {
      array.push_back(Utf8Replaced(text));
      bytes.push_back(HexBytes(text));
      anyInvalid = true;
    }
  }
  object[key] = std::move(array);
  if (anyInvalid) object[key + "_bytes"] = std::move(bytes);
}

std::string IsoText(const tm& local) {
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  return text;
}

const char* CrtKindName(CrtKind kind) {
  switch (kind) {
    case CrtKind::kNone: return "none";
    case CrtKind::kRepaired:
    case CrtKind::kRepairedWholeCount: return "repaired";
    case CrtKind::kZep: return "zep";
    case CrtKind::kNoCrt: return "no_crt";
    case CrtKind::kUnknown: return "unknown";
    case CrtKind::kOriginal: return "original";
  }
  return "none";
}

const char* RepairName(AdvisedRepair repair) {
  switch (repair) {
    case AdvisedRepair::kNone: return "none";
    case AdvisedRepair::kDivisor65535: return "divisor_65535";
    case AdvisedRepair::kDelayRoutine: return "delay_routine";
    case AdvisedRepair::kTryDivisor255: return "try_divisor_255";
    case AdvisedRepair::kRenewDelayRoutine: return "renew_delay_routine";
  }
  return "none";
}

// A text as the report shows it, without the blanks around it.
std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

Json ErrorJson(int16_t code) {
  Json error;
  error["code"] = code;
  PutText(error, "text", ErrorText(code));
  return error;
}

Json NeJson(const NeFindings& ne) {
  Json object;
  PutText(object, "target", Trimmed(ShownText(ne.targetName)));
  object["target_kind"] = ne.targetKind;
  PutTextOrNull(object, "compiler", ne.compilerText);
  return object;
}

Json PeJson(const PeFindings& pe) {
  Json object;
  if (pe.magic == kMagicPe32) {
    object["format"] = "PE32";
  } else if (pe.magic == kMagicPe32Plus) {
    object["format"] = "PE32+";
  } else {
    object["format"] = nullptr;
  }
  object["magic"] = pe.magic;
  object["linker"] = {{"major", pe.linkerMajor}, {"minor", pe.linkerMinor}};
  object["subsystem"] = pe.subsystem;
  Json marks = Json::array();
  for (const auto& [flag, name] : {std::pair{pe.dpmi32, "dpmi32"}, std::pair{pe.borland, "borland"},
                                   std::pair{pe.delphi, "delphi"}, std::pair{pe.borlandCpp, "borland_cpp"},
                                   std::pair{pe.microsoft, "microsoft"}, std::pair{pe.visualBasic, "visual_basic"}}) {
    if (flag) marks.push_back(name);
  }
  object["marks"] = std::move(marks);
  PutTextOrNull(object, "visual_basic_version", pe.visualBasicVersion);
  PutTextOrNull(object, "packer", pe.packer);
  return object;
}

// Which repair a unit carries, as the report says it: the Delay repair
// that holds at any speed, the earlier one, a divisor other than 55.
Json RepairFormName(const CrtLocation& crt, bool divisorRead) {
  switch (crt.repairForm) {
    case DelayRepairForm::kWholeCount: return "delay_any_speed";
    case DelayRepairForm::kSlowerLoop: return "delay_slower_loop";
    case DelayRepairForm::kNone: break;
  }
  if (divisorRead && crt.divisor != kStockDivisor) return "divisor";
  return nullptr;
}

// DOS: the unit's segment value and the offset in it; NE: the segment's
// number and the offset in it.
std::string LogicalAddress(const CrtLocation& crt) {
  return Hex4(crt.crtSegment) + ":" + Hex4(static_cast<uint16_t>(crt.divisorAddress - crt.crtSegStart));
}

// The divisor and what follows from it stand where the report shows them:
// read from a unit whose calibration is at its place and that carries no
// repair's mark; whether Delay is called, when the Delay routine is the
// stock one; the overflow rates, when the delay loop is.
Json CrtJson(const CrtLocation& crt, const CrtVerdict& verdict) {
  const bool divisorRead = crt.calibrationAtPlace && !crt.patchMarkFound;
  Json object;
  object["kind"] = CrtKindName(verdict.kind);
  PutTextOrNull(object, "kind_text", Trimmed(CrtKindText(verdict.kind, crt)));
  object["delay_called"] = divisorRead && crt.delayProcOk ? Json(crt.delayUsed != 0) : Json(nullptr);
  object["divisor"] = divisorRead ? Json(crt.divisor) : Json(nullptr);
  object["divisor_address"] =
      divisorRead ? Json{{"logical", LogicalAddress(crt)}, {"file", crt.divisorAddress}} : Json(nullptr);
  const OverflowPrediction overflow = PredictOverflow(crt);
  object["overflow_mhz"] = overflow.kind == OverflowPrediction::Kind::kAt
                               ? Json{{"pentium", overflow.pentium}, {"k6_2", overflow.k62}}
                               : Json(nullptr);
  if (verdict.advice.repair == AdvisedRepair::kNone) {
    object["advice"] = nullptr;
  } else {
    object["advice"] = {{"repair", RepairName(verdict.advice.repair)}, {"divisor", verdict.advice.divisor}};
  }
  object["repaired"] = CarriesRepair(verdict.kind) || (divisorRead && crt.divisor != kStockDivisor);
  object["repair"] = RepairFormName(crt, divisorRead);
  return object;
}

// The compiler the report line names: a DOS program's shown text, the
// runtime at the end of an NE program's entry chain, "no TP/BP" behind the
// kind of other formats; none for PE programs.
std::string CompilerOf(const FileReport& report) {
  if (!report.analysed) return {};
  const ProgramFindings& p = report.program;
  switch (p.route) {
    case AnalysisRoute::kDos: return Trimmed(p.dos.shownText);
    case AnalysisRoute::kNe: return Trimmed(ShownNeCompiler(p.ne));
    case AnalysisRoute::kOtherFormat: return kNoPascalText;
    case AnalysisRoute::kNone:
    case AnalysisRoute::kPe:
    case AnalysisRoute::kBrute: break;
  }
  return {};
}

Json ArchiveJson(const FileReport& report) {
  if (report.archiveChain.empty()) return nullptr;
  std::vector<std::string> chain(report.archiveChain.begin(), report.archiveChain.end() - 1);
  if (!chain.empty()) chain.front() = report.dir + chain.front();
  Json object;
  PutTexts(object, "chain", chain);
  PutTextOrNull(object, "member", report.archiveChain.back());
  return object;
}

}  // namespace

std::string IsoLocalTime(int64_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  tm local{};
  if (localtime_r(&when, &local) == nullptr) return {};
  return IsoText(local);
}

std::string IsoLocalTime(uint16_t dosDate, uint16_t dosTime) {
  const DosDateTime t = UnpackDosDateTime(dosDate, dosTime);
  tm local{};
  local.tm_year = t.year - 1900;
  local.tm_mon = t.month - 1;
  local.tm_mday = t.day;
  local.tm_hour = t.hour;
  local.tm_min = t.minute;
  local.tm_sec = t.second;
  local.tm_isdst = -1;
  const time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return {};
  return IsoLocalTime(static_cast<int64_t>(when));
}

std::vector<std::string> ReportTextLines(std::string_view text, const std::string& dir) {
  const std::string pathBlock = "\nPath: " + dir + "\n";
  if (text.substr(0, pathBlock.size()) == pathBlock) text.remove_prefix(pathBlock.size());
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string JsonReportLine(const FileReport& report, const std::vector<std::string>& lines) {
  CrtVerdict verdict;
  if (report.analysed && report.program.crtAnalysed) {
    verdict.kind = KindOfCrt(report.program.crt);
    verdict.advice = AdviceFor(report.program.crt);
  }
  return JsonReportLine(report, lines, verdict);
}

namespace {

// Every text is valid UTF-8 by now; ASCII output escapes every control
// character and every character beyond ASCII.
std::string OneLine(const Json& object) { return object.dump(-1, ' ', true, Json::error_handler_t::replace); }

Json ReportObject(const FileReport& report, const std::vector<std::string>& lines, const CrtVerdict& verdict) {
  const bool failed = report.openError != 0;
  const bool analysed = !failed && report.analysed;
  const ProgramFindings& p = report.program;
  Json object;
  object["version"] = kJsonSchemaVersion;
  PutText(object, "path", report.dir + report.entry.name);
  PutText(object, "name", report.entry.name);
  if (failed) {
    object["size"] = report.entry.size;
  } else {
    object["size"] = report.size;
  }
  const std::string mtime =
      report.mtime ? IsoLocalTime(*report.mtime) : IsoLocalTime(report.entry.dosDate, report.entry.dosTime);
  if (mtime.empty()) {
    object["mtime"] = nullptr;
  } else {
    object["mtime"] = mtime;
  }
  if (failed) {
    object["kind"] = nullptr;
  } else {
    PutText(object, "kind", report.kindText);
  }
  object["error"] = failed ? ErrorJson(report.openError) : Json(nullptr);
  object["analysis_error"] = analysed && p.error != 0 ? ErrorJson(p.error) : Json(nullptr);
  PutTextOrNull(object, "mark", failed ? std::string() : report.packerMark);
  PutTextOrNull(object, "mark_version", failed ? std::string() : report.packerVersion);
  object["unpacked"] = !failed && report.unpacked;
  PutTextOrNull(object, "unpack_problem", failed ? std::string() : report.unpackProblem);
  PutTextOrNull(object, "inner_mark", failed ? std::string() : report.innerMark);
  PutTextOrNull(object, "inner_mark_version", failed ? std::string() : report.innerVersion);
  PutTextOrNull(object, "compiler", failed ? std::string() : CompilerOf(report));
  object["ne"] = analysed && p.route == AnalysisRoute::kNe ? NeJson(p.ne) : Json(nullptr);
  object["pe"] = analysed && p.route == AnalysisRoute::kPe ? PeJson(p.pe) : Json(nullptr);
  object["crt"] = analysed && p.crtAnalysed ? CrtJson(p.crt, verdict) : Json(nullptr);
  object["calibrations"] = analysed && p.route == AnalysisRoute::kBrute ? Json(p.brute.count) : Json(nullptr);
  object["archive"] = ArchiveJson(report);
  // --repair: what was done with the program.
  const AutomaticRepair& done = report.repair;
  PutTextOrNull(object, "repaired", done.copy.written ? done.copy.copyName : std::string());
  object["replaced"] = done.copy.replaced;
  PutTextOrNull(object, "backup", done.copy.backupName);
  PutTextOrNull(object, "skipped", done.skipped);
  object["failure"] = done.copy.failure > 0 ? Json(done.copy.failure) : Json(nullptr);
  PutTexts(object, "lines", lines);
  return object;
}

}  // namespace

std::string JsonReportLine(const FileReport& report, const std::vector<std::string>& lines,
                           const CrtVerdict& verdict) {
  return OneLine(ReportObject(report, lines, verdict));
}

std::string JsonFaultLine(const FileReport& report, std::string_view problem, const std::vector<std::string>& lines) {
  FileReport plain = report;
  plain.openError = 1;  // the object of a file that failed, with the archive's problem as its error
  Json object = ReportObject(plain, lines, CrtVerdict{});
  object["size"] = nullptr;
  object["mtime"] = nullptr;
  Json error;
  error["code"] = nullptr;
  PutText(error, "text", problem);
  object["error"] = std::move(error);
  return OneLine(object);
}

}  // namespace veltron
