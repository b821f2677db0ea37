// Every file the program writes goes through here, so that no write can
// cost the user a file. A new file is written to a temporary file in its
// destination's folder (unnamed where the file system allows it, otherwise
// a hidden name created exclusively, never through a link), flushed to disk
// and only then given its name; so a file that exists under its name is
// always complete. Nothing is ever opened for writing that already exists,
// and nothing is truncated or rewritten in place. A signal that ends the run
// during a write removes the temporary file first.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace veltron {

// What a finished write put on disk: enough to tell later whether the file
// under that name still holds exactly those bytes.
struct FileImprint {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t size = 0;
  uint64_t checksum = 0;
};

// A running checksum over a stream of bytes, the same however the stream
// is cut into pieces.
class StreamChecksum {
 public:
  void Add(const uint8_t* data, size_t count);
  uint64_t Value() const;
  uint64_t Size() const { return size_; }

 private:
  void Mix(uint64_t word);
  uint64_t state_ = 0x6A09E667F3BCC908ull;
  uint64_t pending_ = 0;
  unsigned pendingBytes_ = 0;
  uint64_t size_ = 0;
};

class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Starts the file that will be called destination, with the permission
  // bits mode (less the umask, unless exactMode). Answers 0 or a DOS code.
  int Create(const std::string& destination, mode_t mode, bool exactMode = false);
  // Appends bytes; 0 or a DOS code (the file is then discarded).
  int Append(const void* data, size_t count);
  // Flushes the file to disk and gives it its name, in place of whatever had
  // that name (a link of that name is replaced, never followed), or, with
  // replaceExisting false, only while nothing has that name (else EEXIST).
  // 0 or a DOS code; on failure nothing is left behind.
  int Commit(FileImprint* imprint = nullptr, bool replaceExisting = true);
  // Removes the unfinished file.
  void Discard();

  // The errno value of the last failure, for the message.
  int FailureErrno() const { return failureErrno_; }
  // Owner and group for the finished file (best effort; -1 keeps them).
  void SetOwner(uid_t owner, gid_t group) {
    owner_ = owner;
    group_ = group;
  }

 private:
  int Fail(int err);
  int FillHoleAtEnd();

  int fd_ = -1;
  bool unnamed_ = false;
  bool exactMode_ = false;
  mode_t mode_ = 0;
  uid_t owner_ = static_cast<uid_t>(-1);
  gid_t group_ = static_cast<gid_t>(-1);
  std::string folder_;
  std::string destination_;
  std::string temporary_;  // its name while it has one
  StreamChecksum checksum_;
  bool holeAtEnd_ = false;
  int failureErrno_ = 0;
};

// The imprint of the file open on fd, read from its start to its end: what
// a later replacement checks that the file still is. 0 or a DOS code.
int ImprintOfOpenFile(int fd, FileImprint& imprint);

// What a replacement checks and keeps besides the copy.
struct ReplaceChecks {
  // The file as it was read: the replacement refuses a file that is no
  // longer that one (another file under the name, or other contents).
  const FileImprint* original = nullptr;
  // Keeps the replaced file's bytes beside it under a free backup name
  // (see BackupNameCandidate), named in backupName.
  bool keepBackup = false;
};

// Replaces the file that destination names (a symbolic link is followed to
// its file, which is replaced while the link stays) with the bytes of the
// file `expected` describes, provided that file still holds exactly what was
// written (same file, size and checksum). The new contents keep the
// replaced file's permission bits and, where allowed, its owner. Answers 0
// or a DOS code; reason then says why, in words.
int ReplaceFileWith(const FileImprint& expected, const std::string& destination, std::string& reason,
                    const ReplaceChecks& checks = {}, std::string* backupName = nullptr);

// The backup names of a file: FILE.orig, then FILE.orig.1, FILE.orig.2, ...
// A new backup takes the number behind the highest one there, so the
// newest backup has the highest number; an existing one is never replaced.
inline constexpr const char* kBackupSuffix = ".orig";
inline constexpr int kBackupNames = 1000;
std::string BackupNameCandidate(const std::string& file, int index);
// The newest backup of a file (the last name taken); empty: none.
std::string NewestBackupOf(const std::string& file);

// Puts backup (the newest backup of file, NewestBackupOf) back in file's
// place (through a new file, as any replacement) and removes it. 0 or a
// DOS code.
int RestoreBackup(const std::string& file, const std::string& backup, std::string& reason);

// The DOS code for a copy that no longer holds what was written (data error).
inline constexpr int kErrCopyChanged = 23;

}  // namespace veltron
