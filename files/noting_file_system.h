// noting_file_system.h - a file system that passes every call on to another
// and notes, in the system's words, why the first failed open, read or
// write failed, so that a reader that only says "no more rows" still lets
// its caller tell the user why.
//
// Used by one thread at a time, on whatever thread reads the file.
#ifndef TVN_FILES_NOTING_FILE_SYSTEM_H
#define TVN_FILES_NOTING_FILE_SYSTEM_H

#include <string>

#include "files/file_system.h"

namespace tvn::files {

class NotingFileSystem final : public FileSystem {
 public:
  explicit NotingFileSystem(FileSystem& inner) : inner_(inner) {}

  // The system's reason of the first failed call ("Permission denied"), or
  // empty.  An open refused with a sentence of its own (not a regular file,
  // a planted link) is not noted: the caller has that sentence already.
  const std::string& failure() const { return failure_; }

  FileHandle OpenForReading(const std::string& path,
                            std::string& refusal) override;
  long Read(FileHandle file, void* buffer, std::size_t size) override;
  TargetFacts Inspect(const std::string& path) override;
  FileHandle CreateTemporaryBeside(const std::string& target,
                                   std::string& temp_path) override;
  FileHandle OpenForAppending(const std::string& path,
                              std::string& refusal) override;
  bool EndsWithLineEnd(FileHandle file) override;
  bool SetPermissions(FileHandle file, unsigned permissions) override;
  long Write(FileHandle file, const void* data, std::size_t size) override;
  bool SyncToDisk(FileHandle file) override;
  bool Close(FileHandle file) override;
  bool Rename(const std::string& from, const std::string& to) override;
  void Remove(const std::string& path) override;

 private:
  void Note();

  FileSystem& inner_;
  std::string failure_;
};

}  // namespace tvn::files

#endif  // TVN_FILES_NOTING_FILE_SYSTEM_H
