#include "driver/options.h"

#include "repair/signatures.h"
#include "support/files.h"
#include "support/format.h"

namespace veltron {


const std::string_view kUsageText =
    R"(Usage: veltron [options] [file ...]
Reports DOS and Windows executables and repairs the Borland Pascal 7 CRT
Delay calibration that stops programs with "Runtime error 200".

Options begin with / or -; letter case does not matter.
  /MON         open the file monitor for every file
  /NE          report NE programs (/NE, /MZ, /PE, /LE may be combined)
  /MZ          report plain DOS programs
  /PE          report PE programs
  /LE          report LE programs
  /NOT         invert the selection
  /DPMI        leave out NE programs that are not built for the DPMI extender
  /DEB         show the bytes compared by every signature search
  /RESTORE     accepted, changes nothing
  /BRUTE[=n]   set every delay divisor found to n (55 to 65535, default 255, $ for hex)
  /V:S         checksum line for every file
  /V:N         NE programs: how the entry's far calls are resolved
  /V:N2        NE programs: also every far call of the entry chain
  /Q           quiet: no title lines and no clock measurement
  /S           also search all subfolders
  /P           pause every 20 lines on a terminal
  /X           report only: never offer the repair
  /H           show the DOS header of every file
  /?, -?, --help  show this text
  --version    show the name, version and credit line
  --no-dialog  ask nothing and wait for no key: as /X, no monitor, no pauses
  --archives   also report the programs inside archives (ZIP, LHA, 7z, RAR,
               CAB, TAR, ISO, ...) in the folders walked and named; never
               repaired
  --json       one JSON object per reported file on standard output (JSON
               Lines) and nothing else; as --no-dialog and /Q; /BRUTE only
               counts, it writes no copy
  --repair     give every reported program the repair the dialogue would
               advise, writing NAME.EX$ without a question (as --no-dialog);
               one summary line on standard error
  --repair=replace  the same, and replace each program by its copy
  --no-backup  a replaced program is not kept (otherwise as NAME.EXE.orig)
  --restore-backup  put each file's newest backup (NAME.EXE.orig, .orig.1, ...)
               back in its place
  -j N, --jobs=N  analyse N files at once (1 to 256); the output stays in the
               order of -j 1. Default: every allowed core when nothing can
               ask or wait (/X, --no-dialog, --json, --repair, output not a
               terminal), else 1
The words MON NE MZ PE LE NOT DPMI DEB RESTORE match whole; any other option
sets each of the letters Q S P X H it holds (/SP is /S and /P). After /V one
separator character is skipped (/V:S, /V=S; /VS sets nothing).

Files: a name or a mask with * and ?, with or without a folder. A last name
without a dot gets .EXE (GAME is GAME.EXE) unless it names an existing file
and no NAME.EXE lies beside it; an extension .* means .exe; a folder means
its executables (with /S its subtree). Every file argument is reported in
turn; without one the mask is .EXE. An argument beginning with / is an
option unless it holds a further / or names an existing file or folder; one
beginning with - is always an option; -- ends the options.

Questions are answered with single keys, from the terminal or from piped
standard input (printf 'y' | veltron GAME). When standard output is not a
terminal but standard input is, no question could be seen: veltron then
behaves as with --no-dialog.

Exit status:
  0    every file argument matched a file; also after Esc (or Q in a dialogue)
  1    invalid /BRUTE= value
  2    a file argument matched nothing, a command-line error, a folder that
       cannot be read, a path that cannot be completed, or --restore-backup
       found no backup
  3    --repair: a repair could not be made ("=> Break")
  4    "zu viele Relokationen"
  5    "Not initialized for I/O", "wrong FPU Relocation"
  23   the .EX$ copy or the program changed before the replacement (left unchanged)
  130  ended by Ctrl+C or SIGINT (the terminal is given back first)
  other  the system's error code when writing a copy or a replacement fails,
       or when standard output cannot be written (39 disk full or too large)

See veltron(1).
)";

namespace {

struct Keyword {
  const char* word;
  bool RunOptions::*flag;
};

// Options that match only as whole words, tried in this order.
constexpr Keyword kKeywords[] = {
    {"MON", &RunOptions::monitorEach}, {"NE", &RunOptions::selectNe},
    {"MZ", &RunOptions::selectMz},     {"PE", &RunOptions::selectPe},
    {"LE", &RunOptions::selectLe},     {"NOT", &RunOptions::invertSelection},
    {"DPMI", &RunOptions::dpmiOnly},   {"DEB", &RunOptions::debugMatches},
};

// An argument that begins with "/" is a host path when it holds a further
// "/" or names something that exists; otherwise it is an option.
bool IsHostPath(const std::string& argument) {
  if (argument == "/") return false;  // "/" alone is an empty option
  return argument.find('/', 1) != std::string::npos || PathExists(argument);
}

// Sets the flags of the option letters in rest; answers the characters of
// the group as typed that set nothing.
std::string ApplyLetters(RunOptions& o, const std::string& rest, std::string_view typed) {
  std::string unused;
  for (size_t i = 0; i < rest.size(); ++i) {
    switch (rest[i]) {
      case 'Q': o.quiet = true; break;
      case 'S': o.subdirectories = true; break;
      case 'P': o.paging = true; break;
      case 'X': o.offerPatch = false; break;
      case 'H': o.showDosHeader = true; break;
      default: unused.push_back(i < typed.size() ? typed[i] : rest[i]); break;
    }
  }
  return unused;
}

// One option without its leading "-" or "/", upper-cased; typed is the same
// part as the user wrote it. unused receives the letters that set nothing.
ParseResult ApplyOption(RunOptions& o, const std::string& rest, std::string_view typed, std::string& unused) {
  if (rest == "?") return ParseResult::Help;
  for (const Keyword& keyword : kKeywords) {
    if (rest == keyword.word) {
      o.*keyword.flag = true;
      return ParseResult::Ok;
    }
  }
  if (rest == "RESTORE") return ParseResult::Ok;
  if (rest.compare(0, 5, "BRUTE") == 0 && rest.size() >= 5) {
    o.bruteForce = true;
    if (rest.size() >= 6 && rest[5] == '=') {
      uint16_t value = 0;
      if (!ParseDivisorValue(rest.substr(6, 6), value) || value < kMinimumDivisor) return ParseResult::BadDivisor;
      o.newDivisor = value;
    }
    return ParseResult::Ok;
  }
  if (!rest.empty() && rest[0] == 'V') {
    o.verboseList = rest.size() > 2 ? rest.substr(2, 10) : std::string();
    return ParseResult::Ok;
  }
  unused = ApplyLetters(o, rest, typed);
  return ParseResult::Ok;
}

struct LongOption {
  std::string_view name;
  ParseResult result;   // Ok: a setting, read on
  bool RunOptions::*flag;
};

constexpr LongOption kLongOptions[] = {
    {"--help", ParseResult::Help, nullptr},
    {"--version", ParseResult::Version, nullptr},
    {"--no-dialog", ParseResult::Ok, &RunOptions::noDialog},
    {"--archives", ParseResult::Ok, &RunOptions::archives},
    {"--json", ParseResult::Ok, &RunOptions::json},
    {"--restore-backup", ParseResult::Ok, &RunOptions::restoreBackups},
};

// --repair and its values.
struct RepairModeOption {
  std::string_view text;
  RunOptions::RepairMode mode;
};
constexpr RepairModeOption kRepairModes[] = {
    {"--repair", RunOptions::RepairMode::kCopy},
    {"--repair=copy", RunOptions::RepairMode::kCopy},
    {"--repair=replace", RunOptions::RepairMode::kReplace},
};

ParseResult ApplyLongOption(RunOptions& o, const std::string& argument, CommandLineNotes* notes) {
  for (const RepairModeOption& option : kRepairModes) {
    if (argument != option.text) continue;
    o.repairMode = option.mode;
    return ParseResult::Ok;
  }
  if (argument == "--no-backup") {
    o.keepBackup = false;
    return ParseResult::Ok;
  }
  for (const LongOption& option : kLongOptions) {
    if (argument != option.name) continue;
    if (option.flag != nullptr) o.*option.flag = true;
    return option.result;
  }
  if (notes != nullptr) notes->unknownOption = argument;
  return ParseResult::UnknownOption;
}

constexpr unsigned kMaxJobs = 256;

bool ParseJobs(std::string_view text, unsigned& jobs) {
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > kMaxJobs) return false;
  jobs = value;
  return true;
}

std::string UnusedLettersWarning(const std::string& argument, const std::string& unused) {
  return argument + ": '" + unused + "' sets nothing; the option letters are Q, S, P, X and H";
}

}  // namespace

ParseResult ReadCommandLine(const std::vector<std::string>& arguments, RunOptions& o, CommandLineNotes* notes) {
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty()) continue;
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    const bool option = !optionsEnded && (argument[0] == '-' || (argument[0] == '/' && !IsHostPath(argument)));
    if (!option) {
      // The file argument keeps its case: directories are found on a
      // case-sensitive file system, the name mask matches either case.
      o.fileArguments.push_back(argument);
      continue;
    }
    // The number of files analysed at once: -j N, -jN, --jobs=N, --jobs N.
    std::string_view jobs;
    bool jobsOption = true;
    if (argument.compare(0, 7, "--jobs=") == 0) {
      jobs = std::string_view(argument).substr(7);
    } else if (argument == "--jobs" || argument == "-j") {
      if (i + 1 >= arguments.size()) {
        if (notes != nullptr) notes->badValue = argument + " needs a number";
        return ParseResult::BadValue;
      }
      jobs = arguments[++i];
    } else if (argument.compare(0, 2, "-j") == 0) {
      jobs = std::string_view(argument).substr(2);
    } else {
      jobsOption = false;
    }
    if (jobsOption) {
      if (!ParseJobs(jobs, o.jobs)) {
        if (notes != nullptr) notes->badValue = "invalid number of jobs '" + std::string(jobs) + "'";
        return ParseResult::BadValue;
      }
      continue;
    }
    // "--" and a name: a long option, never a group of letters.
    if (argument.size() > 2 && argument.compare(0, 2, "--") == 0) {
      const ParseResult result = ApplyLongOption(o, argument, notes);
      if (result != ParseResult::Ok) return result;
      continue;
    }
    const std::string typed = argument.substr(0, 80);
    const std::string a = UpperCase(typed);
    std::string unused;
    const ParseResult result = ApplyOption(o, a.substr(1), std::string_view(typed).substr(1), unused);
    if (result != ParseResult::Ok) return result;
    if (!unused.empty() && notes != nullptr) notes->warnings.push_back(UnusedLettersWarning(argument, unused));
  }
  return ParseResult::Ok;
}

void DeriveVerboseFlags(RunOptions& o) {
  const std::string& v = o.verboseList;
  o.checksumLine = v.find('S') != std::string::npos;
  o.neRelocDetails = v.find('N') != std::string::npos;
  o.neCallListing = v.find("N2") != std::string::npos;
}

}  // namespace veltron
