// base64.cpp - base64 encoding, see base64.h.
#include "mail/base64.h"

#include <cstdint>

namespace tvn::mail {

// Checks the room first, then turns each three bytes into four characters and pads what is left
// over, so nothing is ever written past `out_room`.
bool base64_encode(const void* data, std::size_t size, char* out,
                   std::size_t out_room) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (out_room == 0) return false;
  // Compared this way round so that a huge `size` cannot overflow.
  if (size > (out_room - 1) / 4 * 3) {
    out[0] = '\0';
    return false;
  }
  const auto* in = static_cast<const uint8_t*>(data);
  char* next = out;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t group =
        (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *next++ = kAlphabet[(group >> 18) & 63];
    *next++ = kAlphabet[(group >> 12) & 63];
    *next++ = kAlphabet[(group >> 6) & 63];
    *next++ = kAlphabet[group & 63];
  }
  const std::size_t rest = size - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: the single byte "A" (0x41) gives "QQ==".
    uint32_t group = uint32_t{in[i]} << 16;
    if (rest == 2) group |= uint32_t{in[i + 1]} << 8;
    *next++ = kAlphabet[(group >> 18) & 63];
    *next++ = kAlphabet[(group >> 12) & 63];
    *next++ = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    *next++ = '=';
  }
  *next = '\0';
  return true;
}

}  // namespace tvn::mail
