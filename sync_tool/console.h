// console.h - where the console tool's progress and result words go: text,
// text colour by console attribute value, clock names (windows-1251 bytes)
// and the key press that ends a paused run.
//
// Used by the main thread and, through the answer handlers, by the engine's
// receiver thread.  Every call is atomic; a caller that needs several calls
// to stay together (a handler's colour, line and colour back) holds Lock()
// across them; it is recursive.
#ifndef TVN_SYNC_TOOL_CONSOLE_H
#define TVN_SYNC_TOOL_CONSOLE_H

#include <mutex>
#include <string>
#include <string_view>

namespace tvn::sync {

// Console text attributes the tool uses.
inline constexpr int kColourMagenta = 5;
inline constexpr int kColourLightGrey = 7;
inline constexpr int kColourDarkGrey = 8;
inline constexpr int kColourLightGreen = 10;
inline constexpr int kColourLightRed = 12;
inline constexpr int kColourWhite = 15;

class Console {
 public:
  virtual ~Console() = default;

  virtual void SetColour(int attribute) = 0;
  virtual void Write(std::string_view text) = 0;
  // A clock name as stored (windows-1251), shown in the console's charset.
  virtual void WriteName(std::string_view cp1251_name) = 0;
  // Waits for one key press (or whatever stands for it); never echoes.
  virtual void WaitForKey() = 0;
  // Hands what was written so far on (a redirected output is buffered
  // between the run's pauses, which keeps thousands of lines cheap).
  virtual void Flush() {}

  std::unique_lock<std::recursive_mutex> Lock() {
    return std::unique_lock<std::recursive_mutex>(mutex_);
  }

 protected:
  std::recursive_mutex mutex_;
};

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_CONSOLE_H
