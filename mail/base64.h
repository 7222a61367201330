// base64.h - base64 encoding (RFC 4648, standard alphabet, "=" padding, no
// line breaks) for the SMTP login and for encoded header words.
// Pure function, any thread.
#ifndef TVN_MAIL_BASE64_H
#define TVN_MAIL_BASE64_H

#include <cstddef>

namespace tvn::mail {

// Room the SMTP login and password are encoded into: enough for the
// longest setting (63 bytes give 84 characters) and its terminating NUL.
inline constexpr std::size_t kBase64Room = 256;

// Characters (without the NUL) that `size` input bytes encode to.
constexpr std::size_t Base64Length(std::size_t size) {
  return (size + 2) / 3 * 4;
}

// Encodes `size` bytes of `data` into `out` and ends it with a NUL.  An
// empty input gives an empty text.  When the encoding and its NUL do not
// fit into `out_room`, `out` gets an empty text (if it has any room) and
// the result is false.
bool base64_encode(const void* data, std::size_t size, char* out,
                   std::size_t out_room);

}  // namespace tvn::mail

#endif  // TVN_MAIL_BASE64_H
