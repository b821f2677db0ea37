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

// Writes targetName.EX$ with the patches applied and runs the replacement
// dialogue; monitorAddress is where the monitor starts on request.
void WritePatchedCopy(int32_t monitorAddress);

}  // namespace veltron
