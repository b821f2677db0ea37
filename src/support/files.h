// File and directory services of the host, with DOS semantics where the
// program relies on them (error codes, attributes, packed dates, masks).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <dirent.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltron {

// DOS attribute bits.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

struct DirEntry {
  std::string name;
  uint16_t dosDate = 0;
  uint16_t dosTime = 0;
  uint64_t size = 0;
  int64_t mtime = 0;  // the modification time, seconds since 1970 (UTC)
  // false: a regular file whose size and dates are not read yet (the
  // opening of the file reads them, see StampEntry).
  bool stamped = true;
};

// Sets the entry's size and dates from the file's status.
void StampEntry(DirEntry& entry, int64_t size, int64_t mtime);
// ... or from the file of path as the folder's listing reads it (a link to
// a file gives the file's); false when there is none.
bool StampEntryOf(const std::string& path, DirEntry& entry);

struct DosDateTime {
  int day, month, year, hour, minute, second;
};

// The raw system calls under the layer; tests replace members to inject
// failures (a full disk, an I/O error).
struct FileHooks {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
};
extern FileHooks fileHooks;

// First thing of the process: standard input, output and error open (to
// /dev/null where they are closed), and a file-size limit reported as a
// failed write rather than a death.
void PrepareProcessFiles();
void ResetFileHooks();

// The DOS error code of the same meaning as an errno value.
int DosErrorFromErrno(int err);
// The system's text for an errno value.
std::string SystemErrorText(int err);


// Each answers 0 or a DOS error code. Only regular files can be opened for
// reading (anything else is refused without waiting, with 5); files are
// written through the new-file module alone (support/newfile.h).
class OpenFolder;
// A file of an open folder is opened relative to it.
// mtime, when given, gets the file's modification time.
int OpenFileRead(const std::string& path, int& handle, int64_t* size = nullptr, const OpenFolder* folder = nullptr,
                 int64_t* mtime = nullptr);
int ReadBlock(int handle, void* buffer, size_t count, size_t& got);
// Reads at offset without moving the handle, until count or the end of the file.
int ReadFileAt(int handle, int64_t offset, void* buffer, size_t count, size_t& got);
int SeekFile(int handle, int64_t position);
int64_t FilePosition(int handle);
int64_t FileSizeOf(int handle);
int CloseFile(int handle);

// Looks a name up: 0 and its attributes and permission bits, or an error code.
int GetFileAttributes(const std::string& path, uint8_t& attributes, mode_t* mode = nullptr);
// A regular file (not a link) that is read-only as GetFileAttributes tells it.
bool IsReadOnlyFile(const std::string& path);
bool IsDirectory(const std::string& path);
bool PathExists(const std::string& path);
// Whether anything has that name, a dangling link included.
bool NameExists(const std::string& path);
// Whether path (links followed) names something that is neither a regular
// file nor a folder: a FIFO, a device, a socket.
bool IsSpecialFile(const std::string& path);

// Lets the process keep up to bytes of freed memory instead of handing it
// back to the system at every free: a run that opens many archives
// allocates and frees the same large buffers for every file, and giving
// them back each time costs more than the reading.
void KeepFreedMemory(size_t bytes);


// A folder held open, so that its files are opened relative to it: the
// cost of a name then does not grow with the folder's depth. Shared by
// whoever opens its files; the last holder closes it.
class OpenFolder {
 public:
  OpenFolder(std::string path, DIR* handle) : path_(std::move(path)), handle_(handle) {}
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  // The name inside the folder that path stands for, or nullptr.
  const char* NameOf(const std::string& path) const;
  int Descriptor() const;

 private:
  std::string path_;  // as given to ListFolder, ending in "/"
  DIR* handle_;
};

// One listing of a folder: its regular files whose names match mask and,
// when asked, all its subfolders (links to folders are not followed), each
// sorted by name; error is the errno of a folder that cannot be read.
// folder holds a folder named with its "/" open for its files' openings.
struct FolderListing {
  std::vector<DirEntry> files;
  std::vector<DirEntry> folders;
  int error = 0;
  std::shared_ptr<const OpenFolder> folder;
};
FolderListing ListFolder(const std::string& dir, std::string_view mask, bool withFolders);

// The regular files of dir (ending in "/") whose names match mask, sorted
// by name (links to files are followed); as in ListFolder, a regular file
// found by its entry's type is not stamped yet (see DirEntry::stamped).
std::vector<DirEntry> FindEntries(const std::string& dir, std::string_view mask);

// DOS name-mask matching with long names (base and extension split at the
// last dot, each matched separately, letter case ignored).
bool MatchMask(std::string_view mask, std::string_view name);

// The exit code of a run that cannot read a folder it needs.
inline constexpr int kExitCannotReadFolder = 2;

// Absolute path from the current directory; ".", ".." and doubled "/" folded.
// False, with problem saying why, for a relative path when the current
// directory cannot be found, or a path longer than the system opens.
bool ExpandPath(std::string_view path, std::string& full, std::string& problem);
// Directory (with its trailing "/"), name, extension (with its dot).
void SplitPath(std::string_view path, std::string& dir, std::string& name, std::string& ext);
// An existing file in dir whose name equals name case-insensitively, spelt
// as on disk; name itself when there is none.
std::string ResolveNameCase(const std::string& dir, const std::string& name);

DosDateTime UnpackDosDateTime(uint16_t dosDate, uint16_t dosTime);
// A time (seconds since 1970) as a DOS date and time in local time, the
// years held to 1980 ... 2107.
void PackDateTime(time_t when, uint16_t& dosDate, uint16_t& dosTime);

}  // namespace veltron
