// file_system.h - the file operations of the device list, the SMTP settings
// reader and the result log, behind one small interface, and the rules they
// share for files other users could plant: what is read must be a regular
// file (opened without waiting, read up to a cap), a symbolic link in a
// shared directory is followed only when its owner may be trusted, and who
// besides its owner may read or change a file that holds a secret.
//
// The native implementation (Linux in file_system_linux.cpp, Windows in
// file_system_win32.cpp) retries calls interrupted by signals; tests wrap
// it to make single operations fail.
// When one of its calls fails, the system's reason stays in place for
// ReasonOfLastFailure() until the calling thread makes another call.
// Used on whatever thread reads or writes a file; the native object has no
// state and may be shared by threads.
#ifndef TVN_FILES_FILE_SYSTEM_H
#define TVN_FILES_FILE_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvn::files {

using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;

// What a writer needs to know about the file it is to replace.
struct TargetFacts {
  bool exists = false;        // `path` names something (after links)
  bool writable = false;      // this process may write it (when it exists)
  unsigned permissions = 0;   // its permission bits (when it exists)
  std::string real_path;      // symbolic links resolved; else `path` itself
  // Set when `path` is a symbolic link that must not be followed: it lies
  // in a sticky or other-writable directory and belongs neither to this
  // user nor to the directory's owner (another user may have planted it).
  std::string refusal;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens a regular file for reading, bytes as they are, without waiting
  // for a writer or a device.  kNoFile on failure, with `refusal` set to a
  // sentence naming the file when it is there but not a regular file (a
  // FIFO, a device, a directory); `refusal` stays empty when it is missing
  // or unreadable.
  virtual FileHandle OpenForReading(const std::string& path,
                                    std::string& refusal) = 0;
  // Bytes read into `buffer`, 0 at the end of the file, -1 on failure.
  virtual long Read(FileHandle file, void* buffer, std::size_t size) = 0;

  virtual TargetFacts Inspect(const std::string& path) = 0;
  // Creates a new file with an unpredictable name in the directory of
  // `target`, exclusively, for writing, readable and writable by its owner
  // only.  Sets `temp_path` to its name; kNoFile on failure.
  virtual FileHandle CreateTemporaryBeside(const std::string& target,
                                           std::string& temp_path) = 0;
  // Opens a regular file for appending, created with owner read and write
  // when missing.  A symbolic link is followed only under the same rule as
  // Inspect's; kNoFile on failure, with `refusal` set when the link or a
  // file that is not regular was refused.
  virtual FileHandle OpenForAppending(const std::string& path,
                                      std::string& refusal) = 0;
  // True when the file is empty or its last byte is a line end (LF), so
  // that what is appended starts a line of its own.  A file opened by
  // OpenForAppending; stand-ins that do not care keep the default.
  virtual bool EndsWithLineEnd(FileHandle /*file*/) { return true; }
  virtual bool SetPermissions(FileHandle file, unsigned permissions) = 0;
  // Bytes written (possibly fewer than `size`), -1 on failure.
  virtual long Write(FileHandle file, const void* data, std::size_t size) = 0;
  // Flushes the file's data to the storage device.
  virtual bool SyncToDisk(FileHandle file) = 0;
  // False when closing reported an error (the data may be lost).
  virtual bool Close(FileHandle file) = 0;
  // Replaces `to` by `from` in one step.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  virtual void Remove(const std::string& path) = 0;
};

// The implementation for the platform the code is built for.
FileSystem& NativeFileSystem();

// The system's words for why the calling thread's last failed file call
// failed ("Permission denied"); English where the system offers it.
std::string ReasonOfLastFailure();

// Writes all of `bytes`; false when a write fails or writes nothing.
bool WriteAll(FileSystem& fs, FileHandle file, std::string_view bytes);

// Replaces the contents of the file at `path` by `bytes` in one step, so
// that a reader sees the old file or the new one, never a part: a temporary
// file beside it, written and synced, renamed over it.  A symbolic link at
// `path` is written through (under Inspect's rule).  An existing file keeps
// its permissions; a new one gets `new_file_permissions`.  False when the
// target was refused, is not writable or a step failed; the old file is
// then as it was and no temporary file is left.  ReasonOfLastFailure()
// tells why when a call failed (not for a refusal).
bool ReplaceFile(FileSystem& fs, const std::string& path,
                 std::string_view bytes, unsigned new_file_permissions);

// Who besides the owner may reach the file at `path`, for a file that
// holds a secret (all false when it cannot be examined, and on Windows,
// whose access lists this does not read).
struct FileExposure {
  bool readable_by_others = false;  // group or others may read it
  bool writable_by_others = false;  // group or others may write it
  bool folder_writable_by_others = false;  // others may write its folder
};
FileExposure ExamineExposure(const std::string& path);

}  // namespace tvn::files

#endif  // TVN_FILES_FILE_SYSTEM_H
