// Datagram layouts, password words and the two time encodings.
#include "protocol/wire.h"
#include "protocol/forwarded_answer.h"
#include "tests/support/ip4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tvn::wire;
using tvn::testing::IpOf;
using Bytes = std::vector<uint8_t>;

// Six different bytes, so a builder or reader that reverses, shifts or drops part of the address
// fails the comparisons below.
constexpr ethtablo_mac kMac = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

// Copies raw bytes into a vector so that comparisons go by value and a failure prints both
// sequences. The size is not checked here: the caller keeps data + size inside its buffer.
Bytes Take(const uint8_t* data, std::size_t size) {
  return Bytes(data, data + size);
}

// Bytes 0 to 5 carry the clock's address, byte 6 the request type and byte 7 is 0xFF. Comparing a
// vector of the returned size also pins the length at 8, since a longer datagram would not equal
// the expected one.
TEST(WireRequests, PlainRequestsAreHeaderOnly) {
  struct Case {
    uint8_t type;
    Bytes expected;
  };
  const Case cases[] = {
      {ETH_CMD_GET_INFO, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x03, 0xFF}},
      {ETH_CMD_GET_NET, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x04, 0xFF}},
      {ETH_CMD_GET_NV, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x07, 0xFF}},
      {ETH_CMD_GET_CONFIG, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x0A, 0xFF}},
      {ETH_CMD_GET_DATETIME, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x0D, 0xFF}},
  };
  for (const Case& c : cases) {
    uint8_t out[kMaxDatagram];
    const std::size_t size = BuildPlainRequest(out, c.type, kMac);
    EXPECT_EQ(Take(out, size), c.expected) << "type " << int(c.type);
  }
  uint8_t out[kMaxDatagram];
  // BuildSearch fills the buffer while the arguments are evaluated, so the bytes are in place
  // before Take's body copies them, whatever order the compiler evaluates the arguments in. The
  // target address is six 0xFF bytes instead of one clock's.
  EXPECT_EQ(Take(out, BuildSearch(out)),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFF}));
}

TEST(WireRequests, SetNetLayout) {
  uint8_t out[kMaxDatagram];
  // The 0xEE filling exposes any byte the builder forgets to write. With an empty name the field
  // at 8 to 39 must still come out as 32 zeros, not as leftovers of the buffer.
  std::memset(out, 0xEE, sizeof out);
  const std::size_t size =
      BuildSetNet(out, kMac, "", IpOf(192, 168, 1, 10), IpOf(255, 255, 255, 0),
                  IpOf(192, 168, 1, 1), {0x01020304, 0x0A0B0C0D});
  ASSERT_EQ(size, 60u);
  EXPECT_EQ(Take(out, 8), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x06, 0xFF}));
  EXPECT_EQ(Take(out + 8, 32), Bytes(32, 0));
  EXPECT_EQ(Take(out + 40, 12), (Bytes{0xC0, 0xA8, 0x01, 0x0A, 0xFF, 0xFF, 0xFF,
                                       0x00, 0xC0, 0xA8, 0x01, 0x01}));
  // The password words are little-endian, unlike the addresses before them: 0x01020304 goes out as
  // 04 03 02 01 at offset 52, and the second word follows at 56.
  EXPECT_EQ(Take(out + 52, 8),
            (Bytes{0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A}));
}

// The name field is 32 bytes wide, but a name gets at most 31 of them, so at least one zero ends
// it. Forty letters y are sent as 31, with the zero at offset 39. The limit counts bytes, and the
// datagram stays 60 bytes long whatever the name's length.
TEST(WireRequests, SetNetNameIsCutToThirtyOneBytesAndZeroFilled) {
  struct Case {
    std::string name;
    std::string sent;
  };
  const Case cases[] = {
      {"Hall", "Hall"},
      {std::string(31, 'x'), std::string(31, 'x')},
      {std::string(40, 'y'), std::string(31, 'y')},
      {"\xC7\xE0\xEB", "\xC7\xE0\xEB"},  // windows-1251 bytes pass unchanged
  };
  for (const Case& c : cases) {
    uint8_t out[kMaxDatagram];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(BuildSetNet(out, kMac, c.name, 0, 0, 0, {}), 60u);
    Bytes expected(c.sent.begin(), c.sent.end());
    expected.resize(32, 0);
    EXPECT_EQ(Take(out + 8, 32), expected) << "name length " << c.name.size();
  }
}

TEST(WireRequests, PasswordRequestLayouts) {
  uint8_t out[kMaxDatagram];
  const PasswordWords words{0x11223344, 0x55667788};
  const Bytes words_bytes{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};

  ASSERT_EQ(BuildSetConfig(out, kMac, 0xFFFFFFFF, 0xFFFF, 0xFFFF, words), 24u);
  EXPECT_EQ(out[6], ETH_CMD_SET_CONFIG);
  // All bits set gives eight equal bytes, which cannot show the order of the fields. The second
  // call below does that with a different value in each byte.
  EXPECT_EQ(Take(out + 8, 8), Bytes(8, 0xFF));
  EXPECT_EQ(Take(out + 16, 8), words_bytes);

  ASSERT_EQ(BuildSetConfig(out, kMac, 0x04030201, 0x0605, 0x0807, words), 24u);
  // A four-byte value and two two-byte values, each little-endian: 0x04030201, 0x0605 and 0x0807
  // line up as 1 to 8. A swapped field or byte order would break the sequence.
  EXPECT_EQ(Take(out + 8, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

  ASSERT_EQ(BuildSetNv(out, kMac, 7, words), 20u);
  EXPECT_EQ(Take(out, 8), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x09, 0xFF}));
  EXPECT_EQ(Take(out + 8, 4), (Bytes{7, 0, 0, 0}));
  EXPECT_EQ(Take(out + 12, 8), words_bytes);

  ASSERT_EQ(BuildSetDatetime(out, kMac, 437402096, words), 20u);
  EXPECT_EQ(out[6], ETH_CMD_SET_DATETIME);
  // 437402096 is 0x1A1239F0, sent lowest byte first.
  EXPECT_EQ(Take(out + 8, 4), (Bytes{0xF0, 0x39, 0x12, 0x1A}));
  EXPECT_EQ(Take(out + 12, 8), words_bytes);
}

// Each builder runs as an argument of ReadRequest, so its datagram is complete before reading
// starts. One Request serves all four reads; after each read the test looks at fields that the
// request just built carries.
TEST(WireRequests, ReadRequestGivesBackWhatWasBuilt) {
  uint8_t out[kMaxDatagram];
  const PasswordWords words = MaskPassword(0xBEEF, 1234);
  Request request;

  ASSERT_TRUE(ReadRequest(out, BuildSetNet(out, kMac, "Lobby", IpOf(10, 0, 0, 5),
                                           IpOf(255, 0, 0, 0), IpOf(10, 0, 0, 1),
                                           words),
                          request));
  EXPECT_EQ(request.type, ETH_CMD_SET_NET);
  EXPECT_EQ(std::memcmp(request.mac.bytes, kMac.bytes, 6), 0);
  EXPECT_STREQ(request.net.name, "Lobby");
  EXPECT_EQ(request.net.ip, IpOf(10, 0, 0, 5));
  EXPECT_EQ(request.net.gateway, IpOf(10, 0, 0, 1));
  // The words in the datagram are masked. The reader hands them over as they are, and the password
  // appears only after UnmaskPassword.
  EXPECT_EQ(UnmaskPassword(request.words), 0xBEEFu);

  ASSERT_TRUE(ReadRequest(out, BuildSetConfig(out, kMac, 1, 2, 3, words), request));
  EXPECT_EQ(request.config_a, 1u);
  EXPECT_EQ(request.config_b, 2u);
  EXPECT_EQ(request.config_c, 3u);

  ASSERT_TRUE(ReadRequest(out, BuildSetDatetime(out, kMac, 99, words), request));
  EXPECT_EQ(request.time, 99u);

  ASSERT_TRUE(ReadRequest(out, BuildSetNv(out, kMac, 5, words), request));
  EXPECT_EQ(request.value, 5u);
}

TEST(WireRequests, ReadRequestRefusesShortAndUnknownDatagrams) {
  uint8_t out[kMaxDatagram] = {};
  Request request;
  const std::size_t set_net = BuildSetNet(out, kMac, "x", 0, 0, 0, {});
  // 59 bytes, one short of a whole set-net request. The header is intact and names a known type,
  // so the refusal must come from checking the length against that type. The next two lines go
  // below the 8-byte header.
  EXPECT_FALSE(ReadRequest(out, set_net - 1, request));
  EXPECT_FALSE(ReadRequest(out, 7, request));
  EXPECT_FALSE(ReadRequest(out, 0, request));
  for (const uint8_t type : {0, 2, 5, 14, 16, 101, 200, 255}) {
    BuildPlainRequest(out, type, kMac);
    // 60 bytes is the length of a set-net request, the longest one built in these tests, so the
    // refusal here comes from the type and not from the length.
    EXPECT_FALSE(ReadRequest(out, 60, request)) << "type " << int(type);
  }
  // A name without a zero byte in its field reads as its first 31 bytes.
  BuildSetNet(out, kMac, "", 0, 0, 0, {});
  // Overwrites the entire name field, offsets 8 to 39, with no zero left in it. The reader has to
  // put the end in itself, or the string built from the name below would run on past the field.
  std::memset(out + 8, 'n', 32);
  ASSERT_TRUE(ReadRequest(out, 60, request));
  EXPECT_EQ(std::string(request.net.name), std::string(31, 'n'));
}

// Tries 25 pairs of password and random word. The random word travels unchanged beside the masked
// one, because unmasking needs it. The 17-bit limit is checked for passwords up to 0xFFFF with
// random words up to 32767; the full 32-bit password at the end is only checked for coming back.
TEST(WirePassword, MaskingRoundTripsAndStaysWithinSeventeenBits) {
  const uint32_t passwords[] = {0, 1, 0x1234, 0xBEEF, 0xFFFF};
  const uint32_t randoms[] = {0, 1, 17, 12345, 32767};
  for (const uint32_t p : passwords) {
    for (const uint32_t r : randoms) {
      const PasswordWords words = MaskPassword(p, r);
      EXPECT_EQ(words.rnd, r);
      EXPECT_EQ(UnmaskPassword(words), p) << "p=" << p << " r=" << r;
      EXPECT_EQ(words.pwd >> 17, 0u) << "p=" << p << " r=" << r;
      if (p == 0) {
        // A zero password masks to zero whatever the random word is.
        EXPECT_EQ(words.pwd, 0u) << "r=" << r;
      }
    }
  }
  // Full 32-bit passwords wrap and still come back.
  EXPECT_EQ(UnmaskPassword(MaskPassword(0xFFFFFFF0, 0x7FFF)), 0xFFFFFFF0u);
}

TEST(WirePassword, RandomWordsStayBelow32768) {
  // The bound keeps the drawn word within 15 bits, the range the masking test covers with 32767 as
  // its largest random word. A thousand draws are a sample: they can show a breach of the limit
  // but not prove it.
  for (int i = 0; i < 1000; ++i) EXPECT_LT(DrawRandomWord(), 32768u);
}

TEST(WireAnswers, InfoAnswerRoundTrip) {
  // Starts from all zeros because the whole structure is compared with memcmp further down,
  // including the fields this test never sets.
  ethtablo_info info{};
  info.mac = kMac;
  // The space after the last escape is needed: a hexadecimal escape takes in every hex digit that
  // follows, so a 1 written directly behind it would become part of the number.
  std::strcpy(info.name, "\xD7\xE0\xF1\xFB 1");
  const uint8_t ip[4] = {10, 1, 2, 3};
  std::memcpy(info.ip, ip, 4);
  info.mask[0] = 255;
  info.gateway[3] = 1;
  info.version = 0x0102;
  info.versionDate = 5062;

  uint8_t out[kMaxDatagram];
  const std::size_t size = BuildInfoAnswer(out, info);
  ASSERT_EQ(size, 56u);
  EXPECT_EQ(out[52], 0x02);  // minor first
  EXPECT_EQ(out[53], 0x01);
  out[6] = ETH_ANS_INFO;
  out[7] = 0x77;  // not read

  ethtablo_info read;
  // Filled with 0xAA so that a byte the reader leaves unwritten differs from the zeroed original
  // in the memcmp below.
  std::memset(&read, 0xAA, sizeof read);
  ASSERT_TRUE(ReadInfoAnswer(out, size, read));
  EXPECT_EQ(std::memcmp(&read, &info, sizeof info), 0);
  EXPECT_EQ(read.version >> 8, 1);
  EXPECT_EQ(read.version & 0xFF, 2);
}

TEST(WireAnswers, InfoAnswerEdgeCases) {
  uint8_t datagram[kMaxDatagram];
  std::memset(datagram, 0x41, sizeof datagram);  // no zero byte in the name
  datagram[6] = ETH_ANS_INFO;
  ethtablo_info read;
  std::memset(&read, 0xAA, sizeof read);
  ASSERT_TRUE(ReadInfoAnswer(datagram, 56, read));
  EXPECT_EQ(read.reserved[0], 0);
  EXPECT_EQ(read.reserved[1], 0);
  EXPECT_EQ(std::string(read.name), std::string(31, 'A'));
  EXPECT_EQ(read.name[31], 0);

  // Bytes after the name's zero are cleared, not copied.
  datagram[8] = 'B';
  datagram[9] = 0;
  // The length may exceed the 56 bytes of an info answer; the surplus is accepted. One byte fewer
  // than 56, tried below, is refused.
  ASSERT_TRUE(ReadInfoAnswer(datagram, 511, read));
  EXPECT_EQ(Take(reinterpret_cast<uint8_t*>(read.name), 32),
            [] { Bytes b(32, 0); b[0] = 'B'; return b; }());

  EXPECT_FALSE(ReadInfoAnswer(datagram, 55, read));
  EXPECT_FALSE(ReadInfoAnswer(datagram, 0, read));
}

TEST(WireAnswers, OtherAnswers) {
  uint8_t out[kMaxDatagram];
  NetSettings net;
  std::strcpy(net.name, "Gate");
  net.ip = IpOf(1, 2, 3, 4);
  ASSERT_EQ(BuildNetAnswer(out, kMac, net), 52u);
  EXPECT_EQ(out[6], ETH_ANS_NET);
  NetSettings read;
  ASSERT_TRUE(ReadNetAnswer(out, 52, read));
  EXPECT_STREQ(read.name, "Gate");
  EXPECT_EQ(read.ip, net.ip);
  EXPECT_FALSE(ReadNetAnswer(out, 51, read));

  ASSERT_EQ(BuildStateAnswer(out, kMac, 5, 0xFFFFFFFE), 16u);
  uint32_t state = 0, param = 0;
  ASSERT_TRUE(ReadStateAnswer(out, 16, state, param));
  EXPECT_EQ(state, 5u);
  // Nearly all bits set, so a reader that narrowed the value to fewer than 32 bits would be
  // caught.
  EXPECT_EQ(param, 0xFFFFFFFEu);
  EXPECT_FALSE(ReadStateAnswer(out, 15, state, param));

  ASSERT_EQ(BuildHeaderOnlyAnswer(out, ETH_BAD_PASS, kMac), 8u);
  ethtablo_mac mac;
  uint8_t type = 0;
  ASSERT_TRUE(ReadHeader(out, 8, mac, type));
  EXPECT_EQ(type, ETH_BAD_PASS);
  EXPECT_FALSE(ReadHeader(out, 7, mac, type));
}

// The values a clock shows after the header, little-endian.
TEST(WireAnswers, ValueAnswerLayouts) {
  const Bytes header = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // Answers carry 0x00 in byte 7, where requests carry 0xFF.
  auto with_header = [&](uint8_t type, Bytes payload) {
    Bytes all = header;
    all.push_back(type);
    all.push_back(0x00);
    all.insert(all.end(), payload.begin(), payload.end());
    return all;
  };
  uint8_t out[kMaxDatagram];
  EXPECT_EQ(Take(out, BuildNvAnswer(out, kMac, 0x01020304)),
            with_header(ETH_ANS_NV, {0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(Take(out, BuildConfigAnswer(out, kMac, 0x0A0B0C0D, 0x1122, 0x3344)),
            with_header(ETH_ANS_CONFIG, {0x0D, 0x0C, 0x0B, 0x0A, 0x22, 0x11,
                                         0x44, 0x33}));
  EXPECT_EQ(Take(out, BuildDatetimeAnswer(out, kMac, 437402096)),
            with_header(ETH_ANS_DATETIME, {0xF0, 0x39, 0x12, 0x1A}));
}

// The answer callback's buffer: the datagram, then zeros to 511 bytes.  The
// datagrams are written byte by byte at the documented offsets, so a reader
// that takes a field from the wrong place or from another type's payload
// shows here.
TEST(WireAnswers, ForwardedAnswerReadsOnlyItsTypesFields) {
  // Needs a size of at least 7, since the address and the type are written without a check.
  auto datagram = [](uint8_t type, std::size_t size) {
    Bytes d(size, 0);
    std::memcpy(d.data(), kMac.bytes, 6);
    d[6] = type;
    return d;
  };
  // Needs a datagram of at least 52 bytes, because the addresses end there. The name is copied
  // without an ending zero, so 32 letters fill the field completely and the reader must cut them
  // to 31.
  auto with_net = [](Bytes d, const std::string& name) {
    std::memcpy(d.data() + 8, name.data(),
                std::min<std::size_t>(kNameField, name.size()));
    const uint8_t addresses[12] = {10, 0, 0, 7, 255, 255, 255, 0, 10, 0, 0, 1};
    std::memcpy(d.data() + 40, addresses, sizeof addresses);
    return d;
  };
  // Works on a 16-byte copy so that both values can be written even when the datagram is shorter.
  // With 12 bytes, state 1 at offset 8 survives while param 7 at offset 12 is cut off, so the case
  // expects 0 for it.
  auto with_state = [](Bytes d, uint32_t state, uint32_t param) {
    Bytes padded = d;
    padded.resize(16, 0);
    PutU32(padded.data() + 8, state);
    PutU32(padded.data() + 12, param);
    padded.resize(d.size());  // a cut datagram loses what lay past its end
    return padded;
  };
  struct Case {
    const char* what;
    Bytes datagram;
    std::string name;
    bool addresses;
    uint32_t state, param;
  };
  const Case cases[] = {
      {"net answer", with_net(datagram(ETH_ANS_NET, 52), "Gate"), "Gate",
       true, 0, 0},
      {"net answer, name without zero",
       with_net(datagram(ETH_ANS_NET, 52), std::string(32, 'N')),
       std::string(31, 'N'), true, 0, 0},
      {"net answer of the header only", datagram(ETH_ANS_NET, 8), "", false, 0,
       0},
      {"state answer", with_state(datagram(ETH_ANS_STATE, 16), 5, 0xFFFFFFFE),
       "", false, 5, 0xFFFFFFFE},
      {"state answer cut after the state",
       with_state(datagram(ETH_ANS_STATE, 12), 1, 7), "", false, 1, 0},
      {"datetime answer with a payload",
       with_state(with_net(datagram(ETH_ANS_DATETIME, 52), "Gate"), 5, 6), "",
       false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buffer = c.datagram;
    // The reader gets no length, so the zero padding is what makes missing fields read as empty or
    // 0.
    buffer.resize(kMaxDatagram, 0);
    const ForwardedAnswer read = ReadForwardedAnswer(buffer.data());
    EXPECT_EQ(Take(read.mac.bytes, 6), Take(kMac.bytes, 6));
    EXPECT_EQ(read.type, c.datagram[6]);
    // Compares the whole field, not just the text up to its end, so stray bytes behind the name
    // fail too.
    EXPECT_EQ(Take(reinterpret_cast<const uint8_t*>(read.name), kNameField),
              [&] {
                Bytes field(kNameField, 0);
                std::memcpy(field.data(), c.name.data(), c.name.size());
                return field;
              }());
    const Bytes ip = c.addresses ? Bytes{10, 0, 0, 7} : Bytes(4, 0);
    const Bytes mask = c.addresses ? Bytes{255, 255, 255, 0} : Bytes(4, 0);
    const Bytes gateway = c.addresses ? Bytes{10, 0, 0, 1} : Bytes(4, 0);
    EXPECT_EQ(Take(read.ip, 4), ip);
    EXPECT_EQ(Take(read.mask, 4), mask);
    EXPECT_EQ(Take(read.gateway, 4), gateway);
    EXPECT_EQ(read.state, c.state);
    EXPECT_EQ(read.param, c.param);
  }
}

TEST(WireTime, DeviceDateFromCalendar) {
  struct Case {
    int y, m, d;
    uint32_t days;
  };
  // Days count from 2000-01-01 as 0, so 2000-02-29 is 31 + 28 = 59. The encoder goes from 36583 on
  // 2100-02-28 to 36585 on 2100-03-01, leaving a number for a 29 February that the calendar does
  // not have in 2100.
  const Case cases[] = {
      {2000, 1, 1, 0},       {2000, 2, 29, 59},     {2000, 3, 1, 60},
      {2013, 11, 10, 5062},  {2100, 2, 28, 36583},  {2100, 3, 1, 36585},
      {2001, 1, 1, 366},     {2024, 2, 29, 8825},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DeviceDateFromCalendar(c.y, c.m, c.d), c.days)
        << c.y << "-" << c.m << "-" << c.d;
}

TEST(WireTime, CalendarFromDeviceDate) {
  struct Case {
    uint16_t days;
    int y, m, d;
  };
  // The decoder follows the calendar and gives 36584 to 2100-03-01, where the encoder gives that
  // date 36585. 65535 is the largest value the 16-bit day number can hold.
  const Case cases[] = {
      {0, 2000, 1, 1},      {59, 2000, 2, 29},     {5000, 2013, 9, 9},
      {5062, 2013, 11, 10}, {36584, 2100, 3, 1},   {65535, 2179, 6, 6},
  };
  for (const Case& c : cases) {
    const CalendarDate date = CalendarFromDeviceDate(c.days);
    EXPECT_EQ(date.year, c.y) << c.days;
    EXPECT_EQ(date.month, c.m) << c.days;
    EXPECT_EQ(date.day, c.d) << c.days;
  }
}

TEST(WireTime, EncodingAndDecodingAgreeThrough2100) {
  // Stops at 2100-02-28, the last day before the two directions part. The cast loses nothing, as
  // 36583 fits in 16 bits, and the assertion ends the loop at the first mismatch instead of
  // reporting thousands.
  for (uint32_t n = 0; n <= 36583; ++n) {
    const CalendarDate date = CalendarFromDeviceDate(static_cast<uint16_t>(n));
    ASSERT_EQ(DeviceDateFromCalendar(date.year, date.month, date.day), n)
        << date.year << "-" << date.month << "-" << date.day;
  }
}

TEST(WireTime, DeviceTime) {
  // Seconds since the start of 2000: 5062 days of 86400 s make 437356800, and 12:34:56 adds 45296.
  EXPECT_EQ(DeviceTimeFromLocal(2013, 11, 10, 12, 34, 56), 437402096u);
  EXPECT_EQ(DeviceTimeFromLocal(2000, 1, 1, 0, 0, 0), 0u);
  EXPECT_EQ(DeviceTimeFromLocal(2000, 1, 2, 0, 0, 1), 86401u);
}

}  // namespace
