#include "driver/select.h"

#include <utility>

#include "target/archive.h"
#include "driver/file_work.h"
#include "driver/json_file.h"
#include "driver/report.h"
#include "console/console.h"
#include "console/diagnostic.h"
#include "support/format.h"
#include "support/newfile.h"

namespace veltron {

namespace {

// The absolute path of an argument; a path that cannot be made ends the run.
std::string ExpandPath(std::string_view path) {
  std::string full, problem;
  if (!veltron::ExpandPath(path, full, problem)) {
    WriteDiagnostic(problem);
    ExitProgram(kExitCannotReadFolder);
  }
  return full;
}

// The mask of a folder's executables; it also chooses the members of an
// archive that the file argument itself names.
constexpr char kFolderMask[] = "*.exe";

std::string TwoDigits(int value) {
  std::string text = DecimalText(value % 100);
  return text.size() < 2 ? "0" + text : text;
}

// While text holds pair, deletes the character at index `which` of its first occurrence.
void DeleteWhileFound(std::string& text, const char* pair, size_t which) {
  for (size_t at = text.find(pair); at != std::string::npos; at = text.find(pair)) text.erase(at + which, 1);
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
std::string NothingFoundText(const std::string& argument, const FileSelection& chosen, const WalkSummary& walk,
                             const std::string& searchMask) {
  if (argument.empty()) return "no file argument given; try 'veltron --help'";
  for (const std::string& name : {argument, chosen.pattern}) {
    if (name.find_first_of("*?") == std::string::npos && IsSpecialFile(name)) {
      return "'" + argument + "': not a regular file";
    }
  }
  const size_t slash = chosen.pattern.rfind('/');
  std::string searched = chosen.pattern.substr(0, slash == std::string::npos ? 0 : slash + 1) + searchMask;
  if (walk.archiveOpened) searched += std::string("/") + kFolderMask;
  return "'" + argument + "': no file matches " + searched;
}

}  // namespace

bool FileWalk::ReportChosenFile(const std::string& dir, const DirEntry& entry,
                                const std::shared_ptr<const OpenFolder>& folder, bool& visited) {
  // A file the argument chose: its report line, and with --archives its
  // executables when it is an archive, as for an archive found in a folder
  // (an archive whose name is not an executable's gets no line of its own).
  // Answers whether it was read as an archive; visited tells whether it got
  // its line.
  visited = true;
  if (!run_.options.archives) {
    Visit(dir, entry, folder);
    return false;
  }
  const bool archive = IsArchiveFile(dir + entry.name);
  visited = !archive || MatchMask(kFolderMask, entry.name);
  if (visited) Visit(dir, entry, folder);
  if (archive) ReportArchiveMembers(dir, entry, kFolderMask);
  return archive;
}

SelectOutcome FileWalk::SelectFiles(const std::string& argument) {
  SelectionState& selection = run_.selection;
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
      walk.archiveOpened = ReportChosenFile(dir, entry, nullptr, visited);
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
    walk = WalkDirectory(dir, selection.searchMask);
  }
  // What the argument's files say comes before what is said of the argument.
  pipeline_.Drain();
  if (selection.fileCount != before) {
    return selection.folderUnreadable ? SelectOutcome::FolderUnreadable : SelectOutcome::Found;
  }
  WriteText("sorry, file not found, syntax: VELTRON exename [/s] [/p] ");
  EndLine();
  if (selection.folderUnreadable) return SelectOutcome::FolderUnreadable;
  WriteDiagnostic(NothingFoundText(argument, chosen, walk, selection.searchMask));
  return SelectOutcome::NothingFound;
}

WalkSummary FileWalk::WalkDirectory(const std::string& dir, const std::string& mask) {
  // One listing gives the files and the subfolders; with archives every
  // file is looked into, whatever its name, and the mask chooses the files
  // and the members reported.
  const RunOptions& o = run_.options;
  WalkSummary summary;
  FolderListing listing = ListFolder(dir, o.archives ? "*.*" : mask, o.subdirectories);
  if (listing.error != 0) {
    WriteDiagnostic("cannot read folder '" + dir + "': " + SystemErrorText(listing.error));
    run_.selection.folderUnreadable = true;
    return summary;
  }
  for (const DirEntry& entry : listing.files) {
    if (MatchMask(mask, entry.name)) {
      bool visited = false;
      if (ReportChosenFile(dir, entry, listing.folder, visited)) summary.archiveOpened = true;
      if (visited) ++run_.selection.fileCount;
    } else if (o.archives) {
      ReportArchiveMembers(dir, entry, mask);
    }
  }
  // The folder stays open only for the files of it still in flight.
  listing.folder.reset();
  for (const DirEntry& entry : listing.folders) {
    if (!entry.name.empty() && entry.name[0] != '.' && WalkDirectory(dir + entry.name + "/", mask).archiveOpened) {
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

// Each member the mask chooses as a report of its own, read from memory,
// and the archive's faults as error lines, all under the Path: line of the
// archive's folder. Names are written as text from a file and never used
// as paths. While the members of an archive are reported the run only
// reports: no repair is offered, /BRUTE patches nothing, and the monitor
// opens neither for /MON, nor for an M at a page prompt, nor from the
// opening itself.
class MemberReport : public ArchiveVisitor {
 public:
  MemberReport(RunContext& run, ReportPipeline& pipeline, const std::string& dir, const DirEntry& archive,
               const std::string& mask)
      : run_(run), pipeline_(pipeline), dir_(dir), archive_(archive), mask_(mask) {}

  void Member(const ArchiveMember& member) override {
    if (!MatchMask(mask_, MemberFileName(member.name))) return;
    auto work = std::make_unique<FileWork>();
    work->dir = dir_;
    work->entry = archive_;
    work->entry.name = ShownPath(member.chain, member.name);
    work->entry.size = member.bytes.size();
    if (member.mtime) PackDateTime(static_cast<time_t>(*member.mtime), work->entry.dosDate, work->entry.dosTime);
    work->mtime = member.mtime;
    work->archiveChain = ChainOf(member.chain, member.name);
    work->fullName = dir_ + work->entry.name;
    work->member = true;
    work->memberBytes.assign(member.bytes.begin(), member.bytes.end());
    pipeline_.Submit(std::move(work));
    ++run_.selection.fileCount;
  }

  void Fault(const ArchiveFault& fault) override {
    const bool chosen = !fault.name.empty() && MatchMask(mask_, MemberFileName(fault.name));
    if (ConcernsMemberAlone(fault) && !chosen) return;
    auto work = std::make_unique<FileWork>();
    work->dir = dir_;
    work->entry.name = ShownPath(fault.chain, fault.name);
    work->archiveChain = ChainOf(fault.chain, fault.name);
    work->member = true;
    work->faultText = std::string(ArchiveProblemText(fault.problem));
    pipeline_.Submit(std::move(work));
    if (chosen) ++run_.selection.fileCount;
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

  RunContext& run_;
  ReportPipeline& pipeline_;
  const std::string& dir_;
  const DirEntry& archive_;
  const std::string& mask_;
};

}  // namespace

void FileWalk::ReportArchiveMembers(const std::string& dir, const DirEntry& archive, const std::string& mask) {
  // An M at a page prompt within the members' lines asks for nothing.
  const bool monitorAsked = run_.monitor.monitorAsked;
  MemberReport report(run_, pipeline_, dir, archive, mask);
  ReadArchiveFile(dir + archive.name, report);
  pipeline_.Drain();
  run_.monitor.monitorAsked = monitorAsked;
}

void FileWalk::RestoreFile(const std::string& dir, const DirEntry& entry) {
  // What the files before it say comes first.
  pipeline_.Drain();
  const std::string file = dir + entry.name;
  const std::string restored = NewestBackupOf(file);
  if (restored.empty()) return;
  std::string reason;
  const int rc = RestoreBackup(file, restored, reason);
  if (rc != 0) {
    WriteDiagnostic("can't restore " + file + ": " + reason + "; it is unchanged");
    RememberFailure(rc);
    ++run_.selection.repairs.failed;
    return;
  }
  WriteFileText(file);
  WriteText(" restored from ");
  WriteFileText(restored);
  EndLine();
  ++run_.selection.repairs.restored;
}

void FileWalk::Visit(const std::string& dir, const DirEntry& entry, const std::shared_ptr<const OpenFolder>& folder) {
  if (run_.options.restoreBackups) {
    RestoreFile(dir, entry);
    return;
  }
  auto work = std::make_unique<FileWork>();
  work->dir = dir;
  work->entry = entry;
  work->mtime = entry.mtime;
  work->fullName = dir + entry.name;
  work->folder = folder;
  pipeline_.Submit(std::move(work));
}

}  // namespace veltron
