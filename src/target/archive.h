// Archives read through libarchive: whether a file or a buffer is one (by its
// content, whatever its name), and its members with their bytes read into
// memory. Members inside members that are archives themselves are opened from
// memory as well, a few levels deep. Nothing is ever written to disk and no
// member name is ever used as a path.
//
// Hostile archives stay harmless through limits (member size, total
// expansion, expansion ratio); every refusal and every damage found is handed
// on as a fault record, and the reading goes on wherever the archive allows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltron {

inline constexpr uint64_t kMebibyte = uint64_t{1} << 20;

struct ArchiveLimits {
  uint64_t memberSize = 64 * kMebibyte;   // largest member read into memory
  uint64_t totalSize = 1024 * kMebibyte;  // all members of one archive together
  uint64_t ratio = 100;                   // ... and at most this many times the archive's size
  int depth = 3;                          // archives in one chain, the outermost included
};
inline constexpr ArchiveLimits kArchiveLimits{};

// Why a member or an archive was not read (or not read to its end).
enum class ArchiveProblem : uint8_t {
  kMemberTooLarge,  // a member larger than the member limit
  kTotalTooLarge,   // the members together larger than the total limit
  kRatioTooLarge,   // the members together larger than ratio times the archive
  kEncrypted,       // a member (or the archive's directory) needs a passphrase
  kUnsupported,     // packed with a method the library cannot unpack
  kTruncated,       // the archive ends before its data does
  kCorrupt,         // damaged data or headers
  kTooDeep,         // an archive nested deeper than the depth limit (not opened)
  kUnreadable,      // the archive file itself could not be read
};

// A member: a regular file of an archive, read completely into memory.
struct ArchiveMember {
  // Names of the archive members that lead to this member's archive,
  // outermost first; empty for a member of the outermost archive itself.
  std::vector<std::string> chain;
  std::string name;                  // as stored in the archive (bytes, any charset)
  std::span<const uint8_t> bytes;    // valid during the visit only
  std::optional<int64_t> mtime;      // seconds since 1970 (UTC), when the archive has one
  bool opensAsArchive = false;       // this member is an archive and its members follow it
};

// A member (name not empty) or an archive (name empty: the archive that
// chain names, or the outermost one) that could not be read.
struct ArchiveFault {
  std::vector<std::string> chain;
  std::string name;
  ArchiveProblem problem = ArchiveProblem::kCorrupt;
  int fileError = 0;         // kUnreadable: the file layer's error code
  std::string libraryText;   // what libarchive said, when it said anything
};

class ArchiveVisitor {
 public:
  virtual ~ArchiveVisitor() = default;
  virtual void Member(const ArchiveMember& member) = 0;
  virtual void Fault(const ArchiveFault& fault) = 0;
};

// Whether libarchive recognises the bytes (or the regular file) as an archive
// of a format it reads, with at least one entry (a damaged one counts); a
// file that cannot be opened is no archive.
bool IsArchive(std::span<const uint8_t> bytes);
bool IsArchiveFile(const std::string& path);

// Visits every member in archive order, each nested archive's members right
// after the member that holds them. Answers false, having visited nothing,
// when the input is no archive (a file that cannot be opened included: its
// own error belongs to the file); a read failure after the archive was
// recognised is a kUnreadable fault.
bool ReadArchive(std::span<const uint8_t> bytes, ArchiveVisitor& visitor,
                 const ArchiveLimits& limits = kArchiveLimits);
bool ReadArchiveFile(const std::string& path, ArchiveVisitor& visitor,
                     const ArchiveLimits& limits = kArchiveLimits);

// The error text of a problem, in the style of the file error texts.
std::string_view ArchiveProblemText(ArchiveProblem problem);

// A member name as it is shown: for a terminal, every control character (C0,
// DEL, and C1 both as a single byte and as a UTF-8 character) becomes "?";
// for redirected output the bytes stay as they are.
std::string ShownMemberName(std::string_view name, bool terminal);

}  // namespace veltron
