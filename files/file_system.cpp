// file_system.cpp - what every platform's file system shares: writing a
// buffer to its end.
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

}  // namespace tvn::files
