#include "driver/options.h"

#include "support/files.h"
#include "support/format.h"

namespace veltron {

RunOptions runOptions;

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

void ApplyLetters(const std::string& rest) {
  for (char c : rest) {
    switch (c) {
      case 'Q': runOptions.quiet = true; break;
      case 'S': runOptions.subdirectories = true; break;
      case 'P': runOptions.paging = true; break;
      case 'X': runOptions.offerPatch = false; break;
      case 'H': runOptions.showDosHeader = true; break;
      default: break;
    }
  }
}

// One option without its leading "-" or "/", upper-cased.
ParseResult ApplyOption(const std::string& rest) {
  for (const Keyword& keyword : kKeywords) {
    if (rest == keyword.word) {
      runOptions.*keyword.flag = true;
      return ParseResult::Ok;
    }
  }
  if (rest == "RESTORE") return ParseResult::Ok;
  if (rest.compare(0, 5, "BRUTE") == 0 && rest.size() >= 5) {
    runOptions.bruteForce = true;
    if (rest.size() >= 6 && rest[5] == '=') {
      uint16_t value = 0;
      if (!ParseDivisorValue(rest.substr(6, 6), value)) return ParseResult::BadDivisor;
      runOptions.newDivisor = value;
    }
    return ParseResult::Ok;
  }
  if (!rest.empty() && rest[0] == 'V') {
    runOptions.verboseList = rest.size() > 2 ? rest.substr(2, 10) : std::string();
    return ParseResult::Ok;
  }
  ApplyLetters(rest);
  return ParseResult::Ok;
}

}  // namespace

bool ParseDivisorValue(const std::string& text, uint16_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= text.size()) return false;
  int64_t number = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    number = number * base + digit;
    if (number > 0xFFFFFF) return false;
  }
  if (negative) number = -number;
  if (number < 0 || number > 65535) return false;
  value = static_cast<uint16_t>(number);
  return true;
}

ParseResult ReadCommandLine(const std::vector<std::string>& arguments) {
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    if (argument.empty()) continue;
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    const bool option = !optionsEnded && (argument[0] == '-' || (argument[0] == '/' && !IsHostPath(argument)));
    if (!option) {
      // The file argument keeps its case: directories are found on a
      // case-sensitive file system, the name mask matches either case.
      runOptions.fileArgument = argument;
      continue;
    }
    const std::string a = UpperCase(argument.substr(0, 80));
    if (ApplyOption(a.substr(1)) == ParseResult::BadDivisor) return ParseResult::BadDivisor;
  }
  return ParseResult::Ok;
}

void DeriveVerboseFlags() {
  const std::string& v = runOptions.verboseList;
  runOptions.checksumLine = v.find('S') != std::string::npos;
  runOptions.neRelocDetails = v.find('N') != std::string::npos;
  runOptions.neCallListing = v.find("N2") != std::string::npos;
}

}  // namespace veltron
