// The protocol engine in-process (the shared library's build): start and
// stop, the receive path, forwarding, concurrency and platform failures.
#include "protocol/engine_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_peer.h"
#include "protocol/wire.h"

// Memory that runs out inside an export: while set, every allocation of
// this thread fails (the engine allocates on the caller's thread).
namespace {
thread_local bool allocations_fail = false;
}  // namespace

// Not inlined: the compiler would otherwise see a new paired with free().
__attribute__((noinline)) void* operator new(std::size_t size) {
  if (allocations_fail) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// The engine's threads come from new (std::nothrow); this one stays with
// the system's memory, so that every block these deletes free came from
// malloc() (AddressSanitizer names any other pair a mismatch).
__attribute__((noinline)) void* operator new(std::size_t size,
                                             const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
__attribute__((noinline)) void operator delete(void* memory) noexcept {
  std::free(memory);
}
__attribute__((noinline)) void operator delete(void* memory,
                                               std::size_t) noexcept {
  std::free(memory);
}

namespace {

using namespace tvn::testing;
namespace platform = tvn::platform;

constexpr ethtablo_mac kMac = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override { ethtablo_deinit(); }

  int32_t Start() {
    return ethtablo_init(kEnginePort, &recorder_, Recorder::OnInfo,
                         Recorder::OnAnswer);
  }

  Recorder recorder_;
};

TEST_F(EngineTest, SendsWithoutARunningEngineReturnNotRunning) {
  UdpPeer clock(kClockPort);
  auto every_send_returns = [](int32_t expected) {
    EXPECT_EQ(ethtablo_search(), expected);
    EXPECT_EQ(ethtablo_get_info(kMac), expected);
    EXPECT_EQ(ethtablo_get_net(kMac), expected);
    EXPECT_EQ(ethtablo_set_net(kMac, "n", 0, 0, 0, 0), expected);
    EXPECT_EQ(ethtablo_get_nv(kMac), expected);
    EXPECT_EQ(ethtablo_set_nv(kMac, 1, 0), expected);
    EXPECT_EQ(ethtablo_get_config(kMac), expected);
    EXPECT_EQ(ethtablo_set_config(kMac, 1, 2, 3, 0), expected);
    EXPECT_EQ(ethtablo_get_datetime(kMac), expected);
    EXPECT_EQ(ethtablo_set_datetime(kMac, 1, 0), expected);
  };
  every_send_returns(ETH_ERR_NOT_RUNNING);
  ASSERT_EQ(Start(), ETH_OK);
  every_send_returns(ETH_OK);
  EXPECT_EQ(ethtablo_deinit(), ETH_OK);
  every_send_returns(ETH_ERR_NOT_RUNNING);

  int received = 0;
  while (clock.Receive(300ms)) ++received;
  EXPECT_EQ(received, 10) << "only the sends of the running engine go out";
}

TEST_F(EngineTest, StopWithoutStartIsHarmlessAndStartStillWorks) {
  EXPECT_EQ(ethtablo_deinit(), ETH_OK);
  EXPECT_EQ(ethtablo_deinit(), ETH_OK);
  ASSERT_EQ(Start(), ETH_OK);
  EXPECT_EQ(ethtablo_search(), ETH_OK);
}

TEST_F(EngineTest, TakenPortFailsToBindAndLeavesTheEngineStopped) {
  UdpPeer holder(kEnginePort, "0.0.0.0", /*reuse=*/false);
  ASSERT_TRUE(holder.bound());
  const int descriptors = OpenHandleCount();
  EXPECT_EQ(Start(), ETH_ERR_BIND);
  EXPECT_EQ(OpenHandleCount(), descriptors) << "the failed start leaks";
  EXPECT_EQ(ethtablo_search(), ETH_ERR_NOT_RUNNING);
}

TEST_F(EngineTest, SecondStartIsRefusedAndTheRunningEngineCarriesOn) {
  ASSERT_EQ(Start(), ETH_OK);
  Recorder other;
  EXPECT_EQ(ethtablo_init(kEnginePort, &other, Recorder::OnInfo,
                          Recorder::OnAnswer),
            ETH_ERR_BIND);
  UdpPeer clock(0, "127.0.0.1");
  clock.SendTo(AnswerHeader(ETH_ANS_DATETIME));
  EXPECT_TRUE(recorder_.WaitForCalls(1));
  EXPECT_EQ(other.calls(), 0u);
}

TEST_F(EngineTest, RestartDeliversToTheNewCallbacks) {
  ASSERT_EQ(Start(), ETH_OK);
  ethtablo_deinit();
  Recorder second;
  ASSERT_EQ(ethtablo_init(kEnginePort, &second, Recorder::OnInfo,
                          Recorder::OnAnswer),
            ETH_OK);
  UdpPeer clock(0, "127.0.0.1");
  clock.SendTo(AnswerHeader(ETH_ANS_DATETIME));
  EXPECT_TRUE(second.WaitForCalls(1));
  EXPECT_EQ(recorder_.calls(), 0u);
}

TEST_F(EngineTest, RequestsLeaveFromTheLocalPortToTheClockPort) {
  UdpPeer clock(kClockPort);
  ASSERT_EQ(Start(), ETH_OK);
  ASSERT_EQ(ethtablo_search(), ETH_OK);
  uint16_t from = 0;
  const auto search = clock.Receive(5s, &from);
  ASSERT_TRUE(search);
  EXPECT_EQ(*search, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFF}));
  EXPECT_EQ(from, kEnginePort);
}

TEST_F(EngineTest, DeviceInfoBecomesARecord) {
  ASSERT_EQ(Start(), ETH_OK);
  UdpPeer clock(0, "127.0.0.1");
  Bytes info = AnswerHeader(ETH_ANS_INFO, 7, 56);
  info[7] = 0x5A;                               // not read
  std::memset(info.data() + 8, 'N', 32);        // name without a zero byte
  for (int i = 40; i < 56; ++i) info[i] = static_cast<uint8_t>(i);
  clock.SendTo(info);
  clock.SendTo(AnswerHeader(ETH_ANS_INFO, 8, 55));  // too short: dropped
  Bytes named = AnswerHeader(ETH_ANS_INFO, 9, 80);
  std::memcpy(named.data() + 8, "Hall\0garbage", 12);
  clock.SendTo(named);

  ASSERT_TRUE(recorder_.WaitForCalls(2));
  const auto infos = recorder_.infos();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].mac.bytes[5], 7);
  EXPECT_EQ(infos[0].reserved[0], 0);
  EXPECT_EQ(infos[0].reserved[1], 0);
  EXPECT_EQ(std::string(infos[0].name), std::string(31, 'N'));
  EXPECT_EQ(infos[0].ip[0], 40);
  EXPECT_EQ(infos[0].gateway[3], 51);
  EXPECT_EQ(infos[0].version, 0x3534);
  EXPECT_EQ(infos[0].versionDate, 0x3736);
  EXPECT_EQ(infos[1].mac.bytes[5], 9);
  const char expected_name[32] = "Hall";
  EXPECT_EQ(std::memcmp(infos[1].name, expected_name, 32), 0);
}

TEST_F(EngineTest, LibraryBuildForwardsItsAnswerTypes) {
  ASSERT_EQ(Start(), ETH_OK);
  bool info_delivered = false;
  EXPECT_EQ(ObserveForwardedTypes(recorder_, info_delivered),
            (std::set<int>{ETH_ANS_NET, ETH_ANS_NV, ETH_ANS_CONFIG,
                           ETH_ANS_DATETIME, ETH_ANS_AUX, ETH_BAD_PASS}));
  EXPECT_TRUE(info_delivered);
}

TEST_F(EngineTest, AnswersArriveUnchangedAndNeverWithStaleBytes) {
  ASSERT_EQ(Start(), ETH_OK);
  UdpPeer clock(0, "127.0.0.1");
  Bytes long_answer = AnswerHeader(ETH_ANS_NET, 1, 300);
  for (std::size_t i = 8; i < long_answer.size(); ++i)
    long_answer[i] = static_cast<uint8_t>(i);
  clock.SendTo(long_answer);
  clock.SendTo(AnswerHeader(ETH_ANS_DATETIME, 2));
  ASSERT_TRUE(recorder_.WaitForCalls(2));
  const auto answers = recorder_.answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(std::equal(long_answer.begin(), long_answer.end(),
                         answers[0].begin()));
  EXPECT_EQ(Bytes(answers[1].begin() + 8, answers[1].end()), Bytes(503, 0))
      << "bytes of the earlier, longer datagram leaked into the later one";
}

TEST_F(EngineTest, DatagramSizeLimits) {
  ASSERT_EQ(Start(), ETH_OK);
  UdpPeer clock(0, "127.0.0.1");
  clock.SendTo({});                                       // empty
  clock.SendTo(AnswerHeader(ETH_ANS_DATETIME, 1, 512));   // one byte too long
  clock.SendTo(AnswerHeader(ETH_ANS_DATETIME, 2, 9000));  // far too long
  clock.SendTo(AnswerHeader(ETH_ANS_DATETIME, 3, 7));     // shorter than a header
  clock.SendTo(AnswerHeader(ETH_ANS_DATETIME, 4, 511));   // the largest handled
  clock.SendTo(AnswerHeader(ETH_ANS_DATETIME, 5, 8));
  ASSERT_TRUE(recorder_.WaitForCalls(2));
  const auto answers = recorder_.answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0][5], 4);
  EXPECT_EQ(answers[1][5], 5);
}

TEST_F(EngineTest, AnswersFromAnySourceAreHandledAlike) {
  ASSERT_EQ(Start(), ETH_OK);
  UdpPeer first(0, "127.0.0.1");
  UdpPeer second(0, "127.0.0.2");
  UdpPeer third(kClockPort, "127.0.0.3");
  first.SendTo(AnswerHeader(ETH_ANS_DATETIME, 1));
  second.SendTo(AnswerHeader(ETH_ANS_DATETIME, 2));
  third.SendTo(AnswerHeader(ETH_ANS_DATETIME, 3));
  EXPECT_TRUE(recorder_.WaitForCalls(3));
}

TEST_F(EngineTest, NullCallbacksDropAnswers) {
  ASSERT_EQ(ethtablo_init(kEnginePort, nullptr, nullptr, nullptr), ETH_OK);
  UdpPeer clock(0, "127.0.0.1");
  clock.SendTo(AnswerHeader(ETH_ANS_INFO, 1, 56));
  clock.SendTo(AnswerHeader(ETH_ANS_DATETIME, 1));
  EXPECT_EQ(ethtablo_search(), ETH_OK);
}

TEST_F(EngineTest, ABurstIsTakenAsItArrives) {
  ASSERT_EQ(Start(), ETH_OK);
  UdpPeer clock(0, "127.0.0.1");
  constexpr int kBurst = 2000;
  for (int i = 0; i < kBurst; ++i)
    clock.SendTo(AnswerHeader(ETH_ANS_INFO, static_cast<uint8_t>(i), 56));
  // Ten per second would need more than three minutes.
  EXPECT_TRUE(recorder_.WaitForCalls(kBurst, 30s))
      << "received " << recorder_.calls() << " of " << kBurst;
}

// A callback may send: its request goes out while the engine is running.
void TVN_CALLBACK AskForConfig(void* result, const ethtablo_info* info) {
  static_cast<std::atomic<int32_t>*>(result)->store(
      ethtablo_get_config(info->mac));
}

TEST_F(EngineTest, CallbackMaySend) {
  std::atomic<int32_t> result{-1};
  ASSERT_EQ(ethtablo_init(kEnginePort, &result, AskForConfig, nullptr),
            ETH_OK);
  UdpPeer clock(kClockPort);
  clock.SendTo(AnswerHeader(ETH_ANS_INFO, 0x42, 56));
  const auto request = clock.Receive(10s);
  ASSERT_TRUE(request);
  EXPECT_EQ(*request,
            (Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x42, ETH_CMD_GET_CONFIG, 0xFF}));
  // The request may arrive before the callback has stored its result.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       result.load() == -1 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(result.load(), ETH_OK);
}

TEST_F(EngineTest, SetNetNameEdgeCases) {
  UdpPeer clock(kClockPort);
  ASSERT_EQ(Start(), ETH_OK);
  ASSERT_EQ(ethtablo_set_net(kMac, nullptr, 0, 0, 0, 0), ETH_OK);
  const std::string long_name(300, 'L');
  ASSERT_EQ(ethtablo_set_net(kMac, long_name.c_str(), 0, 0, 0, 0), ETH_OK);
  const auto empty = clock.Receive(5s);
  const auto cut = clock.Receive(5s);
  ASSERT_TRUE(empty && cut);
  ASSERT_EQ(empty->size(), 60u);
  EXPECT_EQ(Bytes(empty->begin() + 8, empty->begin() + 40), Bytes(32, 0));
  ASSERT_EQ(cut->size(), 60u);
  Bytes expected(31, 'L');
  expected.push_back(0);
  EXPECT_EQ(Bytes(cut->begin() + 8, cut->begin() + 40), expected);
}

TEST(EngineThreads, ConcurrentSendsGoOutWhole) {
  UdpPeer clock(kClockPort);
  ASSERT_EQ(ethtablo_init(kEnginePort, nullptr, nullptr, nullptr), ETH_OK);
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        const ethtablo_mac mac = {{0, 0, 0, 0, static_cast<uint8_t>(t), 0}};
        EXPECT_EQ(ethtablo_set_datetime(mac, static_cast<uint32_t>(i),
                                        0x1000u + static_cast<uint32_t>(t)),
                  ETH_OK);
      }
    });
  }
  for (auto& sender : senders) sender.join();
  std::vector<int> next(kThreads, 0);
  for (int received = 0; received < kThreads * kEach; ++received) {
    const auto datagram = clock.Receive(5s);
    ASSERT_TRUE(datagram) << "after " << received;
    tvn::wire::Request request;
    ASSERT_TRUE(tvn::wire::ReadRequest(datagram->data(), datagram->size(),
                                       request));
    const int t = request.mac.bytes[4];
    EXPECT_EQ(request.time, static_cast<uint32_t>(next[t]++));
    EXPECT_EQ(tvn::wire::UnmaskPassword(request.words), 0x1000u + t);
  }
  ethtablo_deinit();
}

TEST(EngineThreads, StopIsPromptDuringAFloodAndEndsAllCallbacks) {
  Recorder recorder;
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    UdpPeer clock(0, "127.0.0.1");
    const Bytes answer = AnswerHeader(ETH_ANS_DATETIME);
    while (flooding.load()) clock.SendTo(answer);
  });
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(ethtablo_init(kEnginePort, &recorder, Recorder::OnInfo,
                            Recorder::OnAnswer),
              ETH_OK);
    recorder.WaitForCalls(recorder.calls() + 1, 2s);
    ASSERT_EQ(ethtablo_deinit(), ETH_OK);
    const std::size_t after_stop = recorder.calls();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(recorder.calls(), after_stop) << "a callback ran after stop";
  }
  flooding = false;
  flood.join();
  EXPECT_GT(recorder.calls(), 0u);
}

// Delegates to the native services and fails one chosen step; may show an
// interface list of its own.
class FaultyPlatform : public platform::Platform {
 public:
  enum class Step { kNone, kStartup, kSocket, kBind, kBroadcast, kStopSignal,
                    kThread, kSend, kInterfaceList };
  explicit FaultyPlatform(Step fail) : fail_(fail) {}

  // Sends out of these instead of the real list; those named in
  // `failing` refuse every datagram.
  std::vector<platform::NetworkInterface> interfaces;
  std::set<std::string> failing;
  std::atomic<int> refused{0};

  bool StartSocketLayer() override {
    return fail_ != Step::kStartup && native_.StartSocketLayer();
  }
  void CleanupSocketLayer() override { native_.CleanupSocketLayer(); }
  platform::SocketHandle OpenUdpSocket() override {
    return fail_ == Step::kSocket ? platform::kNoHandle
                                  : native_.OpenUdpSocket();
  }
  bool BindAnyAddress(platform::SocketHandle s, uint16_t port) override {
    return fail_ != Step::kBind && native_.BindAnyAddress(s, port);
  }
  bool EnableBroadcast(platform::SocketHandle s) override {
    return fail_ != Step::kBroadcast && native_.EnableBroadcast(s);
  }
  int GrowReceiveBuffer(platform::SocketHandle s, int wanted) override {
    return native_.GrowReceiveBuffer(s, wanted);
  }
  bool SendTo(platform::SocketHandle s, const uint8_t* data, std::size_t size,
              const platform::Destination& to) override {
    return native_.SendTo(s, data, size, to);
  }
  bool SendBroadcastVia(platform::SocketHandle s,
                        const platform::NetworkInterface& via,
                        const uint8_t* data, std::size_t size,
                        uint16_t port) override {
    if (fail_ == Step::kSend) {
      fail_ = Step::kNone;  // only the first send fails
      return false;
    }
    if (failing.count(via.name) != 0) {
      ++refused;
      return false;
    }
    return native_.SendBroadcastVia(s, via, data, size, port);
  }
  platform::WaitResult WaitForDatagramOrStop(
      platform::SocketHandle s, platform::StopSignalHandle stop,
      platform::InterfaceWatchHandle watch) override {
    return native_.WaitForDatagramOrStop(s, stop, watch);
  }
  platform::ReceiveResult ReceiveNext(platform::SocketHandle s,
                                      uint8_t* buffer, std::size_t capacity,
                                      std::size_t& size,
                                      platform::DatagramOrigin& origin) override {
    return native_.ReceiveNext(s, buffer, capacity, size, origin);
  }
  void CloseSocket(platform::SocketHandle s) override { native_.CloseSocket(s); }
  bool ListInterfaces(std::vector<platform::NetworkInterface>& out) override {
    if (fail_ == Step::kInterfaceList) return false;
    if (interfaces.empty()) return native_.ListInterfaces(out);
    out = interfaces;
    return true;
  }
  platform::InterfaceWatchHandle OpenInterfaceWatch() override {
    return native_.OpenInterfaceWatch();
  }
  bool TakeInterfaceChanges(platform::InterfaceWatchHandle watch) override {
    return native_.TakeInterfaceChanges(watch);
  }
  void CloseInterfaceWatch(platform::InterfaceWatchHandle watch) override {
    native_.CloseInterfaceWatch(watch);
  }
  platform::StopSignalHandle CreateStopSignal() override {
    return fail_ == Step::kStopSignal ? platform::kNoHandle
                                      : native_.CreateStopSignal();
  }
  void RaiseStopSignal(platform::StopSignalHandle stop) override {
    native_.RaiseStopSignal(stop);
  }
  void DestroyStopSignal(platform::StopSignalHandle stop) override {
    native_.DestroyStopSignal(stop);
  }
  bool StartThread(platform::ThreadHandle& thread, void (*body)(void*),
                   void* argument) override {
    return fail_ != Step::kThread && native_.StartThread(thread, body, argument);
  }
  void JoinThread(platform::ThreadHandle& thread) override {
    native_.JoinThread(thread);
  }

 private:
  platform::Platform& native_ = platform::NativePlatform();
  Step fail_;
};

TEST(EngineFailures, EachFailedStartStepHasItsCodeAndCleansUp) {
  using Step = FaultyPlatform::Step;
  const struct {
    Step step;
    int32_t expected;
  } cases[] = {{Step::kStartup, ETH_ERR_STARTUP},
               {Step::kSocket, ETH_ERR_SOCKET},
               {Step::kBind, ETH_ERR_BIND},
               {Step::kBroadcast, ETH_ERR_BROADCAST},
               {Step::kStopSignal, ETH_ERR_THREAD},
               {Step::kThread, ETH_ERR_THREAD}};
  for (const auto& c : cases) {
    FaultyPlatform faulty(c.step);
    tvn::engine::SetPlatformForTesting(&faulty);
    const int descriptors = OpenHandleCount();
    EXPECT_EQ(ethtablo_init(kEnginePort, nullptr, nullptr, nullptr),
              c.expected);
    EXPECT_EQ(OpenHandleCount(), descriptors) << "step " << int(c.step);
    EXPECT_EQ(ethtablo_search(), ETH_ERR_NOT_RUNNING);
    EXPECT_EQ(ethtablo_deinit(), ETH_OK);
    tvn::engine::SetPlatformForTesting(nullptr);
    // The port is free again: a normal start succeeds.
    EXPECT_EQ(ethtablo_init(kEnginePort, nullptr, nullptr, nullptr), ETH_OK)
        << "step " << int(c.step);
    ethtablo_deinit();
  }
}

TEST(EngineFailures, AFailedSendLeavesTheEngineRunning) {
  FaultyPlatform faulty(FaultyPlatform::Step::kSend);
  tvn::engine::SetPlatformForTesting(&faulty);
  UdpPeer clock(kClockPort);
  ASSERT_EQ(ethtablo_init(kEnginePort, nullptr, nullptr, nullptr), ETH_OK);
  EXPECT_EQ(ethtablo_get_info(kMac), ETH_ERR_SEND);
  EXPECT_EQ(ethtablo_get_info(kMac), ETH_OK);
  EXPECT_TRUE(clock.Receive(5s));
  ethtablo_deinit();
  tvn::engine::SetPlatformForTesting(nullptr);
}

// The loopback interface as the only one this namespace has.
platform::NetworkInterface Loopback(const char* name = "lo") {
  platform::NetworkInterface lo;
  lo.name = name;
  lo.index = 1;
  lo.has_ipv4 = true;
  lo.address[0] = 127;
  lo.address[3] = 1;
  lo.up = lo.loopback = true;
  return lo;
}

TEST(EngineFailures, ARequestCountsAsSentWhenItLeftOnAnyInterface) {
  UdpPeer clock(kClockPort);
  FaultyPlatform faulty(FaultyPlatform::Step::kNone);
  faulty.interfaces = {Loopback("first"), Loopback("second"),
                       Loopback("third")};
  faulty.failing = {"first", "third"};
  tvn::engine::SetPlatformForTesting(&faulty);
  ASSERT_EQ(ethtablo_init(kEnginePort, nullptr, nullptr, nullptr), ETH_OK);
  EXPECT_EQ(ethtablo_search(), ETH_OK) << "left on the second interface";
  EXPECT_TRUE(clock.Receive(5s));
  EXPECT_FALSE(clock.Receive(200ms)) << "one copy, from the second only";
  faulty.failing = {"first", "second", "third"};
  EXPECT_EQ(ethtablo_search(), ETH_ERR_SEND) << "left on none";
  ethtablo_deinit();
  tvn::engine::SetPlatformForTesting(nullptr);
}

// TVN_INTERFACES for the engine's next start.
void ChooseInterfaces(const char* names) {
#ifdef _WIN32
  _putenv_s("TVN_INTERFACES", names);
#else
  setenv("TVN_INTERFACES", names, 1);
#endif
}

void ForgetChosenInterfaces() {
#ifdef _WIN32
  _putenv_s("TVN_INTERFACES", "");
#else
  unsetenv("TVN_INTERFACES");
#endif
}

// Runs `call` with every allocation of this thread failing.
template <typename Call>
int32_t WithoutMemory(Call call) {
  allocations_fail = true;
  const int32_t result = call();
  allocations_fail = false;
  return result;
}

TEST(EngineFailures, NoExceptionLeavesAnExport) {
  UdpPeer clock(kClockPort);
  FaultyPlatform faulty(FaultyPlatform::Step::kNone);
  faulty.interfaces = {Loopback()};
  tvn::engine::SetPlatformForTesting(&faulty);

  // Start: splitting TVN_INTERFACES, or reading the interface list with the
  // socket already bound; nothing may stay open.
  // Windows cannot hold an empty variable ("_putenv_s" removes it), and
  // there a start without memory and without a choice already fails at the
  // socket, so only the named choice is tried.
#ifdef _WIN32
  for (const char* chosen : {"lo"}) {
#else
  for (const char* chosen : {"lo", ""}) {
#endif
    ChooseInterfaces(chosen);
    const int descriptors = OpenHandleCount();
    EXPECT_EQ(WithoutMemory([] {
                return ethtablo_init(kEnginePort, nullptr, nullptr, nullptr);
              }),
              ETH_ERR_STARTUP)
        << "TVN_INTERFACES=" << chosen;
    EXPECT_EQ(OpenHandleCount(), descriptors) << "TVN_INTERFACES=" << chosen;
    EXPECT_EQ(ethtablo_search(), ETH_ERR_NOT_RUNNING);
  }
  ForgetChosenInterfaces();
  ASSERT_EQ(ethtablo_init(kEnginePort, nullptr, nullptr, nullptr), ETH_OK)
      << "the port is free again";

  // Sends: a failed send makes the next one read the list again (after
  // 200 ms), and that read is where memory runs out.
  faulty.failing = {"lo"};
  EXPECT_EQ(ethtablo_search(), ETH_ERR_SEND);
  faulty.failing.clear();
  std::this_thread::sleep_for(250ms);
  const struct {
    const char* name;
    int32_t (*send)();
  } sends[] = {
      {"search", [] { return ethtablo_search(); }},
      {"get_info", [] { return ethtablo_get_info(kMac); }},
      {"get_net", [] { return ethtablo_get_net(kMac); }},
      {"set_net", [] { return ethtablo_set_net(kMac, "n", 0, 0, 0, 0); }},
      {"get_nv", [] { return ethtablo_get_nv(kMac); }},
      {"set_nv", [] { return ethtablo_set_nv(kMac, 1, 0); }},
      {"get_config", [] { return ethtablo_get_config(kMac); }},
      {"set_config", [] { return ethtablo_set_config(kMac, 1, 2, 3, 0); }},
      {"get_datetime", [] { return ethtablo_get_datetime(kMac); }},
      {"set_datetime", [] { return ethtablo_set_datetime(kMac, 1, 0); }},
  };
  for (const auto& each : sends)
    EXPECT_EQ(WithoutMemory(each.send), ETH_ERR_SEND) << each.name;
  EXPECT_FALSE(clock.Receive(100ms)) << "nothing left without its list";

  // The list it had stays; with memory again the next send goes out.
  EXPECT_EQ(ethtablo_search(), ETH_OK);
  EXPECT_TRUE(clock.Receive(5s));
  EXPECT_EQ(ethtablo_deinit(), ETH_OK);
  tvn::engine::SetPlatformForTesting(nullptr);
}

TEST(EngineFailures, WithoutAnInterfaceListRequestsGoTheRoutedWay) {
  UdpPeer clock(kClockPort);
  FaultyPlatform faulty(FaultyPlatform::Step::kInterfaceList);
  tvn::engine::SetPlatformForTesting(&faulty);
  ASSERT_EQ(ethtablo_init(kEnginePort, nullptr, nullptr, nullptr), ETH_OK);
  EXPECT_EQ(ethtablo_search(), ETH_OK);
  EXPECT_TRUE(clock.Receive(5s));
  ethtablo_deinit();
  // Chosen names cannot be checked without the list: refused.
  EXPECT_EQ(tvn::engine::Start(kEnginePort, nullptr, nullptr, nullptr, {"lo"}),
            ETH_ERR_INTERFACE);
  tvn::engine::SetPlatformForTesting(nullptr);
}

}  // namespace
