// out_file.h - the report written to the file out= names, replaced in one
// step so that a web server or a reader never sees half a page.  Main
// thread.
#ifndef TVN_REPORT_OUT_FILE_H
#define TVN_REPORT_OUT_FILE_H

#include <string>
#include <string_view>

#include "files/file_system.h"

namespace tvn::report {

// Replaces `path` by `bytes` (a new file readable by everyone: 0644; an
// existing one keeps its permissions).  False with 'cannot write "PATH":
// REASON' or the refusal of a planted link in `failure`.
bool WriteOutFile(files::FileSystem& fs, const std::string& path, std::string_view bytes,
                  std::string& failure);

}  // namespace tvn::report

#endif  // TVN_REPORT_OUT_FILE_H
