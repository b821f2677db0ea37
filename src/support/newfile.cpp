#include "support/newfile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "support/files.h"

namespace veltron {

namespace {

constexpr size_t kCopyBlock = 64 * 1024;
constexpr int kNameAttempts = 100;
constexpr const char* kTemporaryPrefix = ".veltron-";
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// --- the temporary file's name while a signal may end the run -------------

// The handler may only use what a signal handler may: the name is kept in a
// fixed buffer, and only unlink, sigaction and raise are called.
char pendingName[PATH_MAX];
volatile sig_atomic_t pendingSet = 0;
struct sigaction earlierActions[sizeof kEndingSignals / sizeof kEndingSignals[0]];
bool handlersInstalled = false;

int SignalIndex(int signalNumber) {
  for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    if (kEndingSignals[i] == signalNumber) return static_cast<int>(i);
  }
  return -1;
}

void RemovePendingOnSignal(int signalNumber) {
  if (pendingSet != 0) ::unlink(pendingName);
  pendingSet = 0;
  const int i = SignalIndex(signalNumber);
  // The earlier handler (which gives the terminal back) or the default
  // action takes the signal as soon as this handler returns.
  if (i >= 0) sigaction(signalNumber, &earlierActions[i], nullptr);
  raise(signalNumber);
}

void WatchSignals() {
  if (handlersInstalled) return;
  for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    struct sigaction current{};
    sigaction(kEndingSignals[i], nullptr, &current);
    earlierActions[i] = current;
    // A signal the run ignores (nohup) stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action{};
    action.sa_handler = RemovePendingOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(kEndingSignals[i], &action, nullptr);
  }
  handlersInstalled = true;
}

void UnwatchSignals() {
  if (!handlersInstalled) return;
  for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    struct sigaction current{};
    sigaction(kEndingSignals[i], nullptr, &current);
    if (current.sa_handler == RemovePendingOnSignal) sigaction(kEndingSignals[i], &earlierActions[i], nullptr);
  }
  handlersInstalled = false;
}

void SetPendingName(const std::string& name) {
  pendingSet = 0;
  if (name.size() >= sizeof pendingName) return;
  std::memcpy(pendingName, name.c_str(), name.size() + 1);
  pendingSet = 1;
}

void ClearPendingName() { pendingSet = 0; }

// --- helpers -----------------------------------------------------------------

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = fileHooks.open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool AllZero(const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // some file systems cannot sync a folder; the rename stands
  ::close(fd);
}

std::string RandomSuffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix.push_back(kLetters[generator() % (sizeof kLetters - 1)]);
  return suffix;
}

}  // namespace

// --- StreamChecksum ------------------------------------------------------------

void StreamChecksum::Mix(uint64_t word) {
  uint64_t h = state_ ^ word;
  h = (h << 29) | (h >> 35);
  state_ = h * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
}

void StreamChecksum::Add(const uint8_t* data, size_t count) {
  size_ += count;
  size_t i = 0;
  while (pendingBytes_ != 0 && i < count) {
    pending_ |= static_cast<uint64_t>(data[i++]) << (8 * pendingBytes_);
    if (++pendingBytes_ == 8) {
      Mix(pending_);
      pending_ = 0;
      pendingBytes_ = 0;
    }
  }
  for (; i + 8 <= count; i += 8) {
    uint64_t word = 0;
    for (unsigned b = 0; b < 8; ++b) word |= static_cast<uint64_t>(data[i + b]) << (8 * b);
    Mix(word);
  }
  for (; i < count; ++i) pending_ |= static_cast<uint64_t>(data[i]) << (8 * pendingBytes_++);
}

uint64_t StreamChecksum::Value() const {
  StreamChecksum copy = *this;
  copy.Mix(copy.pending_ ^ (static_cast<uint64_t>(copy.pendingBytes_) << 56));
  copy.Mix(copy.size_);
  return copy.state_;
}

// --- NewFile ---------------------------------------------------------------------

NewFile::~NewFile() { Discard(); }

int NewFile::Fail(int err) {
  failureErrno_ = err;
  Discard();
  return DosErrorFromErrno(err);
}

int NewFile::Create(const std::string& destination, mode_t mode, bool exactMode) {
  Discard();
  destination_ = destination;
  folder_ = FolderOf(destination);
  mode_ = mode & 07777;
  exactMode_ = exactMode;
  checksum_ = StreamChecksum{};
  holeAtEnd_ = false;
  failureErrno_ = 0;
  const std::string folder = folder_.empty() ? "." : folder_;
  WatchSignals();
  // Unnamed first: if the run ends in any way, even killed, it leaves nothing.
  fd_ = OpenRetrying(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_);
  if (fd_ >= 0) {
    unnamed_ = true;
    return 0;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail(errno);
  unnamed_ = false;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = folder_ + kTemporaryPrefix + RandomSuffix();
    SetPendingName(name);
    fd_ = OpenRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_);
    if (fd_ >= 0) {
      temporary_ = name;
      return 0;
    }
    ClearPendingName();
    if (errno != EEXIST) return Fail(errno);
  }
  return Fail(EEXIST);
}

int NewFile::Append(const void* data, size_t count) {
  if (fd_ < 0) return 6;
  const auto* bytes = static_cast<const uint8_t*>(data);
  checksum_.Add(bytes, count);
  // Whole blocks of zeros become a hole; the file reads the same.
  if (count >= 4096 && AllZero(bytes, count)) {
    if (::lseek(fd_, static_cast<off_t>(count), SEEK_CUR) < 0) return Fail(errno);
    holeAtEnd_ = true;
    return 0;
  }
  size_t written = 0;
  while (written < count) {
    const ssize_t n = fileHooks.write(fd_, bytes + written, count - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) return Fail(ENOSPC);
    written += static_cast<size_t>(n);
  }
  holeAtEnd_ = false;
  return 0;
}

// A file that ends in a hole gets its last byte written, so that it has
// its full length.
int NewFile::FillHoleAtEnd() {
  if (!holeAtEnd_) return 0;
  const off_t end = static_cast<off_t>(checksum_.Size());
  if (::lseek(fd_, end - 1, SEEK_SET) < 0) return Fail(errno);
  const uint8_t zero = 0;
  for (;;) {
    const ssize_t n = fileHooks.write(fd_, &zero, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return Fail(n < 0 ? errno : ENOSPC);
  }
  holeAtEnd_ = false;
  return 0;
}

int NewFile::Commit(FileImprint* imprint, bool replaceExisting) {
  if (fd_ < 0) return 6;
  int rc = FillHoleAtEnd();
  if (rc != 0) return rc;
  if (exactMode_ && ::fchmod(fd_, mode_) != 0) return Fail(errno);
  if (owner_ != static_cast<uid_t>(-1) || group_ != static_cast<gid_t>(-1)) {
    if (::fchown(fd_, owner_, group_) == 0 && exactMode_) ::fchmod(fd_, mode_);
  }
  if (::fsync(fd_) != 0) return Fail(errno);
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return Fail(errno);
  if (static_cast<uint64_t>(st.st_size) != checksum_.Size()) return Fail(EIO);
  if (unnamed_) {
    // The finished file gets a hidden name of its own first, then its name.
    bool linked = false;
    for (int attempt = 0; attempt < kNameAttempts && !linked; ++attempt) {
      const std::string name = folder_ + kTemporaryPrefix + RandomSuffix();
      SetPendingName(name);
      if (::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
        linked = true;
      } else {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) linked = true;
      }
      if (linked) {
        temporary_ = name;
      } else {
        ClearPendingName();
        if (errno != EEXIST) return Fail(errno);
      }
    }
    if (!linked) return Fail(EEXIST);
  }
  const int fd = fd_;
  fd_ = -1;
  if (fileHooks.close(fd) != 0) return Fail(errno);
  if (replaceExisting) {
    if (fileHooks.rename(temporary_.c_str(), destination_.c_str()) != 0) return Fail(errno);
  } else {
    // A second name for the finished file, which fails if the name is taken;
    // then the temporary name goes.
    if (::link(temporary_.c_str(), destination_.c_str()) != 0) return Fail(errno);
    ::unlink(temporary_.c_str());
  }
  temporary_.clear();
  ClearPendingName();
  UnwatchSignals();
  SyncFolder(folder_);
  if (imprint != nullptr) {
    imprint->path = destination_;
    imprint->device = st.st_dev;
    imprint->inode = st.st_ino;
    imprint->size = checksum_.Size();
    imprint->checksum = checksum_.Value();
  }
  return 0;
}

void NewFile::Discard() {
  if (fd_ >= 0) {
    fileHooks.close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
  ClearPendingName();
  UnwatchSignals();
}

// --- imprints and backups -----------------------------------------------------

namespace {

// Reads the file open on fd from its start to its end, a block at a time,
// and hands each block to use, which answers 0 or a DOS code. Answers 0,
// the first code use answered, or the code of a read that failed, with
// readErrno set to its errno (else 0).
template <typename Use>
int ForEachBlock(int fd, int& readErrno, Use use) {
  readErrno = 0;
  std::vector<uint8_t> buffer(kCopyBlock);
  for (int64_t at = 0;;) {
    size_t got = 0;
    if (const int rc = ReadFileAt(fd, at, buffer.data(), kCopyBlock, got); rc != 0) {
      readErrno = errno;
      return rc;
    }
    if (got == 0) return 0;
    if (const int rc = use(buffer.data(), got); rc != 0) return rc;
    at += static_cast<int64_t>(got);
  }
}

// Reads the file open on fd from its start to its end through the checksum.
int ChecksumOpenFile(int fd, StreamChecksum& sum) {
  int readErrno = 0;
  return ForEachBlock(fd, readErrno, [&sum](const uint8_t* block, size_t count) {
    sum.Add(block, count);
    return 0;
  });
}

// Appends the bytes of the file open on in, from its start to its end, to
// out. 0 or a DOS code; readErrno as ForEachBlock sets it.
int AppendOpenFile(int in, NewFile& out, int& readErrno) {
  return ForEachBlock(in, readErrno, [&out](const uint8_t* block, size_t count) { return out.Append(block, count); });
}

// Whether the file named path is still the one the imprint describes: the
// same file, size and contents. reason says what differs.
bool StillTheSame(const std::string& path, const FileImprint& imprint, std::string& reason) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    reason = path + ": " + SystemErrorText(errno);
    return false;
  }
  struct stat st{};
  StreamChecksum sum;
  const bool same = ::fstat(fd, &st) == 0 && st.st_dev == imprint.device && st.st_ino == imprint.inode &&
                    static_cast<uint64_t>(st.st_size) == imprint.size && ChecksumOpenFile(fd, sum) == 0 &&
                    sum.Size() == imprint.size && sum.Value() == imprint.checksum;
  fileHooks.close(fd);
  if (!same) reason = path + " has changed since it was read";
  return same;
}

// Copies the file open on in into a new file that takes name only while no
// file has it. 0, a DOS code, or -1 when the name is taken.
int CopyToNewName(int in, const std::string& name, mode_t mode, uid_t owner, gid_t group, std::string& reason) {
  NewFile out;
  out.SetOwner(owner, group);
  int rc = out.Create(name, mode, true);
  if (rc != 0) {
    reason = SystemErrorText(out.FailureErrno());
    return rc;
  }
  int readErrno = 0;
  rc = AppendOpenFile(in, out, readErrno);
  if (rc != 0) {
    reason = SystemErrorText(readErrno != 0 ? readErrno : out.FailureErrno());
    return rc;
  }
  rc = out.Commit(nullptr, false);
  if (rc != 0 && out.FailureErrno() == EEXIST) return -1;
  if (rc != 0) reason = SystemErrorText(out.FailureErrno());
  return rc;
}

// The index of the file's last backup name that exists; -1: none.
int HighestBackupIndex(const std::string& file) {
  int highest = -1;
  for (int index = 0; index < kBackupNames; ++index) {
    struct stat st{};
    if (::lstat(BackupNameCandidate(file, index).c_str(), &st) == 0) highest = index;
  }
  return highest;
}

// Keeps the file's bytes under the backup name behind the last one taken
// (so the newest backup always has the highest number): a second name of
// the same file where the file system allows it (so the bytes are not
// copied, and the replacement's rename leaves them there alone), a copy
// otherwise. 0 or a DOS code.
int KeepBackupOf(const std::string& file, std::string& backupName, std::string& reason) {
  bool linksWork = true;
  for (int index = HighestBackupIndex(file) + 1; index < kBackupNames; ++index) {
    const std::string name = BackupNameCandidate(file, index);
    if (linksWork) {
      if (::link(file.c_str(), name.c_str()) == 0) {
        backupName = name;
        SyncFolder(FolderOf(file));
        return 0;
      }
      if (errno == EEXIST) continue;
      linksWork = false;  // EPERM, EXDEV, ENOTSUP...: copy instead
    }
    const int in = OpenRetrying(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (in < 0) {
      reason = SystemErrorText(errno);
      return DosErrorFromErrno(errno);
    }
    struct stat st{};
    ::fstat(in, &st);
    const int rc = CopyToNewName(in, name, st.st_mode & 07777, st.st_uid, st.st_gid, reason);
    fileHooks.close(in);
    if (rc == -1) continue;
    if (rc == 0) backupName = name;
    return rc;
  }
  reason = "every backup name up to " + BackupNameCandidate(file, kBackupNames - 1) + " is taken";
  return DosErrorFromErrno(EEXIST);
}

}  // namespace

int ImprintOfOpenFile(int fd, FileImprint& imprint) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return DosErrorFromErrno(errno);
  StreamChecksum sum;
  const int rc = ChecksumOpenFile(fd, sum);
  if (rc != 0) return rc;
  imprint.device = st.st_dev;
  imprint.inode = st.st_ino;
  imprint.size = sum.Size();
  imprint.checksum = sum.Value();
  return 0;
}

std::string BackupNameCandidate(const std::string& file, int index) {
  return file + kBackupSuffix + (index == 0 ? std::string() : "." + std::to_string(index));
}

std::string NewestBackupOf(const std::string& file) {
  const int index = HighestBackupIndex(file);
  return index < 0 ? std::string() : BackupNameCandidate(file, index);
}

int RestoreBackup(const std::string& file, const std::string& backup, std::string& reason) {
  const int in = OpenRetrying(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (in < 0) {
    reason = backup + ": " + SystemErrorText(errno);
    return DosErrorFromErrno(errno);
  }
  struct stat st{};
  ::fstat(in, &st);
  NewFile out;
  out.SetOwner(st.st_uid, st.st_gid);
  int rc = out.Create(file, st.st_mode & 07777, true);
  int readErrno = 0;
  if (rc == 0) rc = AppendOpenFile(in, out, readErrno);
  fileHooks.close(in);
  if (rc == 0) rc = out.Commit();
  if (rc != 0) {
    reason = readErrno != 0 ? backup + ": " + SystemErrorText(readErrno) : SystemErrorText(out.FailureErrno());
    return rc;
  }
  ::unlink(backup.c_str());
  SyncFolder(FolderOf(file));
  return 0;
}

// --- the replacement ------------------------------------------------------------

int ReplaceFileWith(const FileImprint& expected, const std::string& destination, std::string& reason,
                    const ReplaceChecks& checks, std::string* backupName) {
  reason.clear();
  // The file the name stands for: a link is followed to its file.
  char* resolved = ::realpath(destination.c_str(), nullptr);
  if (resolved == nullptr) {
    const int err = errno;
    reason = SystemErrorText(err);
    return DosErrorFromErrno(err);
  }
  const std::string file = resolved;
  std::free(resolved);
  struct stat old{};
  if (::stat(file.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
    reason = "not a regular file";
    return 5;
  }
  if (checks.original != nullptr && !StillTheSame(file, *checks.original, reason)) return kErrCopyChanged;

  const int in = OpenRetrying(expected.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (in < 0) {
    const int err = errno;
    reason = expected.path + ": " + SystemErrorText(err);
    return DosErrorFromErrno(err);
  }
  struct stat st{};
  const bool same = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == expected.device &&
                    st.st_ino == expected.inode && static_cast<uint64_t>(st.st_size) == expected.size;
  if (!same) {
    fileHooks.close(in);
    reason = expected.path + " has changed since it was written";
    return kErrCopyChanged;
  }

  NewFile out;
  out.SetOwner(old.st_uid, old.st_gid);
  int rc = out.Create(file, old.st_mode & 07777, true);
  if (rc != 0) {
    fileHooks.close(in);
    reason = SystemErrorText(out.FailureErrno());
    return rc;
  }
  StreamChecksum read;
  std::vector<uint8_t> buffer(kCopyBlock);
  uint8_t* const block = buffer.data();
  for (;;) {
    size_t got = 0;
    rc = ReadBlock(in, block, kCopyBlock, got);
    if (rc != 0) {
      reason = expected.path + ": " + SystemErrorText(errno);
      fileHooks.close(in);
      return rc;
    }
    if (got == 0) break;
    read.Add(block, got);
    rc = out.Append(block, got);
    if (rc != 0) {
      fileHooks.close(in);
      reason = SystemErrorText(out.FailureErrno());
      return rc;
    }
  }
  fileHooks.close(in);
  if (read.Size() != expected.size || read.Value() != expected.checksum) {
    reason = expected.path + " has changed since it was written";
    return kErrCopyChanged;
  }
  std::string backup;
  if (checks.keepBackup) {
    std::string why;
    rc = KeepBackupOf(file, backup, why);
    if (rc != 0) {
      reason = "the original could not be kept: " + why;
      return rc;
    }
  }
  rc = out.Commit();
  if (rc != 0) {
    reason = SystemErrorText(out.FailureErrno());
    if (!backup.empty()) ::unlink(backup.c_str());  // the file stays as it was: so does its folder
    return rc;
  }
  if (backupName != nullptr) *backupName = backup;
  return 0;
}

}  // namespace veltron
