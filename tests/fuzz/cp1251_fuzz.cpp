// cp1251_fuzz.cpp - any bytes through the windows-1251 conversions: as a
// stored name to Unicode and to terminal character sets, and as typed
// UTF-8 text to windows-1251.
//
// Checks beyond "no crash": both directions undo each other (apart from the
// one unassigned byte 0x98), and a name shown on a terminal never carries a
// control character, whatever the character set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/cp1251.h"
#include "text/terminal_text.h"

namespace {

// C0 controls and DEL in any output; C1 controls (U+0080..U+009F) in UTF-8.
bool HasControl(std::string_view text, bool utf8) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (utf8 && byte == 0xC2 && i + 1 < text.size() &&
        static_cast<uint8_t>(text[i + 1]) < 0xA0)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Stored name to Unicode and back.
  const std::string unicode = tvn::text::Cp1251ToUtf8(bytes);
  std::string back;
  const bool converted = tvn::text::Utf8ToCp1251(unicode, back);
  if (bytes.find('\x98') == std::string_view::npos) {
    if (!converted || back != bytes) __builtin_trap();
  } else if (converted) {
    __builtin_trap();  // U+FFFD has no windows-1251 byte
  }

  // Typed text to windows-1251 and back.
  std::string stored;
  if (tvn::text::Utf8ToCp1251(bytes, stored) &&
      tvn::text::Cp1251ToUtf8(stored) != bytes)
    __builtin_trap();

  // Names on terminals.
  for (const char* charset : {"UTF-8", "CP866", "KOI8-R", "ASCII", "no-such"}) {
    const std::string shown = tvn::text::Cp1251ToTerminal(bytes, charset);
    if (HasControl(shown, std::string_view(charset) == "UTF-8"))
      __builtin_trap();
  }
  return 0;
}
