#include "repair/patch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "driver/open.h"
#include "driver/target.h"
#include "exe/segments.h"
#include "monitor/monitor.h"
#include "support/console.h"
#include "support/files.h"

namespace veltron {

PatchListTable PatchList;

namespace {

constexpr size_t kCopyBufferSize = 128;
constexpr size_t kWholeFileBlock = 2048;

bool IsYes(uint8_t key) { return key == 'Y' || key == 'J'; }
bool IsQuit(uint8_t key) { return key == 27 || key == 'Q'; }

// The byte that the patches put at position p, if any. Later patches win
// where two overlap.
bool PatchedByte(int64_t p, uint8_t& b) {
  bool patched = false;
  for (const PatchRecord& record : PatchList.records) {
    if (record.patchAddress < 0) continue;
    const int64_t start = record.patchAddress;
    if (p >= start && p < start + static_cast<int64_t>(record.patchBytes.size())) {
      b = record.patchBytes[static_cast<size_t>(p - start)];
      patched = true;
    }
  }
  return patched;
}

// Writes the target's bytes with the patches applied; 0 or the system's code.
int WriteCopyBytes(int handle) {
  uint8_t buffer[kCopyBufferSize];
  size_t filled = 0;
  SeekCopy(0);
  for (int64_t p = 0; p < target.fileSize; ++p) {
    uint8_t b = NextCopyByte();
    PatchedByte(p, b);
    buffer[filled++] = b;
    if (filled == kCopyBufferSize || p == target.fileSize - 1) {
      size_t written = 0;
      const int rc = WriteBlock(handle, buffer, filled, written);
      if (rc != 0) return rc;
      filled = 0;
    }
  }
  return 0;
}

// Creates the copy; on any failure the partial file is removed.
bool StoreCopy(const std::string& copyName) {
  int handle = -1;
  // The copy keeps the target's permission bits, writable by its owner.
  if (CreateFile(copyName, handle, (target.targetMode & 0777) | S_IWUSR) != 0) return false;
  const int rc = WriteCopyBytes(handle);
  const int closed = CloseFile(handle);
  if (rc != 0 || closed != 0) {
    RemoveFile(copyName);
    return false;
  }
  return true;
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

int CopyWholeFile(const std::string& src, const std::string& dst) {
  int in = -1;
  int rc = OpenFileRead(src, in);
  if (rc != 0) return rc;
  // The new contents go to a temporary file beside dst and replace it whole.
  std::string dir, name, ext;
  SplitPath(dst, dir, name, ext);
  std::string temp = dir + ".veltron-XXXXXX";
  const int out = mkstemp(temp.data());
  if (out < 0) {
    rc = DosErrorFromErrno(errno);
    CloseFile(in);
    return rc;
  }
  uint8_t attributes = 0;
  mode_t mode = 0;
  if (GetFileAttributes(dst, attributes, &mode) != 0 && GetFileAttributes(src, attributes, &mode) != 0) mode = 0644;
  fchmod(out, mode);
  uint8_t block[kWholeFileBlock];
  for (;;) {
    size_t got = 0;
    rc = ReadBlock(in, block, sizeof block, got);
    if (rc != 0 || got == 0) break;
    size_t written = 0;
    rc = WriteBlock(out, block, got, written);
    if (rc != 0) break;
  }
  CloseFile(in);
  const int closed = CloseFile(out);
  if (rc == 0) rc = closed;
  if (rc == 0) rc = RenameFile(temp, dst);
  if (rc != 0) RemoveFile(temp);
  return rc;
}

void WritePatchedCopy(int32_t monitorAddress) {
  const std::string copyName = target.targetDir + ResolveNameCase(target.targetDir, target.targetName + ".EX$");
  if (PathExists(copyName)) {
    WriteText(copyName + " for patched .exe already exist, Overwrite (y/n)?");
    const uint8_t key = ReadCommandKey();
    if (IsQuit(key)) ExitProgram(0);
    if (!IsYes(key)) {
      WriteText("Break, no Patch");
      return;
    }
  }
  if (!StoreCopy(copyName)) {
    WriteText("Sorry, can't Write ");
    return;
  }
  EndLine();
  WriteText("ok, patched File was stored as: " + copyName);
  EndLine();
  if ((target.targetAttributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) != 0) {
    WriteText(" EXE is readonly, hidden or Sysfile");
    EndLine();
    WriteText(" please use attrib and copy .ex$ to .exe");
    EndLine();
    return;
  }
  const std::string exeName = target.targetDir + ResolveNameCase(target.targetDir, target.targetName + ".exe");
  for (;;) {
    WriteText("Now overwrite old .exe with .ex$ ? (q/y/n or m)onitor .ex$)");
    const uint8_t key = ReadCommandKey();
    if (IsQuit(key)) ExitProgram(0);
    EndLine();
    if (!IsYes(key) && key != 'M') return;
    CloseTarget();
    ReleaseTargetTables();
    if (IsYes(key)) {
      const int rc = CopyWholeFile(copyName, exeName);
      if (rc != 0) ExitProgram(rc);
    } else {
      target.fullName = copyName;
    }
    if (OpenTarget(ViewMode::Reload) != 0) {
      WriteText("error reading file: " + target.fullName);
    } else {
      BuildSegmentList();
    }
    if (IsYes(key)) return;
    FileMonitor('U', monitorAddress - 16);
  }
}

}  // namespace veltron
