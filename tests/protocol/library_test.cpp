// libtvn.so as a foreign host sees it: loaded by file name, every export
// bound by name, every request's bytes checked on the clock port.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "config_window/dynamic_library.h"
#include "tests/support/engine_peer.h"
#include "tests/support/ip4.h"
#include "protocol/wire.h"

namespace {

using namespace tvn::testing;

// decltype takes each signature and calling convention from the declared export without referring
// to the function itself, so a changed declaration changes the pointer type with it.
struct Exports {
  decltype(&ethtablo_init) init;
  decltype(&ethtablo_deinit) deinit;
  decltype(&ethtablo_search) search;
  decltype(&ethtablo_get_info) get_info;
  decltype(&ethtablo_get_net) get_net;
  decltype(&ethtablo_set_net) set_net;
  decltype(&ethtablo_get_nv) get_nv;
  decltype(&ethtablo_set_nv) set_nv;
  decltype(&ethtablo_get_config) get_config;
  decltype(&ethtablo_set_config) set_config;
  decltype(&ethtablo_get_datetime) get_datetime;
  decltype(&ethtablo_set_datetime) set_datetime;
};

class LibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(library_.Open(TVN_LIBRARY_PATH)) << TVN_LIBRARY_PATH;
    Bind(exports_.init, "ethtablo_init");
    Bind(exports_.deinit, "ethtablo_deinit");
    Bind(exports_.search, "ethtablo_search");
    Bind(exports_.get_info, "ethtablo_get_info");
    Bind(exports_.get_net, "ethtablo_get_net");
    Bind(exports_.set_net, "ethtablo_set_net");
    Bind(exports_.get_nv, "ethtablo_get_nv");
    Bind(exports_.set_nv, "ethtablo_set_nv");
    Bind(exports_.get_config, "ethtablo_get_config");
    Bind(exports_.set_config, "ethtablo_set_config");
    Bind(exports_.get_datetime, "ethtablo_get_datetime");
    Bind(exports_.set_datetime, "ethtablo_set_datetime");
  }
  // Comes after the last test's TearDown, so deinit is still loaded when that calls it. The
  // pointers in exports_ must not be used once the library is closed.
  static void TearDownTestSuite() { library_.Close(); }
  // Stops the engine even when a failed ASSERT left the test early, so the next test starts from a
  // stopped one. The pointer is null if loading or binding failed.
  void TearDown() override {
    if (exports_.deinit != nullptr) exports_.deinit();
  }

  // A failed ASSERT leaves only this function: the remaining exports are still bound, and the
  // missing one stays null.
  template <typename Fn>
  static void Bind(Fn& function, const char* name) {
    void* address = library_.Symbol(name);
    ASSERT_NE(address, nullptr) << name;
    // Copies the address bit by bit, because standard C++ does not guarantee a cast from an object
    // pointer to a function pointer.
    std::memcpy(&function, &address, sizeof function);
  }

  static tvn::window::DynamicLibrary library_;
  static Exports exports_;
};

tvn::window::DynamicLibrary LibraryTest::library_;
Exports LibraryTest::exports_{};

constexpr ethtablo_mac kMac = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

TEST_F(LibraryTest, EveryRequestHasItsExactBytes) {
  const Exports& x = exports_;
  // Before init, a request must be refused.
  ASSERT_EQ(x.get_info(kMac), ETH_ERR_NOT_RUNNING);
  UdpPeer clock(kClockPort);
  ASSERT_EQ(x.init(kEnginePort, nullptr, nullptr, nullptr), ETH_OK);

  const Bytes head = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  auto with_head = [&](std::initializer_list<uint8_t> rest) {
    Bytes bytes = head;
    bytes.insert(bytes.end(), rest);
    return bytes;
  };
  struct Case {
    const char* name;
    std::function<int32_t()> send;
    Bytes expected;             // up to the password words
    // 0 also stands for requests that carry no password; the type byte decides which check
    // applies, not this value.
    uint32_t password;          // checked through the words, if any
  };
  // The name starts at byte 8 and is zero-filled up to byte 40, a field of 32 bytes. Three
  // addresses of 4 bytes follow, first octet first, which makes 52 bytes before the password
  // words.
  Bytes set_net = with_head({0x06, 0xFF, 'H', 'a', 'l', 'l'});
  set_net.resize(40, 0);
  set_net.insert(set_net.end(), {0xC0, 0xA8, 0x01, 0x0A, 0xFF, 0xFF, 0xFF, 0x00,
                                 0xC0, 0xA8, 0x01, 0x01});
  // Numbers travel low byte first: 437402096 is 0x1A1239F0 and is sent as F0 39 12 1A. In
  // set_config the last argument is the password, so only the first three appear in the expected
  // bytes.
  const Case cases[] = {
      {"search", [&] { return x.search(); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFF}, 0},
      {"get_info", [&] { return x.get_info(kMac); }, with_head({0x03, 0xFF}), 0},
      {"get_net", [&] { return x.get_net(kMac); }, with_head({0x04, 0xFF}), 0},
      {"set_net",
       [&] {
         return x.set_net(kMac, "Hall", IpOf(192, 168, 1, 10), IpOf(255, 255, 255, 0),
                          IpOf(192, 168, 1, 1), 0x1234);
       },
       set_net, 0x1234},
      {"get_nv", [&] { return x.get_nv(kMac); }, with_head({0x07, 0xFF}), 0},
      {"set_nv", [&] { return x.set_nv(kMac, 9, 0xFFFF); },
       with_head({0x09, 0xFF, 9, 0, 0, 0}), 0xFFFF},
      {"get_config", [&] { return x.get_config(kMac); }, with_head({0x0A, 0xFF}), 0},
      {"set_config",
       [&] { return x.set_config(kMac, 0xFFFFFFFF, 0xFFFF, 0xFFFF, 0); },
       with_head({0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0},
      {"get_datetime", [&] { return x.get_datetime(kMac); },
       with_head({0x0D, 0xFF}), 0},
      {"set_datetime", [&] { return x.set_datetime(kMac, 437402096, 0xBEEF); },
       with_head({0x0F, 0xFF, 0xF0, 0x39, 0x12, 0x1A}), 0xBEEF},
  };
  // Each request is received before the next is sent, so a datagram is always compared with its
  // own case.
  for (const Case& c : cases) {
    ASSERT_EQ(c.send(), ETH_OK) << c.name;
    const auto datagram = clock.Receive(5s);
    ASSERT_TRUE(datagram) << c.name;
    // The type follows the six address bytes, which are all FF in a search.
    const uint8_t type = (*datagram)[6];
    if (!tvn::wire::HasPassword(type)) {
      EXPECT_EQ(*datagram, c.expected) << c.name;
      continue;
    }
    // Two 4-byte words follow the fixed part, so set_nv has 12 + 8 = 20 bytes. The reads below
    // need this exact size.
    ASSERT_EQ(datagram->size(), c.expected.size() + 8) << c.name;
    EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(),
                           datagram->begin()))
        << c.name;
    const uint8_t* words = datagram->data() + c.expected.size();
    // The words are not compared with fixed bytes: the first must be below 32768, and unmasking
    // the pair must give back the password passed to the call, such as 0xBEEF.
    const uint32_t rnd = tvn::wire::GetU32(words);
    EXPECT_LT(rnd, 32768u) << c.name;
    EXPECT_EQ(tvn::wire::UnmaskPassword({rnd, tvn::wire::GetU32(words + 4)}),
              c.password)
        << c.name;
  }
}

TEST_F(LibraryTest, CallbacksReceiveAnswers) {
  Recorder recorder;
  ASSERT_EQ(exports_.init(kEnginePort, &recorder, Recorder::OnInfo,
                          Recorder::OnAnswer),
            ETH_OK);
  UdpPeer clock(0, "127.0.0.1");
  clock.SendTo(AnswerHeader(ETH_ANS_INFO, 1, 56));
  clock.SendTo(AnswerHeader(ETH_BAD_PASS, 2));
  // Answers arrive asynchronously, so both calls must be in before the recorded entries are read.
  ASSERT_TRUE(recorder.WaitForCalls(2));
  EXPECT_EQ(recorder.infos().at(0).mac.bytes[5], 1);
  // A refused password comes through the general answer callback, with its code in byte 6.
  EXPECT_EQ(recorder.answers().at(0)[6], ETH_BAD_PASS);
  // Stops the engine while the recorder still exists, as TearDown runs after it is destroyed. A
  // second stop also returns ETH_OK, so TearDown may repeat it, and requests are refused again as
  // before init.
  EXPECT_EQ(exports_.deinit(), ETH_OK);
  EXPECT_EQ(exports_.deinit(), ETH_OK);
  EXPECT_EQ(exports_.search(), ETH_ERR_NOT_RUNNING);
}

}  // namespace
