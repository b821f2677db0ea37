// File selection: the directory walk and the per-file report.
#pragma once

#include <cstdint>
#include <string>

#include "support/files.h"

namespace veltron {

struct SelectionState {
  uint32_t fileCount = 0;
  std::string lastPath;
  std::string searchMask;
};
extern SelectionState selection;

void SelectFiles(const std::string& argument);
void NormalizeWildcards(std::string& text);
using VisitFile = void (*)(const std::string& dir, const DirEntry& entry);
void WalkDirectory(const std::string& dir, const std::string& mask, VisitFile visit);
void ReportFile(const std::string& dir, const DirEntry& entry);
std::string DateTimeText(const DirEntry& entry);

}  // namespace veltron
