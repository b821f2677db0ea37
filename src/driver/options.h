// The command line and the run's options.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/own_name.h"

namespace veltron {

struct RunOptions {
  std::vector<std::string> fileArguments;  // every file argument, in the order given
  bool monitorEach = false;
  bool selectNe = false;
  bool selectMz = false;
  bool selectPe = false;
  bool selectLe = false;
  bool invertSelection = false;
  bool dpmiOnly = false;
  bool debugMatches = false;
  bool bruteForce = false;
  uint16_t newDivisor = 255;
  bool quiet = false;
  bool subdirectories = false;
  bool paging = false;
  bool offerPatch = true;
  bool showDosHeader = false;
  std::string verboseList;
  bool checksumLine = false;
  bool neRelocDetails = false;
  bool neCallListing = false;
  bool noDialog = false;  // ask nothing and wait for no key
  bool archives = false;  // report the members of archives in the folders walked
  bool json = false;      // one JSON line per reported file, nothing else on standard output
  // --repair: every reported program gets the advised repair without a
  // question; --repair=replace also replaces it.
  enum class RepairMode { kAsk, kCopy, kReplace } repairMode = RepairMode::kAsk;
  bool keepBackup = true;      // --no-backup: a replaced program is not kept
  bool restoreBackups = false; // --restore-backup: puts each file's newest backup back
  // -j N, --jobs=N: how many files are analysed at once; 0: the default
  // (every allowed core when nothing can ask or wait, else one).
  unsigned jobs = 0;
};


// Help, Version and UnknownOption end the reading at their argument, as a
// bad BRUTE value does.
enum class ParseResult { Ok, BadDivisor, Help, Version, UnknownOption, BadValue };

// What the reading found to tell the user besides the options.
struct CommandLineNotes {
  std::string unknownOption;          // the long option that is not known
  std::string badValue;               // what is wrong with an option's value
  std::vector<std::string> warnings;  // one per option group with letters that set nothing
};

// Reads the arguments (without the program name) into options.
ParseResult ReadCommandLine(const std::vector<std::string>& arguments, RunOptions& options,
                            CommandLineNotes* notes = nullptr);

// The text of --help.
extern const std::string_view kUsageText;
// Fills the flags that follow from verboseList.
void DeriveVerboseFlags(RunOptions& options);

}  // namespace veltron
