// Requests on every interface, on real topologies: a PC namespace with no
// default route and three LANs behind veth pairs, each with a clock_sim
// fleet of its own, or three VLANs over one trunk; the engine in-process and
// tvrn_control as a child, both inside the PC namespace.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/engine.h"
#include "tests/support/site_topology.h"

namespace tvn::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kLans = 3;
constexpr int kClocksPerLan = 4;
constexpr uint16_t kEnginePort = 5002;

// tvrn_control started in the calling thread's namespace, output to a file,
// no input.
std::unique_ptr<ChildProcess> StartControl(
    const std::vector<std::string>& arguments, const std::string& output) {
  std::vector<std::string> argv = {TVRN_CONTROL_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildOptions options;
  options.stdout_path = output;
  options.stderr_to_stdout = true;
  options.stop_signal = SIGKILL;
  return std::make_unique<ChildProcess>(argv, options);
}

class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = SiteTopology::Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    site_ = std::make_unique<SiteTopology>();
    for (int lan = 0; lan < kLans; ++lan)
      ASSERT_TRUE(site_->AddLan(kClocksPerLan)) << site_->Error();
    ASSERT_TRUE(site_->StartFleets()) << site_->Error();
    std::ofstream(site_->PathOf("config.csv"), std::ios::binary)
        << site_->DeviceList();
  }

  // Runs tvrn_control in the PC namespace to its end; its exit code.
  int RunControl(const std::vector<std::string>& extra,
                 const std::function<void()>& meanwhile = {}) {
    std::vector<std::string> arguments = {
        "config=" + site_->PathOf("config.csv"),
        "log=" + site_->PathOf("result.log")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::unique_ptr<ChildProcess> run;
    {
      NamespaceEntry pc(site_->PcNamespace());
      EXPECT_TRUE(pc.entered());
      run = StartControl(arguments, site_->PathOf("output"));
    }
    if (meanwhile) meanwhile();
    const std::optional<int> code = run->WaitForExit(60s);
    output_ = ReadFile(site_->PathOf("output"));
    return code.value_or(-1);
  }

  // Result log words of the clocks of LAN n (from 1): word -> count.
  std::map<std::string, int> WordsOfLan(int n) {
    std::map<std::string, int> words;
    const std::regex line(";([A-Z_]+);0200000" + std::to_string(n) +
                          "[0-9A-F]{4};");
    const std::string log = ReadFile(site_->PathOf("result.log"));
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line);
         it != std::sregex_iterator(); ++it)
      ++words[(*it)[1]];
    return words;
  }

  std::size_t RequestsSeenBy(int n, const char* type) {
    return CountOf(site_->Lans()[n - 1].clocks->Log(),
                 std::string("type=") + type + " ");
  }

  std::unique_ptr<SiteTopology> site_;
  std::string output_;
};

// What the engine's callbacks saw: each clock's MAC and the interface its
// answer came in on.
struct AnswerLog {
  static void TVN_CALLBACK OnInfo(void* self, const ethtablo_info* info) {
    auto& log = *static_cast<AnswerLog*>(self);
    const std::string via = engine::InterfaceName(
        engine::CurrentOrigin().interface_index);
    std::lock_guard<std::mutex> guard(log.mutex);
    log.interface_of[std::string(info->mac.bytes, info->mac.bytes + 6)]
        .insert(via);
    log.changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::set<std::string>> interface_of;
};

TEST_F(SiteTest, TheSiteHasNoDefaultRoute) {
  std::string routes;
  {
    NamespaceEntry pc(site_->PcNamespace());
    FILE* pipe = popen("ip route show default", "r");
    char line[256];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr)
      routes += line;
    if (pipe != nullptr) pclose(pipe);
  }
  EXPECT_EQ(routes, "");
}

// Searches from the PC namespace with the engine in-process; every clock of
// every LAN of `site` must answer, each on its LAN's interface.
void ExpectSearchFindsEveryClockOnItsInterface(SiteTopology& site) {
  std::size_t clocks = 0;
  for (const LanFleet& lan : site.Lans()) clocks += lan.device_rows.size();
  AnswerLog answers;
  {
    NamespaceEntry pc(site.PcNamespace());
    ASSERT_TRUE(pc.entered());
    ASSERT_EQ(ethtablo_init(kEnginePort, &answers, AnswerLog::OnInfo, nullptr),
              ETH_OK);
    EXPECT_EQ(ethtablo_search(), ETH_OK);
    {
      std::unique_lock<std::mutex> lock(answers.mutex);
      answers.changed.wait_for(lock, 20s, [&] {
        return answers.interface_of.size() >= clocks;
      });
    }
    ethtablo_deinit();
  }
  ASSERT_EQ(answers.interface_of.size(), clocks);
  for (const auto& [mac, interfaces] : answers.interface_of) {
    const int lan = static_cast<uint8_t>(mac[3]);
    ASSERT_GE(lan, 1);
    ASSERT_LE(lan, static_cast<int>(site.Lans().size()));
    EXPECT_EQ(interfaces, std::set<std::string>{site.Lans()[lan - 1].pc_interface})
        << "clock " << int(static_cast<uint8_t>(mac[5])) << " of LAN " << lan;
  }
}

TEST_F(SiteTest, SearchFindsEveryClockOfEveryLanOnItsInterface) {
  ExpectSearchFindsEveryClockOnItsInterface(*site_);
}

// One server on a VLAN trunk port: 802.1Q sub-interfaces of one veth, a
// fleet per VLAN.  Needs the kernel's 802.1Q support.
TEST(SiteTrunkTest, SearchReachesTheClocksOfEveryVlan) {
  const std::string why = SiteTopology::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  SiteTopology site;
  if (!site.AddTrunk({10, 20, 30}, kClocksPerLan)) {
    if (site.VlanUnsupported())
      GTEST_SKIP() << "this kernel has no 802.1Q VLAN support (module 8021q), "
                      "so no VLAN sub-interface can be made: "
                   << site.Error();
    FAIL() << site.Error();
  }
  ASSERT_TRUE(site.StartFleets()) << site.Error();
  ASSERT_EQ(site.Lans().size(), 3u);
  EXPECT_EQ(site.Lans()[1].pc_interface, "trunk0.20");
  ExpectSearchFindsEveryClockOnItsInterface(site);
}

TEST_F(SiteTest, ControlSetsEveryClockOfEveryLan) {
  ASSERT_EQ(RunControl({}), 0) << output_;
  for (int lan = 1; lan <= kLans; ++lan) {
    EXPECT_EQ(WordsOfLan(lan), (std::map<std::string, int>{{"OK", kClocksPerLan}}))
        << "LAN " << lan << "\n" << output_;
    // Requests name clocks by MAC: every LAN sees every clock's five.
    EXPECT_EQ(RequestsSeenBy(lan, "SET_DATETIME"), 5u * kLans * kClocksPerLan)
        << "LAN " << lan;
  }
}

TEST_F(SiteTest, IfaceLimitsRequestsToTheNamedLans) {
  ASSERT_EQ(RunControl({"iface=lan1, lan3"}), 0) << output_;
  EXPECT_EQ(WordsOfLan(1), (std::map<std::string, int>{{"OK", kClocksPerLan}}));
  EXPECT_EQ(WordsOfLan(3), (std::map<std::string, int>{{"OK", kClocksPerLan}}));
  EXPECT_EQ(WordsOfLan(2),
            (std::map<std::string, int>{{"NO_ANSWER", kClocksPerLan}}));
  EXPECT_EQ(site_->Lans()[1].clocks->Log(), "")
      << "LAN 2 was not named, yet requests reached it";
}

TEST_F(SiteTest, AnUnknownInterfaceNameFailsAtStart) {
  EXPECT_EQ(RunControl({"iface=lan1,nosuch0"}), 1);
  EXPECT_NE(output_.find("Init... fail."), std::string::npos) << output_;
  EXPECT_NE(output_.find("no interface \"nosuch0\""), std::string::npos)
      << output_;
  for (int lan = 1; lan <= kLans; ++lan)
    EXPECT_EQ(site_->Lans()[lan - 1].clocks->Log(), "") << "LAN " << lan;
}

TEST_F(SiteTest, AnInterfaceTakenDownMidRunLeavesTheOthersServed) {
  const int code = RunControl({}, [&] {
    // Once the first pass has begun, LAN 2's cable is pulled.
    EXPECT_TRUE(WaitUntil(
        [&] {
          return ReadFile(site_->PathOf("output")).find("update 0 / ") !=
                 std::string::npos;
        },
        30s));
    EXPECT_TRUE(site_->IpInPc("link set lan2 down")) << site_->Error();
  });
  ASSERT_EQ(code, 0) << output_;
  for (int lan : {1, 3}) {
    EXPECT_EQ(WordsOfLan(lan), (std::map<std::string, int>{{"OK", kClocksPerLan}}))
        << "LAN " << lan << "\n" << output_;
    EXPECT_EQ(RequestsSeenBy(lan, "SET_DATETIME"), 5u * kLans * kClocksPerLan)
        << "every pass went out on LAN " << lan;
  }
  EXPECT_LT(RequestsSeenBy(2, "SET_DATETIME"), 5u * kLans * kClocksPerLan);
}

}  // namespace
}  // namespace tvn::testing
