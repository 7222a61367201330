// pass_through_file_system.h - a file system for tests that passes every
// call on to the native one; a test derives from it and overrides only the
// call it makes fail or stall.
//
// Used on whatever thread the code under test uses its file system.
#ifndef TVN_TESTS_SUPPORT_PASS_THROUGH_FILE_SYSTEM_H
#define TVN_TESTS_SUPPORT_PASS_THROUGH_FILE_SYSTEM_H

#include <string>

#include "files/file_system.h"

namespace tvn::testing {

class PassThroughFileSystem : public files::FileSystem {
 public:
  files::FileHandle OpenForReading(const std::string& path,
                                   std::string& refusal) override {
    return native_.OpenForReading(path, refusal);
  }
  long Read(files::FileHandle file, void* buffer, std::size_t size) override {
    return native_.Read(file, buffer, size);
  }
  files::TargetFacts Inspect(const std::string& path) override {
    return native_.Inspect(path);
  }
  files::FileHandle CreateTemporaryBeside(const std::string& target,
                                          std::string& temp_path) override {
    return native_.CreateTemporaryBeside(target, temp_path);
  }
  files::FileHandle OpenForAppending(const std::string& path,
                                     std::string& refusal) override {
    return native_.OpenForAppending(path, refusal);
  }
  bool EndsWithLineEnd(files::FileHandle file) override {
    return native_.EndsWithLineEnd(file);
  }
  bool SetPermissions(files::FileHandle file, unsigned permissions) override {
    return native_.SetPermissions(file, permissions);
  }
  long Write(files::FileHandle file, const void* data,
             std::size_t size) override {
    return native_.Write(file, data, size);
  }
  bool SyncToDisk(files::FileHandle file) override {
    return native_.SyncToDisk(file);
  }
  bool Close(files::FileHandle file) override { return native_.Close(file); }
  bool Rename(const std::string& from, const std::string& to) override {
    return native_.Rename(from, to);
  }
  void Remove(const std::string& path) override { native_.Remove(path); }

 protected:
  files::FileSystem& native_ = files::NativeFileSystem();
};

}  // namespace tvn::testing

#endif  // TVN_TESTS_SUPPORT_PASS_THROUGH_FILE_SYSTEM_H
