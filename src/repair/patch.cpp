#include "repair/patch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "exe/opening.h"
#include "exe/segments.h"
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

// What this run last wrote under each copy name; the replacement takes a
// copy only while it still holds exactly that.
std::map<std::string, FileImprint> writtenCopies;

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

void WritePatchedCopy(int32_t monitorAddress) {
  // Nothing to copy from: a failed load left no file open.
  if (!IsTargetOpen()) {
    WriteText(kCannotWrite);
    WriteDiagnostic("no file is open to copy; nothing was written");
    RememberFailure(6);
    return;
  }
  const std::string program = target.programName.empty() ? target.fullName : target.programName;
  // The attributes and permission bits as they are now, when they count.
  target.targetAttributes = 0;
  target.targetMode = 0644;
  GetFileAttributes(target.fullName, target.targetAttributes, &target.targetMode);
  const std::string copyName = target.targetDir + ResolveNameCase(target.targetDir, target.targetName + ".EX$");
  // Anything of that name counts, a link that leads nowhere too; the copy
  // replaces the name, never what a link points to.
  if (NameExists(copyName)) {
    WriteFileText(copyName);
    WriteText(" for patched .exe already exist, Overwrite (y/n)?");
    const uint8_t key = ReadCommandKey();
    if (IsQuit(key)) ExitProgram(0);
    if (!IsYes(key)) {
      WriteText("Break, no Patch");
      return;
    }
  }
  FileImprint imprint;
  const CopyFailure failure = StoreCopy(copyName, imprint);
  if (failure.code != 0) {
    WriteText(kCannotWrite);
    WriteDiagnostic("can't write " + copyName + ": " + failure.reason + "; nothing was written");
    RememberFailure(failure.code);
    return;
  }
  writtenCopies[copyName] = imprint;
  EndLine();
  WriteText("ok, patched File was stored as: ");
  WriteFileText(copyName);
  EndLine();
  if ((target.targetAttributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) != 0) {
    WriteText(" EXE is readonly, hidden or Sysfile");
    EndLine();
    WriteText(" please use attrib and copy .ex$ to .exe");
    EndLine();
    return;
  }
  for (;;) {
    WriteText("Now overwrite old .exe with .ex$ ? (q/y/n or m)onitor .ex$)");
    const uint8_t key = ReadCommandKey();
    if (IsQuit(key)) ExitProgram(0);
    EndLine();
    if (!IsYes(key) && key != 'M') return;
    CloseTarget();
    ReleaseTargetTables();
    if (IsYes(key)) {
      // The program that was analysed is replaced, under its own name, by
      // exactly what this run wrote into the copy.
      const auto written = writtenCopies.find(copyName);
      std::string reason = "no copy was written";
      const int rc = written != writtenCopies.end() ? ReplaceFileWith(written->second, program, reason) : kErrCopyChanged;
      if (rc != 0) {
        WriteText(kCannotWrite + program);
        EndLine();
        WriteDiagnostic("can't replace " + program + ": " + reason + "; " + program + " is unchanged");
        ExitProgram(rc);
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
    if (IsYes(key)) return;
    OpenMonitor('U', monitorAddress - 16);
  }
}

}  // namespace veltron
