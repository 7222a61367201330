// tvnctl_input_test.cpp - what tvnctl refuses before it sends anything:
// command lines, settings and plan files, each refusal with its place.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "text/forms.h"
#include "tvnctl/command_line.h"
#include "tvnctl/plan.h"
#include "tvnctl/settings_diff.h"

namespace tvn::ctl {
namespace {

TEST(TvnctlCommandLine, RefusesWhatNoSubcommandTakes) {
  struct Case {
    std::vector<const char*> words;
    const char* error;  // a part of the error; nullptr: accepted
  };
  // The accepted cases also show that options may stand before the command, and that "--" makes
  // "--odd=1" an operand. That operand passes although no setting has such a name: only its form
  // is checked here, and ReadSetting judges the name.
  const Case cases[] = {
      {{"search", "--json", "--wait=2.5", "--iface", "lo"}, nullptr},
      {{"search", "--iface", " , "}, "an interface name is needed"},
      {{"--format", "config", "search"}, nullptr},
      {{"apply", "plan.csv", "--dry-run"}, nullptr},
      {{"time", "--list", "config.csv"}, nullptr},
      {{"set", "00:11:22:33:44:55", "name=A", "--", "--odd=1"}, nullptr},
      {{}, "a command is needed"},
      {{"reboot"}, "unknown command \"reboot\""},
      {{"search", "--colour"}, "unknown option \"--colour\""},
      {{"search", "--wait"}, "--wait needs a value"},
      {{"search", "--wait", "0"}, "--wait \"0\""},
      {{"search", "--format", "xml"}, "not table, csv, json or config"},
      {{"show", "00:11:22:33:44:55", "--format", "config"}, "search's list only"},
      {{"show", "00:11:22:33:44:55", "--dry-run"}, "not an option of \"show\""},
      {{"search", "--retries", "-1"}, "not an option of \"search\""},
      {{"show", "00:11:22:33:44:55", "--retries", "x"}, "--retries \"x\""},
      {{"show"}, "at least one clock"},
      {{"set", "00:11:22:33:44:55"}, "at least one SETTING=VALUE"},
      {{"time"}, "or give --list FILE"},
      {{"apply"}, "exactly one plan file"},
      {{"search", "extra"}, "takes no operand"},
      {{"set", "00:11:22:33:44:55", "ip=1.2.3.4", "--password", "1",
        "--password-file", "p"},
       "give one of them"},
      {{"search", "--json=yes"}, "--json takes no value"},
  };
  for (const Case& c : cases) {
    // The program's name comes first as in main, so the case without words has an argc of 1. There
    // is no null pointer after the last word; the count alone ends the list.
    std::vector<const char*> argv = {"tvnctl"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    CommandLine command;
    std::string error;
    const bool read = ParseCommandLine(static_cast<int>(argv.size()),
                                       argv.data(), command, error);
    std::string line;
    for (const char* word : c.words) line += std::string(word) + " ";
    // Checks both directions: a case without an error text must be accepted, and one with it must
    // be refused.
    EXPECT_EQ(read, c.error == nullptr) << line << "-> " << error;
    if (c.error != nullptr) {
      EXPECT_NE(error.find(c.error), std::string::npos) << line << "-> " << error;
    }
  }
}

TEST(TvnctlSettings, EachSettingReadsOrNamesWhy) {
  struct Case {
    const char* key;
    const char* value;
    const char* error;  // a part of it; nullptr: read
  };
  const Case cases[] = {
      {"name", "Холл", nullptr},
      {"name", "Вокзал; север", "';' and control characters"},
      {"name", "Hall\x1B[2J", "';' and control characters"},
      {"name", "時計", "windows-1251 lacks"},
      {"name", "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", "32 bytes in windows-1251"},
      {"name", "", "empty"},
      {"ip", "10.1.2.300", "not an IPv4 address"},
      {"ip", "10.1.2.3/24", "not an IPv4 address"},
      {"mask", "255.0.255.0", "its ones must come first"},
      {"mask", "255.255.255.0", nullptr},
      {"gateway", "0.0.0.0", nullptr},
      {"brightness", "9", nullptr},
      {"brightness", "10", "from 0 to 9"},
      {"brightness", "-1", "from 0 to 9"},
      {"colour", "red", "unknown setting \"colour\""},
  };
  for (const Case& c : cases) {
    WantedSettings wanted;
    std::string error;
    EXPECT_EQ(ReadSetting(c.key, c.value, wanted, error), c.error == nullptr)
        << c.key << "=" << c.value;
    if (c.error != nullptr) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      // Errors are shown on a terminal, so a control byte from the refused value must not appear
      // in them as it is.
      EXPECT_EQ(error.find('\x1B'), std::string::npos) << "shown as '?'";
      // A refused value must leave nothing behind in wanted.
      EXPECT_TRUE(wanted.empty()) << c.key;
    }
  }
  ethtablo_mac mac;
  EXPECT_TRUE(ReadMacText("0a-54-56-00-00-01", mac));
  EXPECT_EQ(text::MacToStr(mac.bytes), "0A:54:56:00:00:01");
  // In turn: a byte too few, a digit that is not hexadecimal, two kinds of separator, and a digit
  // too many.
  for (const char* bad : {"0A:54:56:00:00", "0A:54:56:00:00:0G", "0A:54-56:00:00:01",
                          "0A:54:56:00:00:011"})
    EXPECT_FALSE(ReadMacText(bad, mac)) << bad;
}

TEST(TvnctlPlan, RefusalsNameLineAndColumn) {
  struct Case {
    const char* plan;
    std::vector<const char*> errors;  // each a part of one error, in order
  };
  const Case cases[] = {
      {"mac,name,ip,mask,gateway,brightness\n"
       "0A:54:56:00:00:01,Холл,10.0.0.5,255.255.255.0,10.0.0.1,5\n"
       "0A:54:56:00:00:02,,,,,\n",
       {}},
      {"mac,ip,mask\r\n"
       "0A:54:56:00:00:01,10.0.0.5,255.0.255.0\r\n"
       "0A:54:56:00:00:0Z,10.0.0.6,\r\n"
       "0A:54:56:00:00:03,10.0.0.300,\r\n",
       {"plan.csv:2:28: mask \"255.0.255.0\"", "plan.csv:3:1: \"0A:54:56:00:00:0Z\" is not a MAC",
        "plan.csv:4:19: ip \"10.0.0.300\""}},
      {"mac,name\n0A:54:56:00:00:01,\"Зал, 2\"\n0A:54:56:00:00:02,\"a;b\"\n",
       {"plan.csv:3:19: name \"a;b\""}},
      {"mac,name\n0A:54:56:00:00:01,\"open\n", {"plan.csv:2:19: a quote that does not end"}},
      {"mac,colour\n", {"plan.csv:1:5: unknown column \"colour\""}},
      {"mac,name,name\n", {"plan.csv:1:10: column \"name\" comes twice"}},
      {"mac,brightness\n0A:54:56:00:00:01,12\n", {"plan.csv:2:19: brightness \"12\""}},
      {"mac,ip\n0A:54:56:00:00:01,10.0.0.5,extra\n",
       {"plan.csv:2:28: more cells than the header's 2 columns"}},
      {"mac,ip\n,10.0.0.5\n", {"plan.csv:2:1: no MAC"}},
      {"mac,ip\n0A:54:56:00:00:01,10.0.0.5\n0a:54:56:00:00:01,10.0.0.6\n",
       {"plan.csv:3:1: 0A:54:56:00:00:01 is named twice"}},
      {"mac,ip\n", {"the plan names no clock"}},
      // A device list: each row's name is checked as a typed one.
      {"0A:54:56:00:00:01;0;10.0.0.5;1A2B;\xD5\xEE\xEB\xEB;\r\n", {}},
      {"0A:54:56:00:00:01;0;10.0.0.5;1A2B;Hall\tB;\r\n",
       {"plan.csv:1:35: name \"Hall?B\""}},
      {"0A:54:56:00:00:01;0;10.0.0.5;1A2B;Hall;\r\nnot a row\r\n",
       {"plan.csv:2:1: neither a device list row"}},
  };
  // The cases have no names, so their index tells them apart in a failure.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::vector<PlanEntry> entries;
    std::vector<std::string> errors;
    // The plan's text is passed in directly; "plan.csv" is only the name that errors begin with.
    ReadPlan("plan.csv", c.plan, entries, errors);
    std::string all;
    for (const std::string& error : errors) all += error + "\n";
    // This must stop the test when the numbers differ, since the loop below uses one index for
    // both lists.
    ASSERT_EQ(errors.size(), c.errors.size()) << "case " << i << ":\n" << all;
    for (std::size_t e = 0; e < errors.size(); ++e) {
      EXPECT_NE(errors[e].find(c.errors[e]), std::string::npos)
          << "case " << i << ": " << errors[e];
    }
  }
}

TEST(TvnctlPlan, ReadsEveryFormIntoWantedSettings) {
  std::vector<PlanEntry> entries;
  std::vector<std::string> errors;
  // The byte order mark is skipped, and column names are taken in any case and order. Spaces
  // around the 3 are dropped, and a doubled quote inside a quoted cell is one quote, which gives
  // the name Зал "Б".
  ReadPlan("p",
           "\xEF\xBB\xBF" "MAC,Brightness,Name\n"
           "0a:54:56:00:00:01, 3 ,\"Зал \"\"Б\"\"\"\n"
           "\n"
           "0A:54:56:00:00:02,,\n",
           entries, errors);
  ASSERT_TRUE(errors.empty()) << errors[0];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].wanted.brightness, 3u);
  EXPECT_EQ(*entries[0].wanted.name, "\xC7\xE0\xEB \"\xC1\"");
  EXPECT_FALSE(entries[0].wanted.ip);
  // Empty cells ask for no change, but the clock still gets its entry.
  EXPECT_TRUE(entries[1].wanted.empty());
  // The blank line gives no entry but is counted, so errors about this row name the place an
  // editor shows.
  EXPECT_EQ(entries[1].line, 4);

  // ReadPlan adds to the entries it is given, so this row becomes the third. It is in device list
  // form, with its password in hexadecimal digits of either case.
  ReadPlan("list", "0A:54:56:00:00:07;1;10.0.0.9;bEEf;Gym;\n", entries, errors);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].password, 0xBEEF);
  EXPECT_EQ(Ip4Text(*entries[2].wanted.ip), "10.0.0.9");
  EXPECT_EQ(*entries[2].wanted.name, "Gym");
}

TEST(TvnctlDiff, OnlyWhatDiffersIsSent) {
  wire::NetSettings now;
  std::strcpy(now.name, "Hall");
  now.ip = wire::Ip4FromBytes(std::array<uint8_t, 4>{10, 0, 0, 5}.data());
  now.mask = wire::Ip4FromBytes(std::array<uint8_t, 4>{255, 255, 255, 0}.data());
  WantedSettings same;
  same.name = "Hall";
  same.ip = now.ip;
  same.brightness = 4;
  // Name, address and brightness all equal what the clock reported, and settings that are not
  // wanted are not compared.
  EXPECT_TRUE(DiffSettings(same, now, 4u).empty());

  // Only the mask differs from what the clock holds; the brightness is the same 4, but this time
  // the clock's own value is not known.
  WantedSettings other = same;
  other.mask = wire::Ip4FromBytes(std::array<uint8_t, 4>{255, 255, 0, 0}.data());
  const SettingsDiff diff = DiffSettings(other, now, std::nullopt);
  EXPECT_TRUE(diff.net);
  EXPECT_TRUE(diff.brightness) << "a value the clock did not report is sent";
  // new_net is a whole set of network settings: what does not change is filled in from the clock's
  // present values, so that sending the mask does not wipe the name or address.
  EXPECT_STREQ(diff.new_net.name, "Hall");
  EXPECT_EQ(diff.new_net.ip, now.ip);
  ASSERT_EQ(diff.changes.size(), 2u);
  EXPECT_EQ(diff.changes[0].setting + " " + diff.changes[0].from + " " +
                diff.changes[0].to,
            "mask 255.255.255.0 255.255.0.0");
  // The old value is unknown, so the change reads from "?" instead of from a number the clock
  // never gave.
  EXPECT_EQ(diff.changes[1].from, "?");
}

}  // namespace
}  // namespace tvn::ctl
