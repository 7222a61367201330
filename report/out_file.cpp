// out_file.cpp - a temporary file beside the target, flushed, then renamed
// over it.
#include "report/out_file.h"

namespace tvn::report {

bool WriteOutFile(files::FileSystem& fs, const std::string& path, std::string_view bytes,
                  std::string& failure) {
  const auto fail = [&] {
    failure = "cannot write \"" + path + "\": " + files::ReasonOfLastFailure();
    return false;
  };
  const files::TargetFacts target = fs.Inspect(path);
  if (!target.refusal.empty()) {
    failure = target.refusal;
    return false;
  }
  std::string temp_path;
  const files::FileHandle file = fs.CreateTemporaryBeside(target.real_path, temp_path);
  if (file == files::kNoFile) return fail();
  const unsigned permissions = target.exists ? target.permissions : 0644;
  const bool written = files::WriteAll(fs, file, bytes) &&
                       fs.SetPermissions(file, permissions) && fs.SyncToDisk(file);
  const std::string reason = written ? "" : files::ReasonOfLastFailure();
  if (!fs.Close(file) || !written || !fs.Rename(temp_path, target.real_path)) {
    failure = "cannot write \"" + path + "\": " +
              (reason.empty() ? files::ReasonOfLastFailure() : reason);
    fs.Remove(temp_path);
    return false;
  }
  return true;
}

}  // namespace tvn::report
