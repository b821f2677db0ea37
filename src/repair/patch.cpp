#include "repair/patch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "exe/opening.h"
#include "exe/segments.h"
#include "exe/unpack_target.h"
#include "support/console.h"
#include "support/diagnostic.h"
#include "support/files.h"
#include "support/monitor_hook.h"
#include "support/newfile.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

PatchListTable PatchList;

namespace {

constexpr size_t kCopyBlock = 64 * 1024;

constexpr const char* kCannotWrite = "Sorry, can't Write ";

bool IsYes(uint8_t key) { return key == 'Y' || key == 'J'; }
bool IsQuit(uint8_t key) { return key == 27 || key == 'Q'; }

// What this run last wrote under each copy name, and the program it was
// made from; the replacement takes a copy only while it still holds exactly
// that, and replaces a program only while it is still that program.
struct CopyRecord {
  FileImprint copy;
  FileImprint program;  // size 0: not known
};
std::map<std::string, CopyRecord> writtenCopies;

// The program file as the copy is made from it: the open target's file, or
// the packed file of an unpacked program. A copy of this run's that is
// patched again (in the monitor) is of the program its first copy was of.
FileImprint ImprintOfProgram(const std::string& program) {
  FileImprint imprint;
  if (target.fullName != program) {
    const auto earlier = writtenCopies.find(target.fullName);
    if (earlier != writtenCopies.end()) imprint = earlier->second.program;
    return imprint;
  }
  const int fd = ProgramFileDescriptor();
  if (fd < 0 || ImprintOfOpenFile(fd, imprint) != 0) return FileImprint{};
  imprint.path = program;
  return imprint;
}

// Puts the patch bytes that fall into block (which starts at file offset
// start) in place. Later patches win where two overlap.
void ApplyPatches(int64_t start, uint8_t* block, size_t count) {
  const int64_t end = start + static_cast<int64_t>(count);
  for (const PatchRecord& record : PatchList.records) {
    if (record.patchAddress < 0) continue;
    const int64_t from = std::max<int64_t>(record.patchAddress, start);
    const int64_t to = std::min<int64_t>(record.patchAddress + static_cast<int64_t>(record.patchBytes.size()), end);
    for (int64_t p = from; p < to; ++p) {
      block[p - start] = record.patchBytes[static_cast<size_t>(p - record.patchAddress)];
    }
  }
}

struct CopyFailure {
  int code = 0;
  std::string reason;
};

// Writes the copy of the open target with the patches applied, as a new
// file that takes copyName only once it is complete. The source is the
// target's bytes, a file's or an image's held in memory (the unpacked
// program of a packed file, whose copy is that program repaired).
CopyFailure StoreCopy(const std::string& copyName, FileImprint& imprint) {
  CopyFailure failure;
  NewFile copy;
  // The copy keeps the target's permission bits, writable by its owner.
  failure.code = copy.Create(copyName, (target.targetMode & 0777) | S_IWUSR);
  if (failure.code != 0) {
    failure.reason = SystemErrorText(copy.FailureErrno());
    return failure;
  }
  static uint8_t block[kCopyBlock];
  for (int64_t at = 0; at < target.fileSize;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kCopyBlock, target.fileSize - at));
    size_t got = 0;
    failure.code = ReadTargetSpan(at, block, want, got);
    if (failure.code == 0 && got != want) failure.code = 30;  // the program got shorter while read: read fault
    if (failure.code != 0) {
      failure.reason = target.fullName + " could not be read to the end";
      return failure;
    }
    ApplyPatches(at, block, got);
    failure.code = copy.Append(block, got);
    if (failure.code != 0) {
      failure.reason = SystemErrorText(copy.FailureErrno());
      return failure;
    }
    at += static_cast<int64_t>(got);
  }
  // An unpacked program's copy carries what lay behind the packed image.
  const PackedFileTail tail = TailOfPackedFile();
  for (int64_t at = 0; at < tail.size;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kCopyBlock, tail.size - at));
    size_t got = 0;
    failure.code = ReadAsideSpan(tail.start + at, block, want, got);
    if (failure.code == 0 && got != want) failure.code = 30;
    if (failure.code != 0) {
      failure.reason = target.fullName + " could not be read to the end";
      return failure;
    }
    failure.code = copy.Append(block, got);
    if (failure.code != 0) {
      failure.reason = SystemErrorText(copy.FailureErrno());
      return failure;
    }
    at += static_cast<int64_t>(got);
  }
  failure.code = copy.Commit(&imprint);
  if (failure.code != 0) failure.reason = SystemErrorText(copy.FailureErrno());
  return failure;
}

}  // namespace

void AddPatch(int32_t address, const std::vector<uint8_t>& bytes) {
  PatchList.records.push_back(PatchRecord{address, bytes});
}

void AddPatch(int32_t address, const char* command) {
  if (address == kPatchCommand && std::strcmp(command, "START") == 0) {
    PatchList.records.clear();
  } else if (address == kPatchCommand && std::strcmp(command, "END") == 0) {
    PatchList.records.push_back(PatchRecord{kPatchCommand, {}});
  } else {
    const size_t n = std::strlen(command);
    AddPatch(address, std::vector<uint8_t>(command, command + n));
  }
}

void SkipReplacementAnswer() {
  if (InputIsTerminal() || InputEnded()) return;
  const uint8_t key = ReadCommandKey();
  // Input that runs out here has nothing left to keep apart.
  if (!InputEnded() && IsQuit(key)) ExitProgram(0);
}

CopyOutcome WritePatchedCopy(int32_t monitorAddress, const CopyPolicy& policy) {
  CopyOutcome outcome;
  // With the dialogue the replacement question comes, or its answer from a
  // pipe is skipped, whatever way this ends.
  struct SkipUnlessAsked {
    bool dialogue;
    bool asked = false;
    ~SkipUnlessAsked() {
      if (dialogue && !asked) SkipReplacementAnswer();
    }
  } replacementAnswer{policy.dialogue};
  // Nothing to copy from: a failed load left no file open.
  if (!IsTargetOpen()) {
    WriteText(kCannotWrite);
    WriteDiagnostic("no file is open to copy; nothing was written");
    RememberFailure(6);
    outcome.failure = 6;
    return outcome;
  }
  const std::string program = target.programName.empty() ? target.fullName : target.programName;
  outcome.program = program;
  // The attributes and permission bits as they are now, when they count.
  target.targetAttributes = 0;
  target.targetMode = 0644;
  GetFileAttributes(target.fullName, target.targetAttributes, &target.targetMode);
  const std::string copyName = target.targetDir + ResolveNameCase(target.targetDir, target.targetName + ".EX$");
  outcome.copyName = copyName;
  // Anything of that name counts, a link that leads nowhere too; the copy
  // replaces the name, never what a link points to. A read-only file of
  // that name is not replaced, as cp would not; a pipe's answers already
  // said Y to the repair, so from a pipe the question takes no key.
  if (NameExists(copyName)) {
    if (IsReadOnlyFile(copyName)) {
      WriteText(kCannotWrite);
      WriteDiagnostic("can't write " + copyName + ": it exists and is read-only; nothing was written");
      RememberFailure(5);
      outcome.failure = 5;
      return outcome;
    }
    if (policy.dialogue) {
      WriteFileText(copyName);
      WriteText(" for patched .exe already exist, Overwrite (y/n)?");
      if (InputIsTerminal()) {
        const uint8_t key = ReadCommandKey();
        if (IsQuit(key)) ExitProgram(0);
        if (!IsYes(key)) {
          WriteText("Break, no Patch");
          return outcome;
        }
      }
    }
  }
  CopyRecord record;
  record.program = ImprintOfProgram(program);
  const CopyFailure failure = StoreCopy(copyName, record.copy);
  if (failure.code != 0) {
    WriteText(kCannotWrite);
    WriteDiagnostic("can't write " + copyName + ": " + failure.reason + "; nothing was written");
    RememberFailure(failure.code);
    outcome.failure = failure.code;
    return outcome;
  }
  writtenCopies[copyName] = record;
  outcome.written = true;
  EndLine();
  WriteText("ok, patched File was stored as: ");
  WriteFileText(copyName);
  EndLine();
  if ((target.targetAttributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) != 0) {
    WriteText(" EXE is readonly, hidden or Sysfile");
    EndLine();
    WriteText(" please use attrib and copy .ex$ to .exe");
    EndLine();
    outcome.notReplaced = "read-only, hidden or system file";
    return outcome;
  }
  if (!policy.dialogue && !policy.replace) return outcome;
  for (;;) {
    uint8_t key = 'Y';
    if (policy.dialogue) {
      WriteText("Now overwrite old .exe with .ex$ ? (q/y/n or m)onitor .ex$)");
      replacementAnswer.asked = true;
      key = ReadCommandKey();
      if (IsQuit(key)) ExitProgram(0);
      EndLine();
    }
    if (!IsYes(key) && key != 'M') return outcome;
    CloseTarget();
    ReleaseTargetTables();
    if (IsYes(key)) {
      // The program that was analysed is replaced, under its own name, by
      // exactly what this run wrote into the copy, while it is still the
      // program the copy was made from.
      const auto written = writtenCopies.find(copyName);
      std::string reason = "no copy was written";
      int rc = kErrCopyChanged;
      if (written != writtenCopies.end()) {
        ReplaceChecks checks;
        checks.original = written->second.program.size > 0 ? &written->second.program : nullptr;
        checks.keepBackup = policy.keepBackup;
        rc = ReplaceFileWith(written->second.copy, program, reason, checks, &outcome.backupName);
      }
      if (rc != 0) {
        WriteText(kCannotWrite + program);
        EndLine();
        WriteDiagnostic("can't replace " + program + ": " + reason + "; " + program + " is unchanged");
        RememberFailure(rc);
        outcome.failure = rc;
        if (policy.dialogue) ExitProgram(rc);
        outcome.notReplaced = reason;
        // The report goes on with the program as it is.
        ShowOpenedTarget(ViewMode::Quiet, OpenTarget());
        return outcome;
      }
      outcome.replaced = true;
      if (!outcome.backupName.empty()) {
        WriteText("ok, old .exe was stored as: ");
        WriteFileText(outcome.backupName);
        EndLine();
      }
    } else {
      target.fullName = copyName;
    }
    if (ShowOpenedTarget(ViewMode::Reload, OpenTarget()) != 0) {
      WriteText("error reading file: ");
      WriteFileText(target.fullName);
    } else {
      BuildSegmentList();
    }
    if (IsYes(key)) return outcome;
    OpenMonitor('U', monitorAddress - 16);
  }
}

}  // namespace veltron
