// The engine's interface list on Linux, in the test's own private
// namespace: requests without a default route, no usable interface, the
// choice by TVN_INTERFACES, and the origin the callbacks see.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/engine.h"
#include "protocol/interface_choice.h"
#include "tests/support/engine_peer.h"

namespace {

using namespace tvn::testing;
namespace platform = tvn::platform;

// Drives the engine through its exported calls while routes, the loopback link and TVN_INTERFACES
// change around it, and checks the result codes and the datagrams that reach a local UdpPeer. A
// test puts back what it changed and stops the engine at its end, so that the next one finds the
// usual state. OpenDescriptors also counts the directory's own entries and handle, so its result
// is only good for comparing two calls. OriginRecorder carries what a callback saw over to the
// test's thread.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// The namespace is this test's own, so its routes and links may change.
TEST(EngineInterfaces, RequestsLeaveWithoutADefaultRoute) {
  // Deleting fails when there is no default route, so one must exist beforehand; the last line
  // adds it again for later tests.
  ASSERT_EQ(std::system("ip route del default 2>/dev/null"), 0);
  UdpPeer clock(kClockPort);
  ASSERT_EQ(ethtablo_init(kEnginePort, nullptr, nullptr, nullptr), ETH_OK);
  EXPECT_EQ(ethtablo_search(), ETH_OK);
  EXPECT_TRUE(clock.Receive(5s));
  ethtablo_deinit();
  ASSERT_EQ(std::system("ip route add default dev lo"), 0);
}

TEST(EngineInterfaces, NoUsableInterfaceFailsTheSendUntilOneComesUp) {
  ASSERT_EQ(ethtablo_init(kEnginePort, nullptr, nullptr, nullptr), ETH_OK);
  ASSERT_EQ(std::system("ip link set lo down"), 0);
  // The change reaches the engine by notification or by the failed send.
  int32_t result = ETH_OK;
  // The engine may still hold its old list just after the link went down, so the search is
  // repeated every 10 ms until one fails, for at most 5 seconds.
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       result == ETH_OK && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(10ms))
    result = ethtablo_search();
  EXPECT_EQ(result, ETH_ERR_SEND);
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  UdpPeer clock(kClockPort);
  // result still holds the failure from above, so at least one search is made after the link is up
  // again.
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       result != ETH_OK && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(10ms))
    result = ethtablo_search();
  EXPECT_EQ(result, ETH_OK) << "the interface that came up is used";
  EXPECT_TRUE(clock.Receive(5s));
  ethtablo_deinit();
}

TEST(EngineInterfaces, ChosenInterfacesFromTheEnvironment) {
  // Blanks and empty names are skipped, so " lo , ," chooses just lo. One unknown name refuses the
  // start even beside a good one.
  const struct {
    const char* value;
    int32_t expected;
  } cases[] = {{"lo", ETH_OK},
               {" lo , ,", ETH_OK},
               {"", ETH_OK},
               {"eth9", ETH_ERR_INTERFACE},
               {"lo,eth9", ETH_ERR_INTERFACE}};
  for (const auto& c : cases) {
    // Must come before ethtablo_init, which takes the choice when it starts.
    setenv("TVN_INTERFACES", c.value, 1);
    const int descriptors = OpenDescriptors();
    EXPECT_EQ(ethtablo_init(kEnginePort, nullptr, nullptr, nullptr),
              c.expected)
        << "TVN_INTERFACES=" << c.value;
    if (c.expected != ETH_OK) {
      // A refused start has to close whatever it had opened by then.
      EXPECT_EQ(OpenDescriptors(), descriptors) << c.value;
      EXPECT_EQ(ethtablo_search(), ETH_ERR_NOT_RUNNING) << c.value;
    }
    ethtablo_deinit();
  }
  // A leftover value would restrict the engine in later tests.
  unsetenv("TVN_INTERFACES");
}

TEST(EngineInterfaces, InterfaceNamesAreSplitAtCommas) {
  using Names = std::vector<std::string>;
  const struct {
    const char* list;
    Names expected;
  } cases[] = {{"", {}},
               {"eth0", {"eth0"}},
               {"eth0,eth1.20", {"eth0", "eth1.20"}},
               {" eth0 ,\teth1\t", {"eth0", "eth1"}},
               {",,eth0,,", {"eth0"}},
               {" , ", {}}};
  for (const auto& c : cases)
    EXPECT_EQ(tvn::wire::SplitInterfaceNames(c.list), c.expected)
        << "list \"" << c.list << "\"";
  // The first unknown name in list order is reported, so eth9 and not eth8; lo exists and is
  // passed over.
  EXPECT_EQ(tvn::engine::FindUnknownInterface({"lo", "eth9", "eth8"}), "eth9");
  EXPECT_EQ(tvn::engine::FindUnknownInterface({"lo"}), "");
}

// Records the origins the engine shows during callbacks.
struct OriginRecorder {
  // self is the pointer given to ethtablo_init, which is how a static function reaches the
  // recorder.
  static void TVN_CALLBACK OnAnswer(void* self, const uint8_t*) {
    auto& recorder = *static_cast<OriginRecorder*>(self);
    std::lock_guard<std::mutex> guard(recorder.mutex);
    // Has to be asked during the callback; afterwards the engine shows port 0, as the end of the
    // test below checks.
    recorder.origins.push_back(tvn::engine::CurrentOrigin());
    recorder.changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<platform::DatagramOrigin> origins;
};

TEST(EngineInterfaces, CallbacksSeeWhereTheDatagramCameFrom) {
  OriginRecorder recorder;
  ASSERT_EQ(ethtablo_init(kEnginePort, &recorder, nullptr,
                          OriginRecorder::OnAnswer),
            ETH_OK);
  UdpPeer clock(kClockPort, "127.0.0.9");
  clock.SendTo(AnswerHeader(ETH_ANS_DATETIME));
  {
    // The block releases the mutex before ethtablo_deinit; a callback waiting for it could
    // otherwise not finish while the stop waits for callbacks to end.
    std::unique_lock<std::mutex> lock(recorder.mutex);
    // The predicate also covers an answer that was recorded before the wait began.
    recorder.changed.wait_for(lock, 5s,
                              [&] { return !recorder.origins.empty(); });
  }
  ethtablo_deinit();  // no callback runs after this
  ASSERT_EQ(recorder.origins.size(), 1u);
  const platform::DatagramOrigin& origin = recorder.origins[0];
  const uint8_t expected[4] = {127, 0, 0, 9};
  EXPECT_EQ(std::memcmp(origin.address, expected, 4), 0);
  EXPECT_EQ(origin.port, kClockPort);
  EXPECT_EQ(tvn::engine::InterfaceName(origin.interface_index), "lo");
  EXPECT_EQ(tvn::engine::CurrentOrigin().port, 0) << "outside a callback";
}

}  // namespace
