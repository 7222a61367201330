// line_cutter.cpp - the line rule of the device list and SMTP settings
// files, see line_cutter.h.
#include "text/line_cutter.h"

#include <algorithm>
#include <cstring>

namespace tvn::text {
namespace {

// Lines are short; a larger capacity grows the buffer on demand instead.
constexpr std::size_t kLineReserve = 1024;

}  // namespace

LineCutter::LineCutter(std::size_t capacity, LineSink sink)
    : capacity_(capacity), sink_(std::move(sink)) {
  line_.reserve(std::min(capacity, kLineReserve));
}

void LineCutter::Feed(const char* data, std::size_t size) {
  const char* const end = data + size;
  while (data < end) {
    const char* lf =
        static_cast<const char*>(std::memchr(data, '\n', end - data));
    for (const char* const stop = lf != nullptr ? lf : end; data < stop;
         ++data) {
      if (*data == '\r') continue;
      if (line_.size() < capacity_) {
        line_.push_back(*data);
      } else {
        cut_ = true;
      }
    }
    if (lf == nullptr) break;
    EndLine();
    data = lf + 1;
  }
}

void LineCutter::Finish() {
  if (!line_.empty() || cut_) EndLine();
}

void LineCutter::EndLine() {
  sink_(line_, cut_);
  line_.clear();
  cut_ = false;
}

}  // namespace tvn::text
