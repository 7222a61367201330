// out_file.cpp - the shared replace-in-one-step, with the words of why it
// failed.
#include "report/out_file.h"

namespace tvn::report {

bool WriteOutFile(files::FileSystem& fs, const std::string& path, std::string_view bytes,
                  std::string& failure) {
  if (files::ReplaceFile(fs, path, bytes, 0644)) return true;
  const std::string reason = files::ReasonOfLastFailure();
  const files::TargetFacts target = fs.Inspect(path);
  failure = !target.refusal.empty() ? target.refusal
                                    : "cannot write \"" + path + "\": " + reason;
  return false;
}

}  // namespace tvn::report
