// tvn.dll as a Windows host sees it: loaded by the system loader, every
// export found by name and by its ordinal, the calling conventions of the
// interface, and a whole start-search-answer-stop cycle through ordinals.
#include <windows.h>

#include <gtest/gtest.h>

#include <type_traits>

#include "tests/support/engine_peer.h"

namespace {

using namespace tvn::testing;

// The interface's conventions, checked where they matter (32-bit x86, where
// stdcall and cdecl differ; elsewhere both name the one convention): the
// callbacks remove their own arguments, the exports leave it to the caller.
static_assert(std::is_same_v<ethtablo_info_callback,
                             void(__stdcall*)(void*, const ethtablo_info*)>);
static_assert(std::is_same_v<ethtablo_answer_callback,
                             void(__stdcall*)(void*, const uint8_t*)>);
static_assert(std::is_same_v<decltype(&ethtablo_init),
                             int32_t(__cdecl*)(uint16_t, void*,
                                               ethtablo_info_callback,
                                               ethtablo_answer_callback)>);
static_assert(std::is_same_v<decltype(&ethtablo_set_datetime),
                             int32_t(__cdecl*)(ethtablo_mac, uint32_t,
                                               uint32_t)>);
#if defined(__i386__)
static_assert(!std::is_same_v<void(__stdcall*)(void*), void(__cdecl*)(void*)>,
              "the compiler tells the two conventions apart");
#endif

constexpr const char* kExportsByOrdinal[] = {
    "ethtablo_init",       "ethtablo_deinit",       "ethtablo_search",
    "ethtablo_get_info",   "ethtablo_get_net",      "ethtablo_set_net",
    "ethtablo_get_nv",     "ethtablo_set_nv",       "ethtablo_get_config",
    "ethtablo_set_config", "ethtablo_get_datetime", "ethtablo_set_datetime",
};

template <typename Fn>
Fn Cast(FARPROC address) {
  Fn function;
  static_assert(sizeof function == sizeof address);
  std::memcpy(&function, &address, sizeof function);
  return function;
}

class TvnDllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The DLL lies beside the test program; the program's directory is
    // the only place searched.
    library_ = LoadLibraryExA(TVN_DLL_NAME, nullptr,
                              LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                  LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(library_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (library_ != nullptr) FreeLibrary(library_);
  }

  FARPROC ByOrdinal(int ordinal) const {
    return GetProcAddress(library_, MAKEINTRESOURCEA(ordinal));
  }

  HMODULE library_ = nullptr;
};

TEST_F(TvnDllTest, EveryExportHasItsOrdinal) {
  for (int ordinal = 1; ordinal <= 12; ++ordinal) {
    const char* name = kExportsByOrdinal[ordinal - 1];
    const FARPROC by_name = GetProcAddress(library_, name);
    ASSERT_NE(by_name, nullptr) << name;
    EXPECT_EQ(ByOrdinal(ordinal), by_name) << name << " @" << ordinal;
  }
  EXPECT_EQ(ByOrdinal(13), nullptr);
  // Decorated names (a stdcall export would carry "@N") do not exist.
  EXPECT_EQ(GetProcAddress(library_, "ethtablo_init@16"), nullptr);
  EXPECT_EQ(GetProcAddress(library_, "_ethtablo_init"), nullptr);
}

TEST_F(TvnDllTest, ACycleThroughOrdinalsReachesTheClockAndTheCallbacks) {
  const auto init = Cast<decltype(&ethtablo_init)>(ByOrdinal(1));
  const auto deinit = Cast<decltype(&ethtablo_deinit)>(ByOrdinal(2));
  const auto search = Cast<decltype(&ethtablo_search)>(ByOrdinal(3));
  const auto set_datetime =
      Cast<decltype(&ethtablo_set_datetime)>(ByOrdinal(12));
  ASSERT_EQ(search(), ETH_ERR_NOT_RUNNING);

  Recorder recorder;
  UdpPeer clock(kClockPort);
  ASSERT_TRUE(clock.bound());
  ASSERT_EQ(init(kEnginePort, &recorder, Recorder::OnInfo, Recorder::OnAnswer),
            ETH_OK);
  EXPECT_EQ(search(), ETH_OK);
  const auto request = clock.Receive(5s);
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFF}));
  const ethtablo_mac mac = {{2, 0, 0, 0, 0, 7}};
  EXPECT_EQ(set_datetime(mac, 437402096, 0x1234), ETH_OK);
  const auto set = clock.Receive(5s);
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)[6], ETH_CMD_SET_DATETIME);

  clock.SendTo(AnswerHeader(ETH_ANS_INFO, 7, 56));
  clock.SendTo(AnswerHeader(ETH_ANS_DATETIME, 7));
  ASSERT_TRUE(recorder.WaitForCalls(2));
  EXPECT_EQ(recorder.infos().at(0).mac.bytes[5], 7);
  EXPECT_EQ(recorder.answers().at(0)[6], ETH_ANS_DATETIME);
  EXPECT_EQ(deinit(), ETH_OK);
  EXPECT_EQ(search(), ETH_ERR_NOT_RUNNING);
}

TEST_F(TvnDllTest, SecondProgramOnTheSamePortFailsToBind) {
  // Without address reuse a taken port stays taken, also on Windows where
  // a later socket could otherwise share it.
  UdpPeer holder(kEnginePort, "0.0.0.0", /*reuse=*/true);
  ASSERT_TRUE(holder.bound());
  const auto init = Cast<decltype(&ethtablo_init)>(ByOrdinal(1));
  const auto deinit = Cast<decltype(&ethtablo_deinit)>(ByOrdinal(2));
  EXPECT_EQ(init(kEnginePort, nullptr, nullptr, nullptr), ETH_ERR_BIND);
  EXPECT_EQ(deinit(), ETH_OK);
}

TEST_F(TvnDllTest, NoLaterSocketSharesTheEnginesPort) {
  const auto init = Cast<decltype(&ethtablo_init)>(ByOrdinal(1));
  const auto deinit = Cast<decltype(&ethtablo_deinit)>(ByOrdinal(2));
  ASSERT_EQ(init(kEnginePort, nullptr, nullptr, nullptr), ETH_OK);
  UdpPeer intruder(kEnginePort, "0.0.0.0", /*reuse=*/true);
  EXPECT_FALSE(intruder.bound());
  EXPECT_EQ(deinit(), ETH_OK);
}

}  // namespace
