#include "target/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "support/files.h"

namespace veltron {

namespace {

using FormatSupport = int (*)(struct archive*);

// The formats read. Left out on purpose: "raw" and "empty" (they take every
// file), and mtree (its entries name files on this machine and it reads them).
constexpr FormatSupport kFormats[] = {
    archive_read_support_format_zip,   archive_read_support_format_lha,
    archive_read_support_format_7zip,  archive_read_support_format_rar,
    archive_read_support_format_rar5,  archive_read_support_format_cab,
    archive_read_support_format_tar,   archive_read_support_format_iso9660,
    archive_read_support_format_cpio,  archive_read_support_format_ar,
    archive_read_support_format_xar,
};

// Compression around an archive (TAR with gzip and the like). Only filters
// built into the library are used: where one would run an outside program
// instead, it is left out (see BuiltInFilters).
constexpr FormatSupport kFilters[] = {
    archive_read_support_filter_gzip,  archive_read_support_filter_bzip2,
    archive_read_support_filter_xz,    archive_read_support_filter_lzma,
    archive_read_support_filter_lzip,  archive_read_support_filter_zstd,
    archive_read_support_filter_lz4,   archive_read_support_filter_compress,
};

struct ProblemText {
  ArchiveProblem problem;
  std::string_view text;
};

constexpr ProblemText kProblemTexts[] = {
    {ArchiveProblem::kMemberTooLarge, "sorry, member too big, more than 64 MiB"},
    {ArchiveProblem::kTotalTooLarge, "oh dear, archive unpacks to more than 1 GiB"},
    {ArchiveProblem::kRatioTooLarge, "oh dear, archive unpacks to more than 100 times its size"},
    {ArchiveProblem::kEncrypted, "sorry, encrypted, I have no password"},
    {ArchiveProblem::kUnsupported, "sorry, packed with a method I don't know"},
    {ArchiveProblem::kTruncated, "oops, archive is truncated"},
    {ArchiveProblem::kCorrupt, "oh dear, archive is corrupt"},
    {ArchiveProblem::kTooDeep, "sorry, archive nested deeper than 3"},
    {ArchiveProblem::kUnreadable, "oops, access error"},
};

// libarchive tells what went wrong in words only; these pieces of its
// messages sort them, the first match deciding (anything else is damage).
struct MessagePiece {
  std::string_view piece;
  ArchiveProblem problem;
};
constexpr MessagePiece kMessagePieces[] = {
    {"ncrypt", ArchiveProblem::kEncrypted},   {"assphrase", ArchiveProblem::kEncrypted},
    {"runcat", ArchiveProblem::kTruncated},   {"remature end", ArchiveProblem::kTruncated},
    {"nsupported", ArchiveProblem::kUnsupported}, {"not supported", ArchiveProblem::kUnsupported},
};

// Failed headers in a row after which an archive is given up.
constexpr int kMaxHeaderFailures = 16;
constexpr size_t kReadChunk = 64 * 1024;

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

// The filters that the library unpacks itself, found once.
const std::vector<FormatSupport>& BuiltInFilters() {
  static const std::vector<FormatSupport> filters = [] {
    std::vector<FormatSupport> found;
    for (FormatSupport filter : kFilters) {
      ArchivePtr probe(archive_read_new());
      if (probe && filter(probe.get()) == ARCHIVE_OK) found.push_back(filter);
    }
    return found;
  }();
  return filters;
}

ArchivePtr NewReader() {
  ArchivePtr a(archive_read_new());
  if (!a) return a;
  for (FormatSupport format : kFormats) format(a.get());
  for (FormatSupport filter : BuiltInFilters()) filter(a.get());
  // The LHA reader gives up on a name that is not text in the locale's
  // character set (any DOS name with a byte above 7Fh). Read as Latin-1,
  // every byte is a character, and EntryName turns them back into bytes.
  archive_read_set_format_option(a.get(), "lha", "hdrcharset", "ISO-8859-1");
  return a;
}

// Member names are taken as the archive stores them. libarchive turns names
// into the character set of the thread's locale; with UTF-8 there, UTF-8 and
// UTF-16 names come out as UTF-8 and names without a declared set (DOS code
// pages) as their bytes. The caller's own locale is back during the visits.
class NameLocale {
 public:
  NameLocale() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 != locale_t{}) caller_ = uselocale(utf8);
    active_ = utf8;
  }
  ~NameLocale() {
    if (caller_ != locale_t{}) uselocale(caller_);
  }
  NameLocale(const NameLocale&) = delete;
  NameLocale& operator=(const NameLocale&) = delete;

  class CallerBack {
   public:
    explicit CallerBack(const NameLocale& names) : names_(names) {
      if (names_.caller_ != locale_t{}) uselocale(names_.caller_);
    }
    ~CallerBack() {
      if (names_.caller_ != locale_t{}) uselocale(names_.active_);
    }
    CallerBack(const CallerBack&) = delete;
    CallerBack& operator=(const CallerBack&) = delete;

   private:
    const NameLocale& names_;
  };

 private:
  locale_t caller_{};
  locale_t active_{};
};

// The bytes an archive is read from: a buffer, or a regular file read
// through the file layer. Both can seek (the ZIP reader finds the central
// directory from the end, also behind a loader program). A request for bytes
// beyond the end is remembered: a failure after it means a truncated archive.
struct Source {
  std::span<const uint8_t> memory;  // when handle < 0
  int handle = -1;
  int64_t size = 0;
  int64_t position = 0;
  bool wantedBeyondEnd = false;
  int fileError = 0;  // the file layer's code of a failed read
  std::vector<uint8_t> buffer;

  static Source Of(std::span<const uint8_t> bytes) {
    Source source;
    source.memory = bytes;
    source.size = static_cast<int64_t>(bytes.size());
    return source;
  }
};

la_ssize_t SourceRead(struct archive* a, void* data, const void** block) {
  auto* source = static_cast<Source*>(data);
  if (source->position >= source->size) {
    source->wantedBeyondEnd = true;
    return 0;
  }
  if (source->handle < 0) {
    *block = source->memory.data() + source->position;
    const int64_t count = source->size - source->position;
    source->position = source->size;
    return static_cast<la_ssize_t>(count);
  }
  if (source->buffer.empty()) source->buffer.resize(kReadChunk);
  size_t got = 0;
  int rc = SeekFile(source->handle, source->position);
  if (rc == 0) rc = ReadBlock(source->handle, source->buffer.data(), source->buffer.size(), got);
  if (rc != 0) {
    source->fileError = rc;
    archive_set_error(a, EIO, "read error");
    return ARCHIVE_FATAL;
  }
  if (got == 0) source->wantedBeyondEnd = true;  // the file shrank
  source->position += static_cast<int64_t>(got);
  *block = source->buffer.data();
  return static_cast<la_ssize_t>(got);
}

la_int64_t SourceSeek(struct archive* a, void* data, la_int64_t offset, int whence) {
  auto* source = static_cast<Source*>(data);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = source->position;
  if (whence == SEEK_END) base = source->size;
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0) {
    archive_set_error(a, EINVAL, "seek error");
    return ARCHIVE_FATAL;
  }
  source->position = base + offset;
  if (source->position > source->size) {
    source->wantedBeyondEnd = true;
    source->position = source->size;
  }
  return source->position;
}

la_int64_t SourceSkip(struct archive* a, void* data, la_int64_t request) {
  auto* source = static_cast<Source*>(data);
  if (request <= 0) return 0;
  const int64_t step = std::min<int64_t>(request, source->size - source->position);
  if (step < request) source->wantedBeyondEnd = true;
  SourceSeek(a, data, step, SEEK_CUR);
  return step;
}

ArchiveProblem ProblemOf(struct archive* a, const Source& source) {
  if (source.fileError != 0) return ArchiveProblem::kUnreadable;
  const char* text = archive_error_string(a);
  const std::string_view message = text != nullptr ? text : "";
  for (const MessagePiece& entry : kMessagePieces) {
    if (message.find(entry.piece) != std::string_view::npos) return entry.problem;
  }
  // Without compression around the archive, data that ends where the
  // archive does (or asks for more) is cut short. A decompressor reads ahead,
  // so there only its own message tells.
  const bool plain = archive_filter_count(a) <= 1;
  const bool atEnd = source.wantedBeyondEnd || archive_filter_bytes(a, -1) >= source.size;
  return plain && atEnd ? ArchiveProblem::kTruncated : ArchiveProblem::kCorrupt;
}

// An archive opened with its first header read (the formats decide by
// content at opening; an archive without a single entry counts as none,
// since a block of zeros reads as an empty TAR).
struct Opened {
  ArchivePtr a;
  int first = ARCHIVE_EOF;
  struct archive_entry* entry = nullptr;
  bool brokenAtOpening = false;  // recognised, but the opening itself failed
  ArchiveProblem problem = ArchiveProblem::kCorrupt;
  std::string libraryText;

  bool IsArchive() const { return a != nullptr || brokenAtOpening; }
};

constexpr std::string_view kUnrecognised = "Unrecognized archive format";

Opened Open(Source& source) {
  Opened opened;
  ArchivePtr a = NewReader();
  if (!a) return opened;
  archive_read_set_callback_data(a.get(), &source);
  archive_read_set_read_callback(a.get(), SourceRead);
  archive_read_set_seek_callback(a.get(), SourceSeek);
  archive_read_set_skip_callback(a.get(), SourceSkip);
  if (archive_read_open1(a.get()) != ARCHIVE_OK) {
    // A compression filter or a format took the bytes and then failed on
    // them (a truncated .tar.gz fails here): a damaged archive.
    const char* text = archive_error_string(a.get());
    if (text != nullptr && text == kUnrecognised && source.fileError == 0) return opened;
    opened.brokenAtOpening = true;
    opened.problem = ProblemOf(a.get(), source);
    if (text != nullptr) opened.libraryText = text;
    return opened;
  }
  opened.first = archive_read_next_header(a.get(), &opened.entry);
  if (opened.first != ARCHIVE_EOF) opened.a = std::move(a);
  // Finding the format may look past the end (the ZIP reader searches the
  // end of the file for its directory); only later requests tell truncation.
  if (opened.first == ARCHIVE_OK || opened.first == ARCHIVE_WARN) source.wantedBeyondEnd = false;
  return opened;
}

// The bytes of a name read as Latin-1 and handed out in UTF-8.
std::string Latin1Bytes(std::string_view utf8) {
  std::string bytes;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<uint8_t>(utf8[++i]) & 0x3F));
    } else {
      bytes += static_cast<char>(c);
    }
  }
  return bytes;
}

std::string EntryName(struct archive* a, struct archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) return "?";
  if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_LHA) return Latin1Bytes(name);
  return name;
}

// Bytes of the well-formed UTF-8 character at the start of text (shortest
// form, no surrogates); 1 for anything else.
size_t Utf8Length(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  size_t length = 1;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 1;
  for (size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 1;
  }
  return length;
}

bool IsFileEntry(struct archive_entry* entry) {
  const auto type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != 0) return false;
  // A hard link without data of its own repeats an earlier member.
  return !(archive_entry_hardlink(entry) != nullptr && archive_entry_size_is_set(entry) &&
           archive_entry_size(entry) == 0);
}

// What one archive of a chain may still unpack.
struct Level {
  uint64_t budget = 0;
  uint64_t used = 0;
  ArchiveProblem limit = ArchiveProblem::kTotalTooLarge;
};

Level LevelFor(uint64_t archiveSize, const ArchiveLimits& limits) {
  Level level;
  const bool ratioBinds = archiveSize < limits.totalSize / std::max<uint64_t>(limits.ratio, 1);
  level.budget = ratioBinds ? archiveSize * limits.ratio : limits.totalSize;
  level.limit = ratioBinds ? ArchiveProblem::kRatioTooLarge : ArchiveProblem::kTotalTooLarge;
  return level;
}

class Reader {
 public:
  Reader(ArchiveVisitor& visitor, const ArchiveLimits& limits) : visitor_(visitor), limits_(limits) {}

  // Reads an opened archive (or reports why it cannot be read).
  void Read(Opened& opened, Source& source) {
    if (opened.brokenAtOpening) {
      Report({}, opened.problem, opened.libraryText);
      return;
    }
    levels_.push_back(LevelFor(static_cast<uint64_t>(source.size), limits_));
    const size_t index = levels_.size() - 1;
    ReadMembers(opened, source, index);
    levels_.pop_back();
    if (stopAt_ == index) stopAt_.reset();
  }

 private:
  bool Stopped(size_t index) const { return stopAt_ && *stopAt_ <= index; }

  uint64_t Remaining(size_t i) const {
    return levels_[i].budget > levels_[i].used ? levels_[i].budget - levels_[i].used : 0;
  }
  // The level that runs out first (the outermost when several do).
  size_t Tightest() const {
    size_t best = 0;
    for (size_t i = 1; i < levels_.size(); ++i) {
      if (Remaining(i) < Remaining(best)) best = i;
    }
    return best;
  }
  void Account(uint64_t bytes) {
    for (Level& level : levels_) level.used += bytes;
  }

  void Report(std::string name, ArchiveProblem problem, std::string libraryText = {}, int fileError = 0) {
    const ArchiveFault fault{chain_, std::move(name), problem, fileError, std::move(libraryText)};
    const NameLocale::CallerBack back(names_);
    visitor_.Fault(fault);
  }
  void Report(std::string name, struct archive* a, const Source& source) {
    const char* text = archive_error_string(a);
    Report(std::move(name), ProblemOf(a, source), text != nullptr ? text : "", source.fileError);
  }

  // Stops the archive whose budget a member went beyond.
  void OverBudget(std::string name, size_t level) {
    Report(std::move(name), levels_[level].limit);
    stopAt_ = level;
  }

  void ReadMembers(Opened& opened, Source& source, size_t index) {
    struct archive* a = opened.a.get();
    int r = opened.first;
    struct archive_entry* entry = opened.entry;
    int failures = 0;
    for (;; r = archive_read_next_header(a, &entry)) {
      if (r == ARCHIVE_EOF) return;
      if (r == ARCHIVE_FATAL) {
        if (failures == 0) Report({}, a, source);  // else said already
        return;
      }
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        // The reader searches on for a good header: one fault for the run.
        const char* name = entry != nullptr ? archive_entry_pathname(entry) : nullptr;
        if (failures == 0) Report(name != nullptr ? name : "", a, source);
        if (++failures >= kMaxHeaderFailures) return;
        continue;
      }
      failures = 0;
      if (IsFileEntry(entry)) ReadMember(a, entry, source, index);
      if (Stopped(index)) return;
    }
  }

  void ReadMember(struct archive* a, struct archive_entry* entry, Source& source, size_t index) {
    std::string name = EntryName(a, entry);
    if (archive_entry_is_data_encrypted(entry) || archive_entry_is_metadata_encrypted(entry)) {
      return Report(std::move(name), ArchiveProblem::kEncrypted);
    }
    const size_t tightest = Tightest();
    const uint64_t room = Remaining(tightest);
    const bool sized = archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0;
    const uint64_t declared = sized ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    if (declared > room) return OverBudget(std::move(name), tightest);
    if (declared > limits_.memberSize) {
      Account(declared);  // it unpacks to that much, read or not
      return Report(std::move(name), ArchiveProblem::kMemberTooLarge);
    }

    // Read at most one byte beyond what may be held, to see that it is there.
    const uint64_t cap = std::min(limits_.memberSize, room);
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(std::min(declared, cap)));
    la_ssize_t n = 0;
    while (bytes.size() <= cap) {
      const size_t have = bytes.size();
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, cap + 1 - have));
      bytes.resize(have + want);
      n = archive_read_data(a, bytes.data() + have, want);
      bytes.resize(have + static_cast<size_t>(std::max<la_ssize_t>(n, 0)));
      if (n <= 0) break;
    }
    Account(bytes.size());
    if (n < 0) {
      Report(std::move(name), a, source);
      if (n == ARCHIVE_FATAL) stopAt_ = index;
      return;
    }
    if (bytes.size() > cap) {
      if (cap == room) return OverBudget(std::move(name), tightest);
      Report(std::move(name), ArchiveProblem::kMemberTooLarge);
      // Without a declared size, getting past the rest may mean unpacking
      // it all: this archive ends here.
      if (!sized) stopAt_ = index;
      return;
    }

    ArchiveMember member{chain_, std::move(name), bytes, std::nullopt, false};
    if (archive_entry_mtime_is_set(entry)) member.mtime = archive_entry_mtime(entry);
    Source inner = Source::Of(bytes);
    Opened nested = Open(inner);
    const bool tooDeep =
        nested.IsArchive() && levels_.size() >= static_cast<size_t>(std::max(limits_.depth, 1));
    member.opensAsArchive = nested.IsArchive() && !tooDeep;
    {
      const NameLocale::CallerBack back(names_);
      visitor_.Member(member);
    }
    if (tooDeep) return Report(member.name, ArchiveProblem::kTooDeep);
    if (!member.opensAsArchive) return;
    chain_.push_back(member.name);
    Read(nested, inner);
    chain_.pop_back();
  }

  ArchiveVisitor& visitor_;
  const ArchiveLimits& limits_;
  NameLocale names_;
  std::vector<Level> levels_;
  std::vector<std::string> chain_;
  std::optional<size_t> stopAt_;
};

// Runs with the file opened through the file layer; false when it cannot be.
template <typename Use>
bool WithFile(const std::string& path, Use use) {
  Source source;
  if (OpenFileRead(path, source.handle) != 0) return false;
  source.size = FileSizeOf(source.handle);
  const bool done = source.size >= 0 && use(source);
  CloseFile(source.handle);
  return done;
}

}  // namespace

bool IsArchive(std::span<const uint8_t> bytes) {
  Source source = Source::Of(bytes);
  return Open(source).IsArchive();
}

bool IsArchiveFile(const std::string& path) {
  return WithFile(path, [](Source& source) { return Open(source).IsArchive(); });
}

bool ReadArchive(std::span<const uint8_t> bytes, ArchiveVisitor& visitor, const ArchiveLimits& limits) {
  Reader reader(visitor, limits);
  Source source = Source::Of(bytes);
  Opened opened = Open(source);
  if (!opened.IsArchive()) return false;
  reader.Read(opened, source);
  return true;
}

bool ReadArchiveFile(const std::string& path, ArchiveVisitor& visitor, const ArchiveLimits& limits) {
  return WithFile(path, [&](Source& source) {
    Reader reader(visitor, limits);
    Opened opened = Open(source);
    if (!opened.IsArchive()) return false;
    reader.Read(opened, source);
    return true;
  });
}

std::string_view ArchiveProblemText(ArchiveProblem problem) {
  for (const ProblemText& entry : kProblemTexts) {
    if (entry.problem == problem) return entry.text;
  }
  return "oops, access error";
}

std::string ShownMemberName(std::string_view name, bool terminal) {
  if (!terminal) return std::string(name);
  std::string shown;
  shown.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    const auto c = static_cast<uint8_t>(name[i]);
    const size_t length = Utf8Length(name.substr(i));
    if (length > 1) {
      // A whole UTF-8 character: U+0080 to U+009F are the C1 controls, the
      // rest (whose continuation bytes lie in 80h to BFh) are letters.
      const bool control = c == 0xC2 && static_cast<uint8_t>(name[i + 1]) <= 0x9F;
      if (control) {
        shown += '?';
      } else {
        shown.append(name.substr(i, length));
      }
      i += length;
      continue;
    }
    shown += c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) ? '?' : static_cast<char>(c);
    ++i;
  }
  return shown;
}

}  // namespace veltron
