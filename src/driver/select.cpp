#include "driver/select.h"

#include <utility>

#include "driver/archive.h"
#include "driver/json_file.h"
#include "driver/options.h"
#include "driver/report.h"
#include "exe/dosview.h"
#include "exe/exthdr.h"
#include "exe/opening.h"
#include "exe/packer.h"
#include "exe/pe.h"
#include "exe/unpack_target.h"
#include "repair/identify.h"
#include "repair/repair.h"
#include "support/newfile.h"
#include "support/console.h"
#include "support/diagnostic.h"
#include "support/format.h"
#include "support/monitor_hook.h"
#include "support/paging.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

SelectionState selection;

namespace {

// The mask of a folder's executables; it also chooses the members of an
// archive that the file argument itself names.
constexpr char kFolderMask[] = "*.exe";

// Reports the members of the file when it is an archive (see below).
void ReportArchiveMembers(const std::string& dir, const DirEntry& archive, const std::string& mask);

// A file the argument chose: its report line, and with --archives its
// executables when it is an archive, as for an archive found in a folder
// (an archive whose name is not an executable's gets no line of its own).
// Answers whether it was read as an archive; visited tells whether it got
// its line.
bool ReportChosenFile(const std::string& dir, const DirEntry& entry, VisitFile visit, bool& visited) {
  visited = true;
  if (!runOptions.archives) {
    visit(dir, entry);
    return false;
  }
  const bool archive = IsArchiveFile(dir + entry.name);
  visited = !archive || MatchMask(kFolderMask, entry.name);
  if (visited) visit(dir, entry);
  if (archive) ReportArchiveMembers(dir, entry, kFolderMask);
  return archive;
}

std::string TwoDigits(int value) {
  std::string text = DecimalText(value % 100);
  return text.size() < 2 ? "0" + text : text;
}

// While text holds pair, deletes the character at index `which` of its first occurrence.
void DeleteWhileFound(std::string& text, const char* pair, size_t which) {
  for (size_t at = text.find(pair); at != std::string::npos; at = text.find(pair)) text.erase(at + which, 1);
}

// Shown extras of the checksum line for NE and PE programs, read from
// their headers.
void WriteExtendedVersions() {
  if (target.ExeKind == kKindNe) {
    SeekTarget(NewHeaderOffset + 0x3E);
    const uint16_t winver = ReadTargetWord();
    SeekTarget(NewHeaderOffset + 0x02);
    const uint8_t linker = ReadTargetByte();
    const uint8_t revision = ReadTargetByte();
    WriteText(" Winver:" + Hex4(winver) + " Linker:" + Hex2(linker) + "." + Hex2(revision));
  } else if (target.ExeKind == kKindPe) {
    // Loaded again: a marked program or BRUTE mode never ran the PE
    // identification that loads them for the report line.
    LoadPeHeader();
    const PeOptionalRecord& o = PeOptionalHeader;
    WriteText(" OP");
    for (const auto& [major, minor] : {std::pair{o.MajorOperatingSystemVersion, o.MinorOperatingSystemVersion},
                                       std::pair{o.MajorImageVersion, o.MinorImageVersion},
                                       std::pair{o.MajorSubsystemVersion, o.MinorSubsystemVersion}}) {
      WriteText(DecimalText(major) + "." + DecimalPadded(minor, -2));
    }
    WriteText(" Timestamp:" + Hex8(PeHeader.TimeDateStamp));
  }
}

void WriteChecksumLine() {
  const DosHeader& h = target.header;
  WriteText("      cksum:" + DecimalText(h.Checksum) + " header:" + DecimalText(h.reloc_start) + " ");
  int last = 63;
  if (h.reloc_start > 0 && h.reloc_start < 64) last = h.reloc_start;
  if (target.kindText != "MZ" && target.kindText != "OE") last -= 4;
  WriteText(PackerName + " ");
  for (int i = 36; i <= last; ++i) {
    const uint8_t c = h.raw[i];
    if (c == 0) continue;
    if (c >= 0x20 && c <= 0x7F) {
      WriteDosText(std::string(1, static_cast<char>(c)));
    } else {
      WriteText("<" + Hex2(c) + ">");
    }
  }
  WriteExtendedVersions();
  EndReportLine();
  EndReportLine();
}

bool IsShown() {
  const RunOptions& o = runOptions;
  const bool dos = target.ExeKind == kKindDos;
  bool show = true;
  if (o.selectNe || o.selectMz || o.selectPe || o.selectLe) {
    show = (o.selectNe && target.ExeKind == kKindNe) || (o.selectPe && target.ExeKind == kKindPe) ||
           (o.selectLe && target.ExeKind == kKindLe) || (o.selectMz && dos);
  }
  if (o.dpmiOnly && target.ExeKind == kKindNe) {
    if (!IsDpmiProgram()) show = false;
    ReleaseExtendedTables();
  }
  if (o.invertSelection) show = !show;
  return show;
}

// The existing regular file that path names, exactly as spelt (its name is
// taken as it is, never as a mask), with its folder; false when there is none.
bool FindNamedFile(const std::string& path, std::string& dir, DirEntry& found) {
  std::string name, ext;
  SplitPath(ExpandPath(path), dir, name, ext);
  for (DirEntry& entry : FindEntries(dir, name + ext)) {
    if (entry.name != name + ext) continue;
    found = std::move(entry);
    return true;
  }
  return false;
}

}  // namespace

void NormalizeWildcards(std::string& text) {
  DeleteWhileFound(text, "*?", 1);
  DeleteWhileFound(text, "?*", 0);
  DeleteWhileFound(text, "**", 0);
}

FileSelection SelectionOfArgument(const std::string& argument) {
  if (argument.empty()) return FileSelection{".EXE", false};
  if (IsDirectory(argument)) {
    return FileSelection{argument + (argument.back() == '/' ? "" : "/") + "*.*", false};
  }
  const size_t slash = argument.rfind('/');
  const std::string_view lastName = std::string_view(argument).substr(slash == std::string::npos ? 0 : slash + 1);
  if (lastName.find('.') != std::string_view::npos) return FileSelection{argument, false};
  // NAME.EXE comes first: a launcher script NAME beside it is not the program.
  const FileSelection withExe{argument + ".EXE", false};
  std::string dir, name, ext;
  SplitPath(ExpandPath(withExe.pattern), dir, name, ext);
  if (!FindEntries(dir, name + ext).empty()) return withExe;
  DirEntry entry;
  if (FindNamedFile(argument, dir, entry)) return FileSelection{argument, true};
  return withExe;
}

namespace {

// Why an argument matched nothing: the mask searched, with the folder as
// the argument wrote it (and the members' mask of the archives it named),
// or a name that is no regular file.
std::string NothingFoundText(const std::string& argument, const FileSelection& chosen, const WalkSummary& walk) {
  if (argument.empty()) return "no file argument given; try 'veltron --help'";
  for (const std::string& name : {argument, chosen.pattern}) {
    if (name.find_first_of("*?") == std::string::npos && IsSpecialFile(name)) {
      return "'" + argument + "': not a regular file";
    }
  }
  const size_t slash = chosen.pattern.rfind('/');
  std::string searched = chosen.pattern.substr(0, slash == std::string::npos ? 0 : slash + 1) + selection.searchMask;
  if (walk.archiveOpened) searched += std::string("/") + kFolderMask;
  return "'" + argument + "': no file matches " + searched;
}

}  // namespace

SelectOutcome SelectFiles(const std::string& argument, VisitFile visit) {
  const FileSelection chosen = SelectionOfArgument(argument);
  const uint32_t before = selection.fileCount;
  selection.folderUnreadable = false;
  WalkSummary walk;
  if (chosen.singleFile) {
    std::string dir, name, ext;
    DirEntry entry;
    SplitPath(ExpandPath(chosen.pattern), dir, name, ext);
    selection.searchMask = name + ext;
    if (FindNamedFile(chosen.pattern, dir, entry)) {
      bool visited = false;
      walk.archiveOpened = ReportChosenFile(dir, entry, visit, visited);
      if (visited) ++selection.fileCount;
    }
  } else {
    std::string a = chosen.pattern;
    NormalizeWildcards(a);
    a = ExpandPath(a);
    std::string dir, name, ext;
    SplitPath(a, dir, name, ext);
    if (ext == ".*") ext = ".exe";
    selection.searchMask = name + ext;
    if (selection.searchMask.empty()) selection.searchMask = kFolderMask;
    NormalizeWildcards(selection.searchMask);
    walk = WalkDirectory(dir, selection.searchMask, visit);
  }
  ReleaseListedFolder();
  if (selection.fileCount != before) {
    return selection.folderUnreadable ? SelectOutcome::FolderUnreadable : SelectOutcome::Found;
  }
  WriteText("sorry, file not found, syntax: VELTRON exename [/s] [/p] ");
  EndLine();
  if (selection.folderUnreadable) return SelectOutcome::FolderUnreadable;
  WriteDiagnostic(NothingFoundText(argument, chosen, walk));
  return SelectOutcome::NothingFound;
}

WalkSummary WalkDirectory(const std::string& dir, const std::string& mask, VisitFile visit) {
  // One listing gives the files and the subfolders; with archives every
  // file is looked into, whatever its name, and the mask chooses the files
  // and the members reported.
  WalkSummary summary;
  const FolderListing listing = ListFolder(dir, runOptions.archives ? "*.*" : mask, runOptions.subdirectories);
  if (listing.error != 0) {
    WriteDiagnostic("cannot read folder '" + dir + "': " + SystemErrorText(listing.error));
    selection.folderUnreadable = true;
    return summary;
  }
  for (const DirEntry& entry : listing.files) {
    if (MatchMask(mask, entry.name)) {
      bool visited = false;
      if (ReportChosenFile(dir, entry, visit, visited)) summary.archiveOpened = true;
      if (visited) ++selection.fileCount;
    } else if (runOptions.archives) {
      ReportArchiveMembers(dir, entry, mask);
    }
  }
  for (const DirEntry& entry : listing.folders) {
    if (!entry.name.empty() && entry.name[0] != '.' && WalkDirectory(dir + entry.name + "/", mask, visit).archiveOpened) {
      summary.archiveOpened = true;
    }
  }
  return summary;
}

std::string DateTimeText(const DirEntry& entry) {
  const DosDateTime t = UnpackDosDateTime(entry.dosDate, entry.dosTime);
  return TwoDigits(t.day) + "." + TwoDigits(t.month) + "." + TwoDigits(t.year) + " " + TwoDigits(t.hour) + ":" +
         TwoDigits(t.minute) + ":" + TwoDigits(t.second) + " ";
}

namespace {

// --repair: the advised repair of the program just reported, without a
// question; what was done goes into the record and the run's tally.
void RepairAsTold(FileReport& report) {
  CopyPolicy policy;
  policy.dialogue = false;
  policy.replace = runOptions.repairMode == RunOptions::RepairMode::kReplace;
  policy.keepBackup = runOptions.keepBackup;
  report.repair = RepairWithoutAsking(report.program, policy, !report.archiveChain.empty());
  report.repairTried = report.repair.concerned;
  const AutomaticRepair& r = report.repair;
  if (!r.concerned) return;
  RepairTally& tally = selection.repairs;
  if (!r.skipped.empty()) ++tally.skipped;
  if (r.copy.written) ++tally.repaired;
  if (r.copy.replaced) ++tally.replaced;
  if (r.copy.failure > 0) ++tally.failed;
  // A copy that could not replace its program for a reason of the
  // program's own (not a failure) counts as skipped.
  if (policy.replace && r.copy.written && !r.copy.replaced && r.copy.failure == 0) ++tally.skipped;
}

// The report of the target just opened under the entry's name and date;
// r is what the opening answered. Members: their archive chain (see
// FileReport) and modification time.
void ReportOpenedTarget(const std::string& dir, const DirEntry& entry, int16_t r,
                        std::vector<std::string> archiveChain = {}, std::optional<int64_t> mtime = std::nullopt) {
  const JsonFileReport json;
  FileReport report;
  report.dir = dir;
  report.entry = entry;
  report.mtime = mtime;
  report.archiveChain = std::move(archiveChain);
  report.openError = r;
  if (r != 0) {
    WriteReportLine(report);
    EndReportLine();
    json.Write(report);
    if (runOptions.monitorEach) OpenMonitor('D', 0);
  } else if (IsShown()) {
    AnalyseOpenedTarget(report);
    WriteReportLine(report);
    if (runOptions.repairMode != RunOptions::RepairMode::kAsk && report.analysed) RepairAsTold(report);
    if (report.unpacked) ReturnToPackedFile();
    if (runOptions.showDosHeader) ShowDosHeader();
    EndReportLine();
    if (runOptions.checksumLine) WriteChecksumLine();
    json.Write(report);
    if (runOptions.monitorEach) {
      OpenMonitor('U', target.ExeKind == kKindDos ? target.dosEntryAddress : entryFileAddress);
    }
  }
  ReleaseTargetTables();
  if (IsTargetOpen()) CloseTarget();
}

// While the members of an archive are reported the run only reports: no
// repair is offered, /BRUTE patches nothing, and the monitor opens neither
// for /MON, nor for an M at a page prompt, nor from the opening itself.
// The options come back as they were afterwards. (The report opens the
// monitor through the hook too, so that an M at a page prompt within a
// member's own lines opens nothing either.)
class ReportOnly {
 public:
  ReportOnly()
      : offerPatch_(runOptions.offerPatch),
        bruteForce_(runOptions.bruteForce),
        monitorEach_(runOptions.monitorEach),
        opener_(InstalledMonitorOpener()) {
    runOptions.offerPatch = false;
    runOptions.bruteForce = false;
    runOptions.monitorEach = false;
    InstallMonitorOpener(nullptr);
  }
  ~ReportOnly() {
    runOptions.offerPatch = offerPatch_;
    runOptions.bruteForce = bruteForce_;
    runOptions.monitorEach = monitorEach_;
    InstallMonitorOpener(opener_);
  }
  ReportOnly(const ReportOnly&) = delete;
  ReportOnly& operator=(const ReportOnly&) = delete;

 private:
  bool offerPatch_, bruteForce_, monitorEach_;
  MonitorOpener opener_;
};

// The last part of a member's path, which the mask is matched against.
std::string_view MemberFileName(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Problems that concern one member alone: shown only for members the mask
// chooses. Every other fault cuts the archive short (or leaves a nested
// one unread), so it is shown whatever the mask.
bool ConcernsMemberAlone(const ArchiveFault& fault) {
  if (fault.name.empty()) return false;
  return fault.problem == ArchiveProblem::kMemberTooLarge || fault.problem == ArchiveProblem::kEncrypted ||
         fault.problem == ArchiveProblem::kUnsupported;
}

// Each member the mask chooses as a report line of its own, read from
// memory, and the archive's faults as error lines, all under the Path:
// line of the archive's folder. Names are written as text from a file and
// never used as paths.
class MemberReport : public ArchiveVisitor {
 public:
  MemberReport(const std::string& dir, const DirEntry& archive, const std::string& mask)
      : dir_(dir), archive_(archive), mask_(mask) {}

  void Member(const ArchiveMember& member) override {
    if (!MatchMask(mask_, MemberFileName(member.name))) return;
    DirEntry entry = archive_;
    entry.name = ShownPath(member.chain, member.name);
    entry.size = member.bytes.size();
    if (member.mtime) PackDateTime(static_cast<time_t>(*member.mtime), entry.dosDate, entry.dosTime);
    target.fullName = dir_ + entry.name;
    target.programName = target.fullName;
    compilerText.clear();
    ReportOpenedTarget(dir_, entry,
                       ShowOpenedTarget(ViewMode::Quiet, OpenTarget(std::vector<uint8_t>(member.bytes.begin(), member.bytes.end()))),
                       ChainOf(member.chain, member.name), member.mtime);
    ++selection.fileCount;
  }

  void Fault(const ArchiveFault& fault) override {
    const bool chosen = !fault.name.empty() && MatchMask(mask_, MemberFileName(fault.name));
    if (ConcernsMemberAlone(fault) && !chosen) return;
    const JsonFileReport json;
    FileReport report;
    report.dir = dir_;
    report.entry.name = ShownPath(fault.chain, fault.name);
    report.archiveChain = ChainOf(fault.chain, fault.name);
    WritePathBlock(dir_);
    WriteErrorLineName(report.entry.name);
    WriteText(ArchiveProblemText(fault.problem));
    EndReportLine();
    json.WriteFault(report, ArchiveProblemText(fault.problem));
    if (chosen) ++selection.fileCount;
  }

 private:
  // ARCHIVE.ZIP/INNER.7Z/PATH/GAME.EXE: the archive, the members that lead
  // to the member's archive, and the member (none for an archive's fault).
  std::string ShownPath(const std::vector<std::string>& chain, const std::string& name) const {
    std::string shown = archive_.name;
    for (const std::string& link : chain) shown += "/" + link;
    if (!name.empty()) shown += "/" + name;
    return shown;
  }

  // The archive's name, the members that lead to the member's archive, and
  // the member (empty for an archive's fault).
  std::vector<std::string> ChainOf(const std::vector<std::string>& chain, const std::string& name) const {
    std::vector<std::string> links{archive_.name};
    links.insert(links.end(), chain.begin(), chain.end());
    links.push_back(name);
    return links;
  }

  const std::string& dir_;
  const DirEntry& archive_;
  const std::string& mask_;
};

void ReportArchiveMembers(const std::string& dir, const DirEntry& archive, const std::string& mask) {
  const ReportOnly reportOnly;
  MemberReport report(dir, archive, mask);
  ReadArchiveFile(dir + archive.name, report);
}

}  // namespace

void RestoreFile(const std::string& dir, const DirEntry& entry) {
  const std::string file = dir + entry.name;
  if (NewestBackupOf(file).empty()) return;
  std::string restored, reason;
  const int rc = RestoreNewestBackup(file, restored, reason);
  if (rc != 0) {
    WriteDiagnostic("can't restore " + file + ": " + reason + "; it is unchanged");
    RememberFailure(rc);
    ++selection.repairs.failed;
    return;
  }
  WriteFileText(file);
  WriteText(" restored from ");
  WriteFileText(restored);
  EndLine();
  ++selection.repairs.restored;
}

void ReportFile(const std::string& dir, const DirEntry& entry) {
  target.fullName = dir + entry.name;
  target.programName = target.fullName;
  compilerText.clear();
  ReportOpenedTarget(dir, entry, ShowOpenedTarget(ViewMode::Quiet, OpenTarget()), {}, entry.mtime);
}

}  // namespace veltron
