// The line rule of the device list and SMTP settings files.
#include "text/line_cutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tvn::text::LineCutter;

// The lines of `bytes` fed in chunks of `chunk` bytes, each as "line" or
// "line|cut".
std::vector<std::string> Cut(const std::string& bytes, std::size_t capacity,
                             std::size_t chunk) {
  std::vector<std::string> lines;
  // The cut mark is joined to the line's own text, so comparing one vector of strings checks
  // contents, order, number and marks at once.
  LineCutter cutter(capacity, [&](std::string& line, bool cut) {
    lines.push_back(line + (cut ? "|cut" : ""));
  });
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    cutter.Feed(bytes.data() + at, std::min(chunk, bytes.size() - at));
  }
  // Only here can a last line without LF come out, as Feed cannot tell that no more bytes follow:
  // "a\r\nb\nc" gives its "c" at this call.
  cutter.Finish();
  return lines;
}

TEST(LineCutter, CutsByTheFilesRuleWhereverTheChunksEnd) {
  const struct {
    const char* what;
    std::string bytes;
    std::size_t capacity;
    std::vector<std::string> lines;
  } cases[] = {
      {"LF and CR LF; a last line without LF counts", "a\r\nb\nc", 8,
       {"a", "b", "c"}},
      {"CR is dropped wherever it stands", "a\rb\r\r\n\r", 8, {"ab"}},
      {"empty lines are lines, a file's end is not", "\n\nx\n", 8,
       {"", "", "x"}},
      {"bytes past the capacity are left out and marked", "abcdef\nab\n", 4,
       {"abcd|cut", "ab"}},
      {"a cut last line counts", "abcdef", 4, {"abcd|cut"}},
      {"CR does not count against the capacity", "ab\r\r\rcd\n", 4, {"abcd"}},
  };
  for (const auto& c : cases) {
    // Chunks of 1 part CR from LF and a long line at every byte; 64 is longer than every case and
    // feeds it in a single call.
    for (const std::size_t chunk : {1, 2, 3, 64}) {
      EXPECT_EQ(Cut(c.bytes, c.capacity, chunk), c.lines)
          << c.what << ", chunks of " << chunk;
    }
  }
}

}  // namespace
