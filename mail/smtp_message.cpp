// smtp_message.cpp - the text forms of the report message, see
// smtp_message.h.
#include "mail/smtp_message.h"

#include <algorithm>
#include <cstdio>

#include "mail/base64.h"
#include "text/forms.h"

namespace tvn::mail {
namespace {

// Input bytes per encoded word: 36 bytes give 48 base64 characters, so
// "Subject: " and the longest charset's word stay within 76 characters.
constexpr std::size_t kBytesPerWord = 36;

// Bytes from 0x80 up fail whether char is signed or not, and so do CR and LF; an empty text
// passes.
bool IsPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Moves `end` back so that it does not cut a UTF-8 sequence of `text`.
std::size_t Utf8Boundary(std::string_view text, std::size_t end) {
  // text[end] is the first byte left out. While it is a continuation byte the cut would split a
  // character: with a two-byte letter at 35 and 36, an end of 36 moves back to 35.
  while (end > 0 && end < text.size() &&
         (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return end;
}

bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

}  // namespace

bool IsFullyQualifiedDomain(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 255) return false;
  std::size_t labels = 0;
  std::string_view last;
  // The `<=` allows one more pass after a final dot, so a name that still ends in one shows an
  // empty label and is refused.
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || !IsLetterOrDigit(label.front()) ||
        !IsLetterOrDigit(label.back()) ||
        !std::all_of(label.begin(), label.end(),
                     [](char c) { return IsLetterOrDigit(c) || c == '-'; })) {
      return false;
    }
    ++labels;
    last = label;
    start = end + 1;
  }
  // A dotted IPv4 address passes every label test; its all-digit last label is what tells it from
  // a domain.
  const bool numeric_top = std::all_of(last.begin(), last.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  return labels >= 2 && !numeric_top;
}

std::string GreetingName(std::string_view domain,
                         std::string_view local_address) {
  if (IsFullyQualifiedDomain(domain)) {
    if (domain.ends_with('.')) domain.remove_suffix(1);
    return std::string(domain);
  }
  // A colon occurs only in IPv6 addresses, whose literal needs the "IPv6:" tag.
  const bool ipv6 = local_address.find(':') != std::string_view::npos;
  return (ipv6 ? "[IPv6:" : "[") + std::string(local_address) + "]";
}

std::string FormatMessageDate(const LocalTimeParts& time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                          "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                            "May", "Jun", "Jul", "Aug",
                                            "Sep", "Oct", "Nov", "Dec"};
  const int offset = time.utc_offset_minutes;
  // The sign is printed separately, since the remainder of a negative offset would carry its own:
  // -210 minutes gives 210, then "-0330".
  const int magnitude = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d",
                kDays[std::clamp(time.weekday, 0, 6)],
                time.day, kMonths[std::clamp(time.month, 1, 12) - 1],
                time.year, time.hour, time.minute, time.second,
                offset < 0 ? '-' : '+', magnitude / 60 % 100, magnitude % 60);
  return text;
}

std::string FormatMessageId(const LocalTimeParts& time, uint64_t random,
                            std::string_view right) {
  char left[64];
  std::snprintf(left, sizeof left, "%04d%02d%02d%02d%02d%02d.%016llx",
                time.year, time.month, time.day, time.hour, time.minute,
                time.second, static_cast<unsigned long long>(random));
  return "<" + std::string(left) + "@" + std::string(right) + ">";
}

std::string PrintableText(std::string_view text, bool keep_line_ends) {
  std::string printable;
  printable.reserve(text.size());
  while (!text.empty()) {
    const text::LeadingCharacter character = text::FirstCharacter(text);
    // The pair is tested before single characters so that CR LF becomes one line end.
    if (keep_line_ends && text.starts_with("\r\n")) {
      printable += '\n';
      text.remove_prefix(2);
      continue;
    }
    if (keep_line_ends && text.front() == '\n') {
      printable += '\n';
    } else if (character.control) {
      printable += '?';
    } else {
      printable.append(text.substr(0, character.length));
    }
    text.remove_prefix(character.length);
  }
  return printable;
}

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

// The views point into `list`, whose storage must outlive them.
std::vector<std::string_view> SplitRecipients(std::string_view list) {
  std::vector<std::string_view> addresses;
  const auto separator = [](char c) {
    return c == ',' || c == ';' || text::IsBlank(c);
  };
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = start;
    while (end < list.size() && !separator(list[end])) ++end;
    // Neighbouring separators, as in ", ", leave an empty stretch that is skipped, so no recipient
    // is ever empty.
    if (end > start) addresses.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return addresses;
}

std::string SingleLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    // These bytes are dropped, not replaced: "a", CR, LF, "b" becomes "ab", and the value cannot
    // begin another header line.
    if (c != '\r' && c != '\n' && c != '\0') line += c;
  }
  return line;
}

std::string EncodeHeaderText(std::string_view text, int32_t charset) {
  // "=?" in plain text would read as the start of an encoded word.
  if (IsPrintableAscii(text) && text.find("=?") == std::string_view::npos) {
    return std::string(text);
  }
  // Must agree with CharsetName, which names every number but 0 and 1 UTF-8.
  const bool utf8 = charset != 0 && charset != 1;
  const std::string prefix = "=?" + std::string(CharsetName(charset)) + "?B?";
  std::string encoded;
  std::size_t start = 0;
  do {
    // Each word is decoded by itself, so it must hold whole characters. 80 bytes of a single-byte
    // charset become words of 36, 36 and 8 bytes. An empty text has already returned above, so
    // each pass has at least one byte to encode.
    std::size_t end = std::min(text.size(), start + kBytesPerWord);
    if (utf8) {
      const std::size_t boundary = Utf8Boundary(text, end);
      if (boundary > start) end = boundary;  // else a broken sequence: cut
    }
    char word[kBase64Room];
    base64_encode(text.data() + start, end - start, word, sizeof word);
    // Folds the header with a line break and a blank; mail readers drop the white space between
    // neighbouring encoded words, so the text joins up again.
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
  // Only an estimate for added CRs and dots; the string grows if it is too small.
  prepared.reserve(body.size() + body.size() / 16 + 2);
  std::size_t line_length = 0;  // bytes of the current line on the wire
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\r' || c == '\n') {
      // CR LF counts as one line end, while a lone CR or LF also becomes CR LF.
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      prepared += "\r\n";
      line_length = 0;
      continue;
    }
    // Breaks only when another byte follows, so a line of exactly the greatest length gets no
    // empty line after it.
    if (line_length == kMaxLineLength) {
      prepared += "\r\n";
      line_length = 0;
    }
    // Comes after the forced break, because a dot that lands at the start of the new line needs
    // doubling too. A line holding a lone dot would end the message; it goes out as "..".
    if (line_length == 0 && c == '.') {
      prepared += '.';
      // The added dot takes up room on the line like any other byte.
      ++line_length;
    }
    prepared += c;
    ++line_length;
  }
  return prepared;
}

}  // namespace tvn::mail
