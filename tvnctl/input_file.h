// input_file.h - a small input file (a plan, a password file) read whole
// through the file-system seam: regular files only, so a FIFO or a device
// named by mistake is refused instead of waited on.
//
// Main thread.
#ifndef TVN_TVNCTL_INPUT_FILE_H
#define TVN_TVNCTL_INPUT_FILE_H

#include <cstddef>
#include <string>

namespace tvn::ctl {

// The file's bytes; false with `error` ("cannot read \"PATH\": REASON", or
// the sentence of a refusal) when it cannot be read whole or is larger
// than `max_bytes`.
bool ReadInputFile(const std::string& path, std::size_t max_bytes,
                   std::string& bytes, std::string& error);

}  // namespace tvn::ctl

#endif  // TVN_TVNCTL_INPUT_FILE_H
