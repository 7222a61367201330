// Tests of the console tool's device table and of its two answer handlers,
// which are called directly with datagrams built by the wire module.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocol/engine_internal.h"
#include "sync_tool/answer_handlers.h"
#include "sync_tool/device_table.h"
#include "tests/sync_tool/sync_tool_test_console.h"
#include "protocol/wire.h"

namespace tvn::sync {
namespace {

// Checks three levels in turn: direct calls on the device table, answers fed straight to the two
// handlers, and answers passed through the engine with a source address. A shared fixture holds a
// table with two listed clocks, a console that records output, and the answer context built from
// both. Tests send an answer, then compare the text taken from the console and the row left in the
// table. Taking the text empties the recording, so each check sees only what was printed since the
// last one. The last test runs the handlers on a second thread while the main thread copies rows.
struct Mac {
  uint8_t bytes[6];
};
// Hall and Lobby differ only in the last byte, so a lookup that compared fewer than all six bytes
// would mix them up. kStranger is never put into a table and stands for an unlisted clock.
constexpr Mac kHall = {{0x00, 0x11, 0x22, 0x33, 0x44, 0xAA}};
constexpr Mac kLobby = {{0x00, 0x11, 0x22, 0x33, 0x44, 0xBB}};
constexpr Mac kStranger = {{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01}};
constexpr uint8_t kIp20[4] = {192, 168, 1, 20};
constexpr uint8_t kIp30[4] = {10, 0, 0, 30};

std::string NameOf(const device_table& table, int32_t index) {
  return device_table_row(table, index).name;
}

// A put returns the row's index: a new MAC gets the next one, a known MAC gets its old one back.
// Hall therefore returns 0 both times, and the count stays at 2 after three puts.
TEST(SyncDeviceTable, KeepsFirstSeenOrderAndUpdatesRepeatedMac) {
  device_table table;
  EXPECT_EQ(0, device_table_put(table, kHall.bytes, "Hall", kIp20, 0x1234, 0));
  EXPECT_EQ(1, device_table_put(table, kLobby.bytes, "Lobby", kIp30, 1, 1));
  // The later row wins everything but its place.
  EXPECT_EQ(0,
            device_table_put(table, kHall.bytes, "Hall 2", kIp30, 0xBEEF, 3));
  ASSERT_EQ(2, device_table_count(table));

  const device_row hall = device_table_row(table, 0);
  EXPECT_EQ(0, std::memcmp(hall.mac, kHall.bytes, 6));
  EXPECT_STREQ("Hall 2", hall.name);
  EXPECT_EQ(0, std::memcmp(hall.ip, kIp30, 4));
  EXPECT_EQ(0xBEEF, hall.password);
  EXPECT_EQ(3, hall.status);
  EXPECT_STREQ("Lobby", device_table_row(table, 1).name);
}

TEST(SyncDeviceTable, SettersFindRowsByMacAndReportUnknownOnes) {
  device_table table;
  device_table_put(table, kHall.bytes, "Hall", kIp20, 0x1234, 7);
  device_table_put(table, kLobby.bytes, "Lobby", kIp20, 0x5678, 0);

  // Setters return the index of the row they changed, or -1 for an unknown MAC. Unlike a put they
  // never append, which the count of 2 below confirms.
  EXPECT_EQ(1, device_table_set_status(table, kLobby.bytes, kStatusOk));
  EXPECT_EQ(-1, device_table_set_status(table, kStranger.bytes, kStatusOk));
  EXPECT_EQ(-1, device_table_set_name_ip(table, kStranger.bytes, "X", kIp30));
  EXPECT_EQ(2, device_table_count(table));

  // Name and IP change; password and status stay.
  EXPECT_EQ(0, device_table_set_name_ip(table, kHall.bytes, "Renamed", kIp30));
  const device_row hall = device_table_row(table, 0);
  EXPECT_STREQ("Renamed", hall.name);
  EXPECT_EQ(0, std::memcmp(hall.ip, kIp30, 4));
  EXPECT_EQ(0x1234, hall.password);
  EXPECT_EQ(7, hall.status);
  EXPECT_EQ(kStatusOk, device_table_status(table, 1));
}

TEST(SyncDeviceTable, CutsNamesToThirtyOneBytes) {
  device_table table;
  const std::string long_name(40, 'n');
  // Both ways of writing a name must apply the same limit: 40 bytes come back as 31 here, and 41
  // bytes do too through the setter below.
  device_table_put(table, kHall.bytes, long_name.c_str(), kIp20, 0, 0);
  EXPECT_EQ(std::string(31, 'n'), NameOf(table, 0));
  device_table_set_name_ip(table, kHall.bytes, (long_name + "x").c_str(),
                           kIp20);
  EXPECT_EQ(std::string(31, 'n'), NameOf(table, 0));
}

TEST(SyncDeviceTable, FindsEachOfManyRows) {
  device_table table;
  constexpr int kRows = 20000;
  for (int i = 0; i < kRows; ++i) {
    // The index is spread over the last three bytes, so every row has its own MAC and its expected
    // position can be worked out again from the MAC. For example, i = 997 gives bytes 0, 3 and
    // 229.
    const uint8_t mac[6] = {0x02,
                            0,
                            0,
                            static_cast<uint8_t>(i >> 16),
                            static_cast<uint8_t>(i >> 8),
                            static_cast<uint8_t>(i)};
    ASSERT_EQ(i, device_table_put(table, mac, "c", kIp20, 0, 0));
  }
  // A step of 997 samples 21 rows, from 0 to 19940, across the whole table. The setter must return
  // the same index that the put gave.
  for (int i = 0; i < kRows; i += 997) {
    const uint8_t mac[6] = {0x02,
                            0,
                            0,
                            static_cast<uint8_t>(i >> 16),
                            static_cast<uint8_t>(i >> 8),
                            static_cast<uint8_t>(i)};
    EXPECT_EQ(i, device_table_set_status(table, mac, kStatusOk));
  }
}

std::size_t CountWarnings(const std::string& text) {
  std::size_t n = 0;
  // Each search resumes one character past the last match, so the loop moves on and ends once find
  // reports npos.
  for (auto at = text.find("warning:"); at != std::string::npos;
       at = text.find("warning:", at + 1))
    ++n;
  return n;
}

class SyncAnswerHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    device_table_put(table_, kHall.bytes, "Hall", kIp20, 0x1234, 0);
    device_table_put(table_, kLobby.bytes, "Lobby", kIp30, 0x5678, 1);
  }

  // The datagram as the engine hands it over: zero padded to 511 bytes.
  static std::vector<uint8_t> Padded(const uint8_t* data, std::size_t size) {
    // Only the size bytes the builder reported are copied. The callers' arrays are not
    // initialised, so their leftover bytes must not reach the handler; it sees zeros there. size
    // must not exceed wire::kMaxDatagram.
    std::vector<uint8_t> buffer(wire::kMaxDatagram, 0);
    std::memcpy(buffer.data(), data, size);
    return buffer;
  }
  void Answer(uint8_t type, const Mac& mac) {
    uint8_t datagram[wire::kMaxDatagram];
    ethtablo_mac from;
    std::memcpy(from.bytes, mac.bytes, 6);
    const std::size_t size = wire::BuildHeaderOnlyAnswer(datagram, type, from);
    // The padded buffer is a temporary that lives until the end of this statement, so the pointer
    // is good only during the call.
    on_device_answer(&context_, Padded(datagram, size).data());
  }
  void State(uint32_t state, uint32_t param) { StateOf(kHall, state, param); }
  void StateOf(const Mac& mac, uint32_t state, uint32_t param) {
    uint8_t datagram[wire::kMaxDatagram];
    ethtablo_mac from;
    std::memcpy(from.bytes, mac.bytes, 6);
    const std::size_t size =
        wire::BuildStateAnswer(datagram, from, state, param);
    on_device_answer(&context_, Padded(datagram, size).data());
  }

  device_table table_;
  test::RecordingConsole console_;
  // Members are built in the order they are declared, so context_ has to stay below the table and
  // console it is built from.
  AnswerContext context_{table_, console_};
};

TEST_F(SyncAnswerHandlers, DeviceInfoIsPrintedAndRenamesAListedClock) {
  ethtablo_info info{};
  std::memcpy(info.mac.bytes, kHall.bytes, 6);
  std::strcpy(info.name,
              "\xd7\xe0\xf1\xfb");  // Cyrillic, as the clock sends it
  const uint8_t ip[4] = {172, 16, 0, 9};
  std::memcpy(info.ip, ip, 4);
  // Appears in the expected text as 1.05: the high byte is 1 and the low byte 5. The date set
  // below is printed day first, as 10.11.2013.
  info.version = 0x0105;
  info.versionDate = wire::DeviceDateFromCalendar(2013, 11, 10);

  on_device_info(&context_, &info);

  EXPECT_EQ(
      "<7>DEVICE:\n\r"
      "   mac = 00:11:22:33:44:AA\n\r"
      "    ip = 172.16.0.9\n\r"
      "  name = {\xd7\xe0\xf1\xfb} (1.05/10.11.2013)\n\r"
      "<8>",
      console_.Take());
  const device_row hall = device_table_row(table_, 0);
  EXPECT_STREQ("\xd7\xe0\xf1\xfb", hall.name);
  EXPECT_EQ(0, std::memcmp(hall.ip, ip, 4));
  // A device-info answer replaces only name and IP. The password and status from SetUp must
  // survive it.
  EXPECT_EQ(0x1234, hall.password);
  EXPECT_EQ(0, hall.status);
}

TEST_F(SyncAnswerHandlers, DeviceInfoOfAnUnlistedClockAddsNoRow) {
  ethtablo_info info{};
  std::memcpy(info.mac.bytes, kStranger.bytes, 6);
  std::strcpy(info.name, "Stranger");
  on_device_info(&context_, &info);
  // The answer is still printed although the clock is not listed; only the table is left alone.
  EXPECT_NE(std::string::npos, console_.Take().find("DE:AD:BE:EF:00:01"));
  EXPECT_EQ(2, device_table_count(table_));
  EXPECT_STREQ("Hall", device_table_row(table_, 0).name);
}

// A flood of answers of every kind for clocks nobody listed (anyone on the
// LAN can forge them) prints the first few in full and then one count
// line; listed clocks are always printed.
TEST_F(SyncAnswerHandlers, AFloodOfUnlistedAnswersOfEveryKindPrintsACountLine) {
  ethtablo_info stranger{};
  std::strcpy(stranger.name, "Stranger");
  ethtablo_info hall{};
  std::memcpy(hall.mac.bytes, kHall.bytes, 6);
  std::strcpy(hall.name, "Hall");
  constexpr int kFlood = 20000;
  for (int i = 0; i < kFlood; ++i) {
    // The first four MAC bytes stay zero and i fills the last two, so each of the 20000 answers
    // comes from a different clock, and none of them is Hall or Lobby.
    stranger.mac.bytes[4] = static_cast<uint8_t>(i >> 8);
    stranger.mac.bytes[5] = static_cast<uint8_t>(i);
    Mac mac;
    std::memcpy(mac.bytes, stranger.mac.bytes, 6);
    // The four kinds take turns, so the first eight answers hold exactly two of each. The expected
    // counts below rest on this order.
    switch (i % 4) {
      case 0:
        on_device_info(&context_, &stranger);
        break;
      case 1:
        Answer(ETH_ANS_DATETIME, mac);
        break;
      case 2:
        Answer(ETH_BAD_PASS, mac);
        break;
      case 3:
        StateOf(mac, 6, 0);
        break;
    }
    // Runs at i = 0, 5000, 10000 and 15000, mostly long after the limit for unlisted clocks is
    // used up. All four must still be printed.
    if (i % 5000 == 0) on_device_info(&context_, &hall);
  }
  context_.PrintUnlistedLeftOut();
  context_.PrintUnlistedLeftOut();  // nothing new: no second line
  const std::string out = console_.Take();
  const auto count = [&out](const std::string& what) {
    std::size_t found = 0;
    for (std::size_t at = out.find(what); at != std::string::npos;
         at = out.find(what, at + 1))
      ++found;
    return found;
  };
  // The first eight unlisted answers, two of each kind, and Hall's four.
  EXPECT_EQ(2u + 4u, count("DEVICE:\n\r"));
  EXPECT_EQ(2u, count(": Datetime updated\n"));
  EXPECT_EQ(2u, count(": Error!!! Bad password!\n"));
  EXPECT_EQ(2u, count("undef (6)\n"));
  // 20000 unlisted answers less the 8 printed in full leave 19992. The text must end with this
  // line, which also shows that the second call above added nothing.
  EXPECT_TRUE(out.ends_with(
      "<7>DEVICE: 19992 more answers of clocks not in the list, not shown\n"
      "<8>"))
      << out.substr(out.size() - 200);
  EXPECT_LT(out.size(), 4000u);
  EXPECT_EQ(2, device_table_count(table_));
  // Hall sent only device-info during the flood, and that does not touch its status.
  EXPECT_EQ(0, device_table_status(table_, 0));

  // The count starts afresh with the next run's context.
  AnswerContext next_run(table_, console_);
  // A single unlisted answer is within the new context's own limit, so nothing is left out and no
  // count line may follow. A count carried over from context_ would show up here.
  on_device_info(&next_run, &stranger);
  next_run.PrintUnlistedLeftOut();
  EXPECT_EQ(std::string::npos, console_.Take().find("more answers"));
}

TEST_F(SyncAnswerHandlers, ConfirmationAndRefusalSetStatus) {
  // Hall gets only refusals and Lobby only a confirmation. Both kinds for one clock would end in
  // kStatusContradicted instead, as the forged-answer cases below show.
  Answer(ETH_BAD_PASS, kHall);
  EXPECT_EQ("<7>[00:11:22:33:44:AA]: Error!!! Bad password!\n<8>",
            console_.Take());
  EXPECT_EQ(kStatusBadPassword, device_table_status(table_, 0));
  Answer(ETH_BAD_PASS, kHall);
  EXPECT_EQ(kStatusBadPassword, device_table_status(table_, 0));
  console_.Take();

  // An ignored row takes answers too; the passes read it afresh each time.
  Answer(ETH_ANS_DATETIME, kLobby);
  EXPECT_EQ("<7>[00:11:22:33:44:BB]: Datetime updated\n<8>", console_.Take());
  EXPECT_EQ(kStatusOk, device_table_status(table_, 1));
}

// Answers as the engine delivers them, each with the source address it
// came from.
class SyncForgedAnswers : public SyncAnswerHandlers {
 protected:
  // Sends one answer through engine::DeliverDatagram as if from 10.1.0.last_octet. The context is
  // a parameter, so a test can use its own in place of the fixture's.
  void From(AnswerContext* context, uint8_t last_octet, uint8_t type,
            const Mac& mac) {
    uint8_t datagram[wire::kMaxDatagram] = {};
    ethtablo_mac from;
    std::memcpy(from.bytes, mac.bytes, 6);
    std::size_t size;
    // Device-info carries a whole ethtablo_info and needs its own builder; the other types used
    // here are only a header.
    if (type == ETH_ANS_INFO) {
      ethtablo_info info{};
      info.mac = from;
      std::strcpy(info.name, "Hall");
      size = wire::BuildInfoAnswer(datagram, info);
    } else {
      size = wire::BuildHeaderOnlyAnswer(datagram, type, from);
    }
    platform::DatagramOrigin origin;
    const uint8_t address[4] = {10, 1, 0, last_octet};
    std::memcpy(origin.address, address, 4);
    origin.port = wire::kClockPort;
    engine::DeliverDatagram(datagram, size,
                            {context, on_device_info, on_device_answer},
                            origin);
  }
};

TEST_F(SyncForgedAnswers, ContradictingAnswersCountTheClockAsFailed) {
  // Inside this test the name Answer means this struct and hides the fixture's Answer() method.
  struct Answer {
    uint8_t source;
    uint8_t type;
  };
  const struct {
    const char* name;
    std::vector<Answer> answers;
    int32_t status;
    const char* warning;  // the one warning line, or null
  } cases[] = {
      {"confirmations from one address", {{2, ETH_ANS_DATETIME}, {2, ETH_ANS_DATETIME}},
       kStatusOk, nullptr},
      {"refusals from one address", {{2, ETH_BAD_PASS}, {2, ETH_BAD_PASS}},
       kStatusBadPassword, nullptr},
      {"device-info and confirmation from one address",
       {{2, ETH_ANS_INFO}, {2, ETH_ANS_DATETIME}}, kStatusOk, nullptr},
      {"a forged confirmation from another address",
       {{2, ETH_BAD_PASS}, {66, ETH_ANS_DATETIME}, {2, ETH_BAD_PASS}},
       kStatusContradicted,
       "warning: [00:11:22:33:44:AA]: answers from more than one address "
       "(10.1.0.2, 10.1.0.66), forged answers? Counted as failed.\n"},
      {"a forged device-info from another address",
       {{2, ETH_ANS_DATETIME}, {66, ETH_ANS_INFO}, {2, ETH_ANS_DATETIME}},
       kStatusContradicted,
       "warning: [00:11:22:33:44:AA]: answers from more than one address "
       "(10.1.0.2, 10.1.0.66), forged answers? Counted as failed.\n"},
      {"a refusal and a confirmation from one address",
       {{2, ETH_BAD_PASS}, {2, ETH_ANS_DATETIME}, {2, ETH_ANS_DATETIME}},
       kStatusContradicted,
       "warning: [00:11:22:33:44:AA]: both a confirmation and a refusal "
       "(10.1.0.2), forged answers? Counted as failed.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own table, console and context, so addresses and answers seen in one case
    // cannot cause a warning in the next.
    device_table table;
    test::RecordingConsole console;
    device_table_put(table, kHall.bytes, "Hall", kIp20, 0x1234, 0);
    AnswerContext context(table, console);
    for (const Answer& answer : c.answers)
      From(&context, answer.source, answer.type, kHall);
    EXPECT_EQ(c.status, device_table_status(table, 0));
    const std::string printed = console.Take();
    const std::size_t warnings = CountWarnings(printed);
    if (c.warning == nullptr) {
      EXPECT_EQ(0u, warnings) << printed;
    } else {
      // Exactly one warning is expected even when more answers follow the contradiction.
      EXPECT_EQ(1u, warnings) << printed;
      EXPECT_NE(std::string::npos, printed.find(c.warning)) << printed;
    }
  }
}

TEST_F(SyncAnswerHandlers, AnswersOfUnlistedClocksAndOtherTypesChangeNothing) {
  Answer(ETH_ANS_DATETIME, kStranger);
  EXPECT_EQ("<7>[DE:AD:BE:EF:00:01]: Datetime updated\n<8>", console_.Take());
  // Both values are written as uint8_t so that the braced list has a single element type. These
  // answers give no text between the console marks and leave Hall's status at 0.
  for (const uint8_t type : {uint8_t{ETH_ANS_AUX}, uint8_t{ETH_ANS_NV}}) {
    Answer(type, kHall);
    EXPECT_EQ("<7><8>", console_.Take()) << "type " << int{type};
  }
  EXPECT_EQ(0, device_table_status(table_, 0));
  EXPECT_EQ(1, device_table_status(table_, 1));
}

TEST_F(SyncAnswerHandlers, StateAnswersArePrintedByState) {
  // The parameter shows up only for states 1 and 5: the 9 sent with state 0 is not printed. Values
  // are printed as signed, so 0xFFFFFFFF reads -1 and the unknown state 0x80000000 reads
  // -2147483648.
  const struct {
    uint32_t state;
    uint32_t param;
    const char* line;
  } cases[] = {
      {0, 9, "ANS: idle\n"},  {1, 42, "ANS: enter 42\n"},
      {2, 0, "ANS: ready\n"}, {3, 0, "ANS: write\n"},
      {4, 0, "ANS: done\n"},  {5, 0xFFFFFFFF, "ANS: result = -1\n"},
      {6, 1, "undef (6)\n"},  {0x80000000, 0, "undef (-2147483648)\n"},
  };
  for (const auto& c : cases) {
    State(c.state, c.param);
    EXPECT_EQ(std::string("<7>") + c.line + "<8>", console_.Take())
        << "state " << c.state;
  }
  EXPECT_EQ(0, device_table_status(table_, 0));
}

}  // namespace
}  // namespace tvn::sync

namespace tvn::sync {
namespace {

// The receiver thread renames a clock and flips its status while the main
// thread copies rows: every copy must show a name with its own IP.
TEST(SyncDeviceTableThreads, RowCopiesNeverMixTwoAnswers) {
  device_table table;
  device_table_put(table, kHall.bytes, "Hall", kIp20, 0x1234, 0);
  test::RecordingConsole console;
  AnswerContext context(table, console);

  ethtablo_info first{}, second{};
  for (ethtablo_info* info : {&first, &second})
    std::memcpy(info->mac.bytes, kHall.bytes, 6);
  // 31 letters is the longest name a row keeps, which gives a half-written copy the most room to
  // show.
  std::memset(first.name, 'A', 31);
  std::memcpy(first.ip, kIp20, 4);
  std::memset(second.name, 'B', 31);
  std::memcpy(second.ip, kIp30, 4);
  std::vector<uint8_t> confirm(wire::kMaxDatagram, 0), refuse(confirm);
  ethtablo_mac hall;
  std::memcpy(hall.bytes, kHall.bytes, 6);
  wire::BuildHeaderOnlyAnswer(confirm.data(), ETH_ANS_DATETIME, hall);
  wire::BuildHeaderOnlyAnswer(refuse.data(), ETH_BAD_PASS, hall);

  std::atomic<bool> done{false};
  std::thread receiver([&] {
    for (int i = 0; i < 20000; ++i) {
      // Odd rounds send first and a confirmation, even rounds second and a refusal, so name, IP
      // and status keep changing while rows are copied.
      on_device_info(&context, i % 2 ? &first : &second);
      on_device_answer(&context, i % 2 ? confirm.data() : refuse.data());
      // Empties the recording now and then so that it does not grow through all 20000 rounds.
      if (i % 1000 == 0) console.Take();
    }
    done = true;
  });
  std::string torn;
  bool last_round = false;
  do {
    // The flag is read before the row is copied. When it is already true, that copy is made after
    // the receiver's last answer, so the final state is checked too before the loop ends.
    last_round = done;
    const device_row row = device_table_row(table, 0);
    const bool a = row.name[0] == 'A' && std::memcmp(row.ip, kIp20, 4) == 0;
    const bool b = row.name[0] == 'B' && std::memcmp(row.ip, kIp30, 4) == 0;
    // Until the first device-info lands, the row still holds the name it was put with.
    const bool untouched = std::string(row.name) == "Hall";
    // A matching first letter and IP are not enough: ten A's followed by B's would pass that test
    // with kIp20. The whole name must therefore be 31 copies of its first letter.
    if (!(a || b || untouched) ||
        (!untouched && std::string(31, row.name[0]) != row.name)) {
      torn = row.name;
      break;
    }
  } while (!last_round);
  // Reached after a break as well. The thread uses this function's locals, and destroying a
  // std::thread that was not joined ends the program.
  receiver.join();
  EXPECT_EQ("", torn) << "name and IP of two answers mixed";
  // Confirmations and refusals both came: the clock counts as failed.  The
  // last info carried the second name.
  EXPECT_EQ(kStatusContradicted, device_table_status(table, 0));
  // The last round is i = 19999, which is odd, so the final device-info was first, the one named
  // with A's.
  EXPECT_EQ('A', device_table_row(table, 0).name[0]);
}

}  // namespace
}  // namespace tvn::sync
