// input_file.cpp - reading a small file whole.
#include "tvnctl/input_file.h"

#include "files/file_system.h"
#include "files/noting_file_system.h"

namespace tvn::ctl {

// Reads a file in chunks until its end, a read error or the size limit, and closes the handle on
// each way out once the open succeeded. After a failure `bytes` may hold part of the file, so
// callers must heed the result.
bool ReadInputFile(const std::string& path, std::size_t max_bytes,
                   std::string& bytes, std::string& error) {
  files::NotingFileSystem fs(files::NativeFileSystem());
  std::string refusal;
  const files::FileHandle file = fs.OpenForReading(path, refusal);
  if (file == files::kNoFile) {
    error = !refusal.empty() ? refusal
                             : "cannot read \"" + path + "\": " + fs.failure();
    return false;
  }
  bytes.clear();
  char chunk[16384];
  bool whole = true;
  for (;;) {
    const long got = fs.Read(file, chunk, sizeof chunk);
    if (got <= 0) {
      whole = got == 0;
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
    // Checked after each append, so memory exceeds the limit by one chunk at most; exactly
    // `max_bytes` still passes.
    if (bytes.size() > max_bytes) {
      fs.Close(file);
      error = "cannot read \"" + path + "\": larger than " +
              std::to_string(max_bytes) + " bytes";
      return false;
    }
  }
  fs.Close(file);
  if (!whole) {
    error = "cannot read \"" + path + "\": " + fs.failure();
    return false;
  }
  return true;
}

}  // namespace tvn::ctl
