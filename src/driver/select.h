// File selection: the directory walk and the per-file report.
#pragma once

#include <cstdint>
#include <string>

#include "driver/pipeline.h"
#include "driver/run.h"
#include "support/files.h"

namespace veltron {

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

// What a walk met beside the files it visited.
struct WalkSummary {
  bool archiveOpened = false;  // an archive the mask chose was read for its executables
};

// One walk of the run: every file found is handed to the pipeline for its
// report (or, with --restore-backup, gets its newest backup back), in the
// order found.
class FileWalk {
 public:
  FileWalk(RunContext& run, ReportPipeline& pipeline) : run_(run), pipeline_(pipeline) {}

  // Reports the files of one file argument; writes the syntax line when it
  // matches nothing and a diagnostic that says why (the mask searched, a
  // name that is no regular file, a folder that cannot be read).
  SelectOutcome SelectFiles(const std::string& argument);
  // Visits the files of dir that match mask (with /S its subfolders' too).
  // With --archives every file is looked into: an archive the mask chooses
  // is read as one found in a folder (its own line only when its name is an
  // executable's, then its members that match "*.exe"), and any other
  // archive gives its members that match mask.
  WalkSummary WalkDirectory(const std::string& dir, const std::string& mask);

 private:
  void Visit(const std::string& dir, const DirEntry& entry, const std::shared_ptr<const OpenFolder>& folder);
  bool ReportChosenFile(const std::string& dir, const DirEntry& entry, const std::shared_ptr<const OpenFolder>& folder,
                        bool& visited);
  void ReportArchiveMembers(const std::string& dir, const DirEntry& archive, const std::string& mask);
  // --restore-backup: the file's newest backup put back in its place, said in one line.
  void RestoreFile(const std::string& dir, const DirEntry& entry);

  RunContext& run_;
  ReportPipeline& pipeline_;
};

void NormalizeWildcards(std::string& text);
std::string DateTimeText(const DirEntry& entry);

}  // namespace veltron
