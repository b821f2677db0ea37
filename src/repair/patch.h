// The patch list and the patched copy of the target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltron {

struct PatchRecord {
  int32_t patchAddress;  // -1 marks the end of the list
  std::vector<uint8_t> patchBytes;
};

// The records in the order they were added, the end record included.
struct PatchListTable {
  std::vector<PatchRecord> records;
};
extern PatchListTable PatchList;

inline constexpr int32_t kPatchCommand = -1;

// Address -1 with "START" empties the list, with "END" appends the end
// record; any other call appends a patch.
void AddPatch(int32_t address, const std::vector<uint8_t>& bytes);
void AddPatch(int32_t address, const char* command);

// How the copy is put in place: by the dialogue, which asks, or by a run
// that asks nothing (--repair), which replaces the program only when told.
struct CopyPolicy {
  bool dialogue = true;
  bool replace = false;     // without the dialogue: the program is replaced too
  bool keepBackup = true;   // a replaced program's bytes stay beside it
};

// What writing the copy did.
struct CopyOutcome {
  bool written = false;     // the copy was stored
  std::string copyName;
  bool replaced = false;    // the program was replaced by it
  std::string program;      // the program the copy is of
  std::string backupName;   // where the replaced program's bytes were kept; empty: nowhere
  std::string notReplaced;  // why the program could not be replaced (read-only...); empty: it could
  int failure = 0;          // the DOS code of a failed write or replacement; 0: none
  bool impossible = false;  // the repair could not be made ("=> Break")
};

// The exit code of a run that asked nothing and could not make a repair.
inline constexpr int kRepairImpossible = 3;

// Writes targetName.EX$ with the patches applied and, with the dialogue,
// asks whether to replace the program; monitorAddress is where the monitor
// starts on request.
CopyOutcome WritePatchedCopy(int32_t monitorAddress, const CopyPolicy& policy = {});

// From a pipe every repair that was answered Y takes one more key, the
// answer to "Now overwrite old .exe with .ex$ ?", also when that question
// does not come (the repair broke, nothing was patched, the copy failed, the
// program is read-only): the key is read here and left unused, so that the
// answers of the next file stay theirs. Esc and Q still end the run.
void SkipReplacementAnswer();

}  // namespace veltron
