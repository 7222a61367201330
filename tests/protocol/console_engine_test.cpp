// The console tool's build of the engine: the same code with its own set of
// forwarded answers.
#include <gtest/gtest.h>

#include "tests/support/engine_peer.h"

namespace {

using namespace tvn::testing;

TEST(ConsoleEngine, ForwardsConfirmationsRefusalsStateAndAuxiliaryAnswers) {
  Recorder recorder;
  ASSERT_EQ(ethtablo_init(kEnginePort, &recorder, Recorder::OnInfo,
                          Recorder::OnAnswer),
            ETH_OK);
  bool info_delivered = false;
  EXPECT_EQ(ObserveForwardedTypes(recorder, info_delivered),
            (std::set<int>{ETH_ANS_DATETIME, ETH_ANS_STATE, ETH_ANS_AUX,
                           ETH_BAD_PASS}));
  EXPECT_TRUE(info_delivered);
  ethtablo_deinit();
}

}  // namespace
