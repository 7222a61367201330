// file_system.cpp - what every platform's file system shares: writing a
// buffer to its end and replacing a file's contents in one step.
#include "files/file_system.h"

namespace tvn::files {

bool WriteAll(FileSystem& fs, FileHandle file, std::string_view bytes) {
  while (!bytes.empty()) {
    const long put = fs.Write(file, bytes.data(), bytes.size());
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

bool ReplaceFile(FileSystem& fs, const std::string& path,
                 std::string_view bytes, unsigned new_file_permissions) {
  const TargetFacts target = fs.Inspect(path);
  if (!target.refusal.empty()) return false;
  if (target.exists && !target.writable) return false;

  std::string temp_path;
  const FileHandle file = fs.CreateTemporaryBeside(target.real_path, temp_path);
  if (file == kNoFile) return false;
  const unsigned permissions =
      target.exists ? target.permissions : new_file_permissions;
  bool ok = fs.SetPermissions(file, permissions);
  ok = ok && WriteAll(fs, file, bytes) && fs.SyncToDisk(file);
  ok = fs.Close(file) && ok;
  ok = ok && fs.Rename(temp_path, target.real_path);
  if (!ok) fs.Remove(temp_path);
  return ok;
}

}  // namespace tvn::files
