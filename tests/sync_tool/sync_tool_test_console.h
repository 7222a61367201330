// sync_tool_test_console.h - a console for the console tool's tests: keeps
// everything written, with each colour change as "<N>" and each name as
// "{name}" (bytes as given), so that tests compare one string.
#ifndef TVN_TESTS_SYNC_TOOL_TEST_CONSOLE_H
#define TVN_TESTS_SYNC_TOOL_TEST_CONSOLE_H

#include <string>

#include "sync_tool/console.h"

namespace tvn::sync::test {

class RecordingConsole final : public Console {
 public:
  void SetColour(int attribute) override {
    auto hold = Lock();
    text_ += "<" + std::to_string(attribute) + ">";
  }
  void Write(std::string_view text) override {
    auto hold = Lock();
    text_ += text;
  }
  void WriteName(std::string_view cp1251_name) override {
    auto hold = Lock();
    text_ += "{" + std::string(cp1251_name) + "}";
  }
  void WaitForKey() override {
    auto hold = Lock();
    ++keys_waited_;
  }

  std::string Take() {
    auto hold = Lock();
    std::string taken;
    taken.swap(text_);
    return taken;
  }
  int keys_waited() {
    auto hold = Lock();
    return keys_waited_;
  }

 private:
  std::string text_;
  int keys_waited_ = 0;
};

}  // namespace tvn::sync::test

#endif  // TVN_TESTS_SYNC_TOOL_TEST_CONSOLE_H
