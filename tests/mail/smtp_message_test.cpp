// Tests of the mail's text forms: base64, the encoded subject, the body's
// line ends and dot-stuffing.
#include "mail/smtp_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mail/base64.h"
#include "text/cp1251.h"

namespace tvn::mail {
namespace {

// Converts a UTF-8 literal to the windows-1251 bytes the mail code works on. A character that does
// not convert fails the test with the text shown, but the calling test runs on.
std::string Cp1251(std::string_view utf8) {
  std::string bytes;
  EXPECT_TRUE(text::Utf8ToCp1251(utf8, bytes)) << utf8;
  return bytes;
}

// Reads the result back as a C string, so every comparison made through this helper also relies on
// the NUL that base64_encode writes after the text.
std::string Encode(std::string_view bytes) {
  char out[kBase64Room];
  EXPECT_TRUE(base64_encode(bytes.data(), bytes.size(), out, sizeof out));
  return out;
}

// A decoder kept apart from the code under test, so that an encoder error cannot cancel itself
// out. Each character adds six bits to group, and a byte is taken from the top as soon as eight
// are there. For "Zg==", Z is 25 and g is 32: 25 * 64 + 32 = 1632 in 12 bits, and 1632 >> 4 = 102,
// which is 'f'.
std::string Decode(std::string_view text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    // Padding ends the text; the two or four bits still waiting are filler and are dropped.
    if (c == '=') break;
    group = (group << 6) | static_cast<uint32_t>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

// The inputs of zero to six letters cover each remainder of a division by three, and so no, one
// and two padding characters. The binary case gives its length, as a plain literal would end at
// its NUL.
TEST(Base64, EncodesTheStandardVectors) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00\x80", 4), "//4AgA=="},  // every bit, a NUL
      {"user@example.com", "dXNlckBleGFtcGxlLmNvbQ=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.in), c.out) << "input \"" << c.in << "\"";
  }
}

TEST(Base64, RoomMustHoldTheTextAndItsNul) {
  // 63 bytes are 21 groups of three, and 21 * 4 = 84 characters.
  EXPECT_EQ(Encode(std::string(63, 'x')).size(), 84u);  // longest setting
  // Six bytes become eight characters, so with the NUL nine is an exact fit. Seven bytes need 12 +
  // 1 = 13, and the refused call must also empty the buffer, which still holds the text of the
  // call before.
  char room[9];
  EXPECT_TRUE(base64_encode("abcdef", 6, room, sizeof room));
  EXPECT_STREQ(room, "YWJjZGVm");
  EXPECT_FALSE(base64_encode("abcdefg", 7, room, sizeof room));
  EXPECT_STREQ(room, "");
  // One byte less than the exact fit: the eight characters would go in, but not their NUL.
  char none[8];
  EXPECT_FALSE(base64_encode("abcdef", 6, none, sizeof none));
  EXPECT_STREQ(none, "");
}

// Splits a folded header value into its encoded words, checking the
// 76-character line limit (with "Subject: " in front of the first line).
std::vector<std::string> Words(const std::string& value) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    // On the last line end is npos; substr cuts the huge count down to what is left of the value.
    const std::size_t end = value.find("\r\n ", start);
    const std::string line = value.substr(start, end - start);
    // 9 is the length of "Subject: " and 1 the space that starts a folded line, so the first word
    // may have 67 characters and later ones 75.
    EXPECT_LE(line.size() + (first ? 9 : 1), 76u) << line;
    EXPECT_LE(line.size(), 75u) << line;
    words.push_back(line);
    if (end == std::string::npos) break;
    // Skips CR, LF and the folding space, which belong to the header's layout and not to the word.
    start = end + 3;
  }
  return words;
}

// Decodes "=?charset?B?...?=" words and checks their charset.
std::string DecodeWords(const std::string& value, std::string_view charset) {
  std::string decoded;
  // Each word is decoded from a fresh start, so it has to be complete base64 by itself; a group
  // carried over into the next word would come out wrong.
  for (const std::string& word : Words(value)) {
    const std::string prefix = "=?" + std::string(charset) + "?B?";
    EXPECT_EQ(word.substr(0, prefix.size()), prefix) << word;
    EXPECT_EQ(word.substr(word.size() - 2), "?=") << word;
    decoded +=
        Decode(word.substr(prefix.size(), word.size() - prefix.size() - 2));
  }
  return decoded;
}

// The subject is 27 bytes in windows-1251, which gives 36 characters without padding. With 17 in
// front and 2 behind, the word has 55 and fits the first line unfolded.
TEST(HeaderText, ReportSubjectIsOneWindows1251Word) {
  const std::string subject = Cp1251("Статус синхронизации часов.");
  EXPECT_EQ(EncodeHeaderText(subject, 0),
            "=?windows-1251?B?0fLg8vPxIPHo7fXw7u3o5+D26Ogg9+Dx7uIu?=");
}

TEST(HeaderText, PlainAsciiStaysAndEverythingElseRoundTrips) {
  EXPECT_EQ(EncodeHeaderText("Clock status", 0), "Clock status");
  EXPECT_EQ(EncodeHeaderText("", 0), "");

  // Plain ASCII is not enough to stay as it is: a text with line breaks could start a new header,
  // and one with "=?" could be taken for an encoded word, so both must be encoded.
  const struct {
    std::string text;
    int32_t charset;
    std::string_view name;
  } cases[] = {
      {Cp1251("Статус синхронизации часов."), 0, "windows-1251"},
      {Cp1251(std::string(120, 'x') + "Ж"), 0, "windows-1251"},  // folded
      {"line\r\nBcc: someone@example.test", 0, "windows-1251"},
      {"looks =?encoded?= but is not", 1, "KOI8-R"},
      {"\xE4\xCF\xC2\xD2\xD9\xCA", 1, "KOI8-R"},
  };
  for (const auto& c : cases) {
    const std::string value = EncodeHeaderText(c.text, c.charset);
    // The first CR or LF must be the start of a fold. In a value without folds both searches give
    // npos, which is equal too.
    EXPECT_EQ(value.find_first_of("\r\n"), value.find("\r\n "))
        << "raw line break in " << value;
    EXPECT_EQ(DecodeWords(value, c.name), c.text) << value;
  }
}

// The 80 bytes need 108 base64 characters, more than one word can hold, so the encoder has to
// choose a place to cut.
TEST(HeaderText, Utf8CharactersAreNeverSplitBetweenWords) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Ж";  // two bytes each
  const std::string value = EncodeHeaderText(text, 2);
  const std::vector<std::string> words = Words(value);
  ASSERT_GT(words.size(), 1u);
  std::string decoded;
  for (const std::string& word : words) {
    // "=?UTF-8?B?" has 10 characters, and the closing "?=" makes it 12. As each letter is two
    // bytes, an odd size would mean one was cut in half.
    const std::string part = Decode(word.substr(10, word.size() - 12));
    EXPECT_EQ(part.size() % 2, 0u) << word;
    decoded += part;
  }
  EXPECT_EQ(decoded, text);
}

// CR LF counts as one line end, a lone CR or LF as one each: "\r\r\n\n" is CR, CR LF, LF, so
// three. A dot is doubled only at the start of a line, also when a lone CR made that start, as in
// "a\r.b".
TEST(MessageBody, LineEndsBecomeCrLfAndDotsAreStuffed) {
  const struct {
    std::string body, wire;
  } cases[] = {
      {"", ""},
      {"one\ntwo", "one\r\ntwo"},
      {"one\r\ntwo", "one\r\ntwo"},
      {"one\rtwo", "one\r\ntwo"},
      {"one\n\ntwo\n", "one\r\n\r\ntwo\r\n"},
      {"\r\r\n\n", "\r\n\r\n\r\n"},
      {".", ".."},
      {".hidden name", "..hidden name"},
      {"a\n.\nQUIT", "a\r\n..\r\nQUIT"},
      {"a\r\n.\r\nRCPT TO:<x@y>", "a\r\n..\r\nRCPT TO:<x@y>"},
      {"a\r.b", "a\r\n..b"},
      {"no.dot at start. ..", "no.dot at start. .."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrepareBody(c.body), c.wire) << "body \"" << c.body << "\"";
  }
}

// However long a line of the report, no line on the wire passes 998 bytes,
// stuffed dots included, and what a reader sees keeps every byte.
TEST(MessageBody, LongLinesAreBrokenWithinTheLimit) {
  const std::string line_998(998, 'x');
  const struct {
    std::string body, wire;
  } cases[] = {
      {line_998, line_998},
      {line_998 + "y", line_998 + "\r\ny"},
      {std::string(2000, 'z'),
       std::string(998, 'z') + "\r\n" + std::string(998, 'z') + "\r\nzzzz"},
      {"." + std::string(997, 'a'), ".." + std::string(996, 'a') + "\r\na"},
      {std::string(998, 'a') + ".b\n", std::string(998, 'a') + "\r\n..b\r\n"},
  };
  for (const auto& c : cases) {
    const std::string wire = PrepareBody(c.body);
    EXPECT_EQ(wire, c.wire) << "body of " << c.body.size() << " bytes";
  }
}

// A domain is used only with at least two labels, each of 1 to 63 characters and without
// underscores, spaces or a hyphen at either end; one trailing dot is dropped and the case kept. An
// IPv4 address given as the domain ends up in brackets too.
TEST(MessageGreeting, FullyQualifiedNameElseTheAddressLiteral) {
  const struct {
    std::string domain, address, greeting;
  } cases[] = {
      {"clock-pc.example.test", "192.0.2.10", "clock-pc.example.test"},
      {"Clock-PC.Example.TEST.", "192.0.2.10", "Clock-PC.Example.TEST"},
      {"a.b", "192.0.2.10", "a.b"},
      {"", "192.0.2.10", "[192.0.2.10]"},
      {"clock-pc", "192.0.2.10", "[192.0.2.10]"},
      {"SIMPLE MAIL SENDER", "192.0.2.10", "[192.0.2.10]"},
      {"clock_pc.example.test", "192.0.2.10", "[192.0.2.10]"},
      {"-clock.example.test", "192.0.2.10", "[192.0.2.10]"},
      {"clock-.example.test", "192.0.2.10", "[192.0.2.10]"},
      {"clock..example.test", "192.0.2.10", "[192.0.2.10]"},
      {"192.0.2.10", "192.0.2.10", "[192.0.2.10]"},
      {std::string(64, 'a') + ".test", "192.0.2.10", "[192.0.2.10]"},
      {std::string(63, 'a') + ".test", "192.0.2.10",
       std::string(63, 'a') + ".test"},
      {"", "2001:db8::1", "[IPv6:2001:db8::1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GreetingName(c.domain, c.address), c.greeting) << c.domain;
  }
}

TEST(MessageHeader, DateAndMessageIdFollowRfc5322) {
  LocalTimeParts time;
  time.year = 2014;
  time.month = 3;
  time.day = 5;
  time.weekday = 3;
  time.hour = 7;
  time.minute = 8;
  time.second = 9;
  time.utc_offset_minutes = 180;
  EXPECT_EQ(FormatMessageDate(time), "Wed, 05 Mar 2014 07:08:09 +0300");
  // -210 minutes is three and a half hours behind, so the sign applies to hours and minutes
  // together; rounding down would give -4 hours and a wrong "-0430".
  time.utc_offset_minutes = -210;
  EXPECT_EQ(FormatMessageDate(time), "Wed, 05 Mar 2014 07:08:09 -0330");
  // The number is written as 16 hex digits with its leading zero, after the local date and time
  // without the offset.
  EXPECT_EQ(FormatMessageId(time, 0x0123456789abcdefULL, "[192.0.2.10]"),
            "<20140305070809.0123456789abcdef@[192.0.2.10]>");
}

// Line ends reach the console as LF alone; every control character, C1
// controls in UTF-8 and raw included, as one "?".
TEST(MessageText, PrintableTextShowsControlCharactersAsQuestionMarks) {
  // The length is given because the text holds a NUL. With true, CR LF becomes one LF while a lone
  // CR still shows as "?"; with false, each CR and LF is a "?".
  const std::string text("250 ok\r\n\x1b[2J\rfake\x07\x7f\n\0\xd0\xb0\r", 24);
  EXPECT_EQ(PrintableText(text, true), "250 ok\n?[2J?fake??\n?\xd0\xb0?");
  EXPECT_EQ(PrintableText(text, false), "250 ok???[2J?fake????\xd0\xb0?");
  // The literals are split because "2" would otherwise be read as part of the hex escape. The byte
  // 0x9f in "\xd0\x9f" lies in the C1 range but is part of a letter, so it must stay.
  const std::string c1 = "250 \xc2\x9b" "2J \x9b" "2J \xd0\x9f \xc2\x85\r\n";
  EXPECT_EQ(PrintableText(c1, true), "250 ?2J ?2J \xd0\x9f ?\n");
  EXPECT_EQ(PrintableText(c1, false), "250 ?2J ?2J \xd0\x9f ???");
}

TEST(MessageText, SingleLineDropsLineBreaksAndNul) {
  // The length of 10 carries the text past its NUL. CR LF, lone CR, lone LF and NUL vanish without
  // a space in their place.
  EXPECT_EQ(SingleLine(std::string("a\r\nb\rc\nd\0e", 10)), "abcde");
  EXPECT_EQ(CharsetName(0), "windows-1251");
  EXPECT_EQ(CharsetName(1), "KOI8-R");
  // A number outside the known charsets also gives UTF-8.
  EXPECT_EQ(CharsetName(7), "UTF-8");
}

}  // namespace
}  // namespace tvn::mail
