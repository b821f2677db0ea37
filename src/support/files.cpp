#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>


namespace veltron {

namespace {

int SysOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t SysRead(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t SysWrite(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }
int SysClose(int fd) { return ::close(fd); }
int SysRename(const char* from, const char* to) { return ::rename(from, to); }

constexpr FileHooks kHostHooks = {SysOpen, SysRead, SysWrite, SysClose, SysRename};

struct ErrnoCode {
  int err;
  int dosCode;
};

// Host errors and the DOS codes of the same meaning.
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},   {EMFILE, 4},  {ENFILE, 4},
    {EACCES, 5},  {EPERM, 5},   {EROFS, 5},        {EISDIR, 5},  {ETXTBSY, 5}, {EBADF, 6},
    {ENOMEM, 8},  {EINVAL, 12}, {ENODEV, 15},      {ENXIO, 15},  {EBUSY, 16},  {EXDEV, 17},
    {EEXIST, 80}, {ENOSPC, 39}, {EDQUOT, 39},      {EIO, 31},    {EFBIG, 39},  {ESPIPE, 25},
};

// Splits a name at its last dot into base and extension (without the dot).
void SplitAtLastDot(std::string_view name, std::string_view& base, std::string_view& ext) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    base = name;
    ext = {};
  } else {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
}

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "*" matches any run within the part, "?" exactly one character.
bool MatchPart(std::string_view mask, std::string_view text) {
  size_t m = 0;
  size_t t = 0;
  size_t starMask = std::string_view::npos;
  size_t starText = 0;
  while (t < text.size()) {
    if (m < mask.size() && (mask[m] == '?' || Fold(mask[m]) == Fold(text[t]))) {
      ++m;
      ++t;
    } else if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starText = t;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

uint8_t AttributesOf(const std::string& path, const std::string& name, const struct stat& st) {
  uint8_t attributes = kAttrArchive;
  if (S_ISDIR(st.st_mode)) attributes = kAttrDirectory;
  // Read-only: no write bit at all, or this user may not write it.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0) {
    attributes |= kAttrReadOnly;
  }
  if (!name.empty() && name[0] == '.') attributes |= kAttrHidden;
  return attributes;
}

std::string LastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

void PackDateTime(time_t when, uint16_t& dosDate, uint16_t& dosTime) {
  tm local{};
  localtime_r(&when, &local);
  int year = local.tm_year + 1900;
  if (year < 1980) year = 1980;
  if (year > 2107) year = 2107;
  dosDate = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  dosTime = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

FileHooks fileHooks = kHostHooks;

void KeepFreedMemory(size_t bytes) {
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<size_t>(bytes, INT_MAX)));
}

void PrepareProcessFiles() {
  // Standard input, output and error are open before anything else is: a
  // closed one would otherwise be the number the target gets, and its
  // bytes would be read as keys or the report written into it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) ::_exit(127);  // nothing could stand in for it
  }
  // A file-size limit makes a write fail (and be reported) instead of
  // ending the process in the middle of it.
  ::signal(SIGXFSZ, SIG_IGN);
}

void ResetFileHooks() { fileHooks = kHostHooks; }

std::string SystemErrorText(int err) {
  char buffer[256];
  // The GNU form answers a pointer that may or may not be the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : "error " + std::to_string(err);
}

int DosErrorFromErrno(int err) {
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.err == err) return entry.dosCode;
  }
  return 31;  // general failure
}

OpenFolder::~OpenFolder() {
  if (handle_ != nullptr) ::closedir(handle_);
}

int OpenFolder::Descriptor() const { return ::dirfd(handle_); }

const char* OpenFolder::NameOf(const std::string& path) const {
  // Opens that tests reroute keep their way.
  if (handle_ == nullptr || fileHooks.open != kHostHooks.open) return nullptr;
  if (path.size() <= path_.size() || !path.starts_with(path_)) return nullptr;
  const char* name = path.c_str() + path_.size();
  return std::strchr(name, '/') == nullptr ? name : nullptr;
}

void StampEntry(DirEntry& entry, int64_t size, int64_t mtime) {
  entry.size = size > 0 ? static_cast<uint64_t>(size) : 0;
  entry.mtime = mtime;
  PackDateTime(static_cast<time_t>(mtime), entry.dosDate, entry.dosTime);
  entry.stamped = true;
}

bool StampEntryOf(const std::string& path, DirEntry& entry) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return false;
  StampEntry(entry, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime));
  return true;
}

int OpenFileRead(const std::string& path, int& handle, int64_t* size, const OpenFolder* folder, int64_t* mtime) {
  handle = -1;
  int fd;
  // Without waiting: a FIFO or a device would block here. Only regular
  // files are read.
  const char* name = folder != nullptr ? folder->NameOf(path) : nullptr;
  do {
    fd = name != nullptr ? ::openat(folder->Descriptor(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                         : fileHooks.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fileHooks.close(fd);
    return 5;
  }
  if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
  if (mtime != nullptr) *mtime = static_cast<int64_t>(st.st_mtime);
  // O_NONBLOCK does not change how a regular file reads, so it stays.
  handle = fd;
  return 0;
}

namespace {

// Reads until count bytes are there or the file ends, calling
// read(into, wanted, done) again after an interrupted call.
template <typename Read>
int ReadWhole(void* buffer, size_t count, size_t& got, Read read) {
  got = 0;
  auto* out = static_cast<char*>(buffer);
  while (got < count) {
    const ssize_t n = read(out + got, count - got, got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int ReadBlock(int handle, void* buffer, size_t count, size_t& got) {
  return ReadWhole(buffer, count, got,
                   [handle](char* into, size_t wanted, size_t) { return fileHooks.read(handle, into, wanted); });
}

int ReadFileAt(int handle, int64_t offset, void* buffer, size_t count, size_t& got) {
  return ReadWhole(buffer, count, got, [handle, offset](char* into, size_t wanted, size_t done) {
    return ::pread(handle, into, wanted, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

int SeekFile(int handle, int64_t position) {
  if (position < 0) return 25;  // seek error
  if (::lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0) return DosErrorFromErrno(errno);
  return 0;
}

int64_t FilePosition(int handle) { return static_cast<int64_t>(::lseek(handle, 0, SEEK_CUR)); }

int64_t FileSizeOf(int handle) {
  struct stat st{};
  if (::fstat(handle, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int CloseFile(int handle) {
  if (fileHooks.close(handle) != 0) return DosErrorFromErrno(errno);
  return 0;
}

int GetFileAttributes(const std::string& path, uint8_t& attributes, mode_t* mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  attributes = AttributesOf(path, LastComponent(path), st);
  if (mode != nullptr) *mode = st.st_mode & 07777;
  return 0;
}

bool IsReadOnlyFile(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (AttributesOf(path, LastComponent(path), st) & kAttrReadOnly) != 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsSpecialFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool NameExists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

FolderListing ListFolder(const std::string& dir, std::string_view mask, bool withFolders) {
  FolderListing listing;
  DIR* handle = ::opendir(dir.empty() ? "." : dir.c_str());
  if (handle == nullptr) {
    listing.error = errno;
    return listing;
  }
  const int folder = ::dirfd(handle);
  while (const dirent* item = ::readdir(handle)) {
    const char* name = item->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    const bool matches = MatchMask(mask, name);
    // The entry's type, where the file system gives it, spares a look-up of
    // what cannot be wanted.
    if (item->d_type == DT_DIR && !withFolders) continue;
    if (item->d_type == DT_REG && !matches) continue;
    if (item->d_type != DT_DIR && item->d_type != DT_REG && item->d_type != DT_LNK && item->d_type != DT_UNKNOWN) {
      continue;  // FIFOs, devices and sockets are never reported
    }
    if (!matches && !withFolders) continue;
    // A regular file is looked at when it is opened: its size and dates
    // come with the opening.
    if (item->d_type == DT_REG) {
      DirEntry entry;
      entry.name = name;
      entry.stamped = false;
      listing.files.push_back(std::move(entry));
      continue;
    }
    struct stat st{};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Symbolic links to folders are not followed; links to files are.
    if (S_ISLNK(st.st_mode)) {
      if (!matches || ::fstatat(folder, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    }
    DirEntry entry;
    entry.name = name;
    StampEntry(entry, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime));
    if (S_ISREG(st.st_mode) && matches) {
      listing.files.push_back(std::move(entry));
    } else if (S_ISDIR(st.st_mode) && withFolders) {
      listing.folders.push_back(std::move(entry));
    }
  }
  if (!dir.empty() && dir.back() == '/') {
    listing.folder = std::make_shared<const OpenFolder>(dir, handle);
  } else {
    ::closedir(handle);
  }
  const auto byName = [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; };
  std::sort(listing.files.begin(), listing.files.end(), byName);
  std::sort(listing.folders.begin(), listing.folders.end(), byName);
  return listing;
}

std::vector<DirEntry> FindEntries(const std::string& dir, std::string_view mask) {
  return ListFolder(dir, mask, false).files;
}

bool MatchMask(std::string_view mask, std::string_view name) {
  std::string_view maskBase, maskExt, nameBase, nameExt;
  SplitAtLastDot(mask, maskBase, maskExt);
  SplitAtLastDot(name, nameBase, nameExt);
  return MatchPart(maskBase, nameBase) && MatchPart(maskExt, nameExt);
}

bool ExpandPath(std::string_view path, std::string& expanded, std::string& problem) {
  std::string full;
  if (path.empty() || path[0] != '/') {
    // A relative name needs the current folder; without it the name would
    // be taken from the root.
    char* current = ::getcwd(nullptr, 0);
    if (current == nullptr) {
      problem = "cannot find the current folder: " + SystemErrorText(errno);
      return false;
    }
    full = current;
    std::free(current);
    full += '/';
  }
  full.append(path);
  const bool trailingSlash = !full.empty() && full.back() == '/';
  // Fold ".", ".." and doubled "/" by text.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    const std::string part = full.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  // The system opens no longer path: every name below it would be "not found".
  if (result.size() >= PATH_MAX) {
    problem = "path too long (" + std::to_string(result.size()) + " bytes, the system allows " +
              std::to_string(PATH_MAX - 1) + "): " + result.substr(0, 60) + "...";
    return false;
  }
  if (result.empty() || trailingSlash || path.ends_with("/.") || path.ends_with("/..") ||
      path == "." || path == "..") {
    result += "/";
  }
  expanded = std::move(result);
  return true;
}

void SplitPath(std::string_view path, std::string& dir, std::string& name, std::string& ext) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  dir = slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) {
    name = std::string(last);
    ext.clear();
  } else {
    name = std::string(last.substr(0, dot));
    ext = std::string(last.substr(dot));
  }
}

std::string ResolveNameCase(const std::string& dir, const std::string& name) {
  if (PathExists(dir + name)) return name;
  DIR* handle = ::opendir(dir.empty() ? "." : dir.c_str());
  if (handle == nullptr) return name;
  std::string found = name;
  std::string best;
  while (const dirent* item = ::readdir(handle)) {
    const std::string candidate = item->d_name;
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = Fold(candidate[i]) == Fold(name[i]);
    // Several spellings: the first in byte order, so the choice is stable.
    if (same && (best.empty() || candidate < best)) best = candidate;
  }
  ::closedir(handle);
  if (!best.empty()) found = best;
  return found;
}

DosDateTime UnpackDosDateTime(uint16_t dosDate, uint16_t dosTime) {
  DosDateTime t{};
  t.day = dosDate & 0x1F;
  t.month = (dosDate >> 5) & 0x0F;
  t.year = 1980 + (dosDate >> 9);
  t.hour = dosTime >> 11;
  t.minute = (dosTime >> 5) & 0x3F;
  t.second = (dosTime & 0x1F) * 2;
  return t;
}

}  // namespace veltron
