// file_system.h - the few file operations the device list reader and
// writer need, behind one small interface.
//
// The native implementation (POSIX in file_system_posix.cpp) retries calls
// interrupted by signals; tests wrap it to make single operations fail.
// Used on whatever thread reads or writes the list; the native object has
// no state and may be shared by threads.
#ifndef TVN_DEVICE_LIST_FILE_SYSTEM_H
#define TVN_DEVICE_LIST_FILE_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvn::device_list {

using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;

// What the writer needs to know about the file it is to replace.
struct TargetFacts {
  bool exists = false;        // `path` names something (after links)
  bool writable = false;      // this process may write it (when it exists)
  unsigned permissions = 0;   // its permission bits (when it exists)
  std::string real_path;      // symbolic links resolved; else `path` itself
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens for reading, bytes as they are; kNoFile on failure.
  virtual FileHandle OpenForReading(const std::string& path) = 0;
  // Bytes read into `buffer`, 0 at the end of the file, -1 on failure.
  virtual long Read(FileHandle file, void* buffer, std::size_t size) = 0;

  virtual TargetFacts Inspect(const std::string& path) = 0;
  // Creates a new file with a unique name in the directory of `target`,
  // exclusively, for writing, with permissions 0666 less the umask.  Sets
  // `temp_path` to its name; kNoFile on failure.
  virtual FileHandle CreateTemporaryBeside(const std::string& target,
                                           std::string& temp_path) = 0;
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

}  // namespace tvn::device_list

#endif  // TVN_DEVICE_LIST_FILE_SYSTEM_H
