// tvrn_control on a site of private namespaces: the PC namespace with one
// veth per clock LAN (tests/support/site_topology.h).  A link that vanishes
// mid-run (deleted 2.5 s after the passes began) must not throw the run's
// results away: the passes go on, the result is printed, logged and mailed,
// and the exit code says the run was incomplete.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scripted_smtp_server.h"
#include "tests/support/site_topology.h"

namespace tvn::testing {
namespace {

using namespace std::chrono_literals;

TEST(ControlOnASite, AnInterfaceDeletedMidRunLeavesAReportedMailedRun) {
  const std::string why = SiteTopology::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  SiteTopology site;
  ASSERT_TRUE(site.AddLan(3)) << site.Error();
  ASSERT_TRUE(site.StartFleets()) << site.Error();
  // Three clocks on lan1, and one listed clock that never answers, so that
  // there is a failure to mail.
  std::ofstream(site.PathOf("config.csv"), std::ios::binary)
      << site.DeviceList() << "02:00:00:09:00:01;0;10.9.0.1;0;Gone;\n";

  std::unique_ptr<ScriptedSmtpServer> mail_server;
  std::unique_ptr<ChildProcess> control;
  {
    // The mail server listens on the PC namespace's loopback.
    NamespaceEntry pc(site.PcNamespace());
    ASSERT_TRUE(pc.entered());
    ASSERT_TRUE(site.IpInPc("link set lo up"));
    mail_server = std::make_unique<ScriptedSmtpServer>(ScriptedSmtpServer::Script{});
    ASSERT_NE(0, mail_server->port());
    WriteFile(site.PathOf("smtp.conf"),
              "server=127.0.0.1\nport=" + std::to_string(mail_server->port()) +
                  "\nfrom=clocks@site.test\nto=admin@site.test\n",
              0600);
    ChildOptions options;
    options.stdout_path = site.PathOf("output");
    options.stderr_to_stdout = true;
    options.stop_signal = SIGKILL;
    control = std::make_unique<ChildProcess>(
        std::vector<std::string>{TVRN_CONTROL_PATH,
                                 "config=" + site.PathOf("config.csv"),
                                 "log=" + site.PathOf("result.log"),
                                 "smtp=" + site.PathOf("smtp.conf"),
                                 "iface=lan1"},
        options);
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (ReadFile(site.PathOf("output")).find("Sync time... \n") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(site.IpInPc("link del lan1")) << site.Error();

  const std::optional<int> code = control->WaitForExit(60s);
  mail_server->Join();
  const std::string out = ReadFile(site.PathOf("output"));
  EXPECT_EQ(std::optional<int>(2), code) << out;
  // The passes before the link went sent, those after could not.
  EXPECT_NE(out.find("update 0 / 4 (2)... Ok.\n\r"), std::string::npos) << out;
  EXPECT_NE(out.find("... fail.\n\r"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex("warning: [0-9]+ requests could not be sent; their "
                      "clocks count as not answering\n")))
      << out;
  EXPECT_NE(out.find("*  Result"), std::string::npos) << out;
  EXPECT_NE(out.find("smtp_result=220 "), std::string::npos) << out;
  // Every clock answered before its link went: each is logged once, OK; the
  // silent one is mailed.
  const std::string log = ReadFile(site.PathOf("result.log"));
  EXPECT_EQ(3u, CountOf(log, ";OK;0200000")) << log;
  EXPECT_NE(log.find(";SYNC_DONE;;;;\n"), std::string::npos) << log;
  EXPECT_EQ(1u, mail_server->messages.size());
}

}  // namespace
}  // namespace tvn::testing
