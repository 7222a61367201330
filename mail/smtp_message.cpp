// smtp_message.cpp - the text forms of the report message, see
// smtp_message.h.
#include "mail/smtp_message.h"

#include <algorithm>

#include "mail/base64.h"

namespace tvn::mail {
namespace {

// Input bytes per encoded word: 36 bytes give 48 base64 characters, so
// "Subject: " and the longest charset's word stay within 76 characters.
constexpr std::size_t kBytesPerWord = 36;

bool IsPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Moves `end` back so that it does not cut a UTF-8 sequence of `text`.
std::size_t Utf8Boundary(std::string_view text, std::size_t end) {
  while (end > 0 && end < text.size() &&
         (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return end;
}

}  // namespace

std::string_view CharsetName(int32_t charset) {
  switch (charset) {
    case 0:
      return "windows-1251";
    case 1:
      return "KOI8-R";
    default:
      return "UTF-8";
  }
}

std::string SingleLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') line += c;
  }
  return line;
}

std::string EncodeHeaderText(std::string_view text, int32_t charset) {
  // "=?" in plain text would read as the start of an encoded word.
  if (IsPrintableAscii(text) && text.find("=?") == std::string_view::npos) {
    return std::string(text);
  }
  const bool utf8 = charset != 0 && charset != 1;
  const std::string prefix = "=?" + std::string(CharsetName(charset)) + "?B?";
  std::string encoded;
  std::size_t start = 0;
  do {
    std::size_t end = std::min(text.size(), start + kBytesPerWord);
    if (utf8) {
      const std::size_t boundary = Utf8Boundary(text, end);
      if (boundary > start) end = boundary;  // else a broken sequence: cut
    }
    char word[kBase64Room];
    base64_encode(text.data() + start, end - start, word, sizeof word);
    if (!encoded.empty()) encoded += "\r\n ";
    encoded += prefix;
    encoded += word;
    encoded += "?=";
    start = end;
  } while (start < text.size());
  return encoded;
}

std::string PrepareBody(std::string_view body) {
  std::string prepared;
  prepared.reserve(body.size() + body.size() / 16 + 2);
  bool line_start = true;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      prepared += "\r\n";
      line_start = true;
      continue;
    }
    if (line_start && c == '.') prepared += '.';
    prepared += c;
    line_start = false;
  }
  return prepared;
}

}  // namespace tvn::mail
