// File selection: the directory walk and the per-file report.
#pragma once

#include <cstdint>
#include <string>

#include "support/files.h"

namespace veltron {

// What a run that repairs without asking (or restores backups) did.
struct RepairTally {
  uint32_t repaired = 0, replaced = 0, skipped = 0, failed = 0, restored = 0;
};

struct SelectionState {
  uint32_t fileCount = 0;
  RepairTally repairs;
  std::string lastPath;
  std::string searchMask;
  bool folderUnreadable = false;  // the current argument's walk met a folder it cannot list
};
extern SelectionState selection;

// How one file argument is searched: a path with a name mask, or exactly
// one existing file.
struct FileSelection {
  std::string pattern;
  bool singleFile = false;
};
// An existing folder means the executables in it; a last name without a dot
// gets ".EXE" when a file of that name with ".EXE" exists or when it names
// no existing regular file; empty (no file argument) is ".EXE".
FileSelection SelectionOfArgument(const std::string& argument);

enum class SelectOutcome { Found, NothingFound, FolderUnreadable };
// Reports the files of one file argument; writes the syntax line when it
// matches nothing and a diagnostic that says why (the mask searched, a
// name that is no regular file, a folder that cannot be read).
using VisitFile = void (*)(const std::string& dir, const DirEntry& entry);
// What a walk met beside the files it visited.
struct WalkSummary {
  bool archiveOpened = false;  // an archive the mask chose was read for its executables
};
// Visits the files of dir that match mask (with /S its subfolders' too).
// With --archives every file is looked into: an archive the mask chooses
// is read as one found in a folder (its own line only when its name is an
// executable's, then its members that match "*.exe"), and any other
// archive gives its members that match mask.
WalkSummary WalkDirectory(const std::string& dir, const std::string& mask, VisitFile visit);
void ReportFile(const std::string& dir, const DirEntry& entry);
// --restore-backup: the file's newest backup put back in its place, said in one line.
void RestoreFile(const std::string& dir, const DirEntry& entry);
SelectOutcome SelectFiles(const std::string& argument, VisitFile visit = ReportFile);
void NormalizeWildcards(std::string& text);
std::string DateTimeText(const DirEntry& entry);

}  // namespace veltron
