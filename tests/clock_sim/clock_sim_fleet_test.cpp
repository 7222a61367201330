// The simulator's fleet set-up: fleet files, generated fleets, fault specs
// and the command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <set>
#include <string>
#include <vector>

#include "clock_sim/fleet_file.h"
#include "clock_sim/fleet_generator.h"
#include "clock_sim/options.h"
#include "clock_sim/text_forms.h"

namespace tvn::clock_sim {
namespace {

using wire::MacKey;

// The raw string hands the parser its backslashes untouched, so the text spells its escapes as a
// user would type them. The first clock sets nearly everything itself, while the second leaves
// almost all of it to [defaults] and the built-in values. One text thus checks both how settings
// are read and how they are inherited.
TEST(FleetFile, ReadsEveryKeyWithDefaultsAndEscapes) {
  Fleet fleet;
  std::string error;
  ASSERT_TRUE(ParseFleetText(R"(# a school
[defaults]
password = 1a2b
faults = delay=10
mask = 255.255.255.0

[clock]
mac = 00-11-22-33-44-55
name = "\xD7\xE0\xF1\xFB \"A\" \\ B"
ip = 192.168.10.20
gateway = 192.168.10.1
version = 2.10
version_date = 2013-11-10
brightness = 9
config = FFFFFFFF 0x00FF 1
time_offset = -3600
faults = answer-loss=0.5

; raw name bytes, defaults only
[clock]
mac = 0A:00:00:00:00:02
name =  Gym hall  
)",
                             fleet, error))
      << error;
  ASSERT_EQ(fleet.size(), 2u);
  const Clock& hall = fleet.clocks()[0];
  EXPECT_STREQ(hall.net.name, "\xD7\xE0\xF1\xFB \"A\" \\ B");
  EXPECT_EQ(FormatIp(hall.net.ip), "192.168.10.20");
  EXPECT_EQ(FormatIp(hall.net.mask), "255.255.255.0");
  // Major and minor are decimal numbers with a byte each: 2.10 gives 0x02 and 0x0A, so it differs
  // from 2.1, which would give 0x0201.
  EXPECT_EQ(hall.version, 0x020A);
  // Dates are kept as days from 2000-01-01: 13 years of 365 days plus 4 leap days make 4749, and
  // 10 November 2013 is 313 days after New Year, so 4749 + 313 = 5062.
  EXPECT_EQ(hall.version_date, 5062);
  EXPECT_EQ(hall.password, 0x1A2Bu);
  EXPECT_EQ(hall.brightness, 9u);
  // The three config words are read as hexadecimal, with or without 0x in front.
  EXPECT_EQ(hall.config_a, 0xFFFFFFFFu);
  EXPECT_EQ(hall.config_b, 0xFFu);
  EXPECT_EQ(hall.config_c, 1u);
  EXPECT_EQ(hall.time_offset, -3600);
  // The clock's own faults line adds to the one from [defaults] instead of replacing it.
  EXPECT_EQ(FormatFaults(hall.faults), "answer-loss=0.5,delay=10");
  const Clock& gym = fleet.clocks()[1];
  // An unquoted name loses the spaces around it but keeps the one inside.
  EXPECT_STREQ(gym.net.name, "Gym hall");
  EXPECT_EQ(gym.password, 0x1A2Bu);
  // A clock with no ip line is accepted, and its address stays 0.
  EXPECT_EQ(gym.net.ip, 0u);
  EXPECT_EQ(FormatFaults(gym.faults), "delay=10");
}

TEST(FleetFile, ErrorsNameTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"mac = 00:11:22:33:44:55\n", "line 1: setting before"},
      {"[clock]\nname = x\n", "line 1: [clock] without mac"},
      {"[clock]\nmac = 00:11:22:33:44:5\n", "line 2: bad MAC"},
      {"[clock]\nmac = FF:FF:FF:FF:FF:FF\n", "addresses every clock"},
      {"[clock]\nmac = 00:11:22:33:44:55\n[clock]\nmac = 00:11:22:33:44:55\n",
       "line 3: MAC 00:11:22:33:44:55 given twice"},
      {"[clock]\nmac = 00:11:22:33:44:55\nip = 1.2.3.256\n", "line 3: bad IPv4"},
      {"[clock]\nmac = 00:11:22:33:44:55\nip = 1.2.3\n", "bad IPv4"},
      {"[clock]\nmac = 00:11:22:33:44:55\nname = "
       "12345678901234567890123456789012\n",
       "line 3: name longer than 31 bytes"},
      {"[clock]\nmac = 00:11:22:33:44:55\nname = \"\\q\"\n", "bad escape"},
      {"[clock]\nmac = 00:11:22:33:44:55\nname = \"a\\x00b\"\n", "zero byte"},
      {"[clock]\nmac = 00:11:22:33:44:55\npassword = 12345\n", "bad password"},
      {"[clock]\nmac = 00:11:22:33:44:55\nversion = 1.256\n", "bad version"},
      {"[clock]\nmac = 00:11:22:33:44:55\nversion_date = 2013-02-30\n",
       "bad date"},
      {"[clock]\nmac = 00:11:22:33:44:55\nconfig = 1 2\n", "bad config"},
      {"[clock]\nmac = 00:11:22:33:44:55\nfaults = loud\n",
       "line 3: bad fault item 'loud'"},
      {"[clock]\nmac = 00:11:22:33:44:55\nip = 1.1.1.1\nip = 2.2.2.2\n",
       "line 4: 'ip' given twice"},
      {"[clock]\nmac = 00:11:22:33:44:55\ncolour = red\n", "unknown key"},
      {"[defaults]\nmac = 00:11:22:33:44:55\n", "mac belongs in [clock]"},
      {"[clocks]\n", "unknown section"},
      {"[clock]\nmac 00:11:22:33:44:55\n", "expected key = value"},
  };
  for (const auto& c : cases) {
    Fleet fleet;
    std::string error;
    EXPECT_FALSE(ParseFleetText(c.text, fleet, error)) << c.text;
    // Looking for a fragment leaves the wording around it free to change.
    EXPECT_NE(error.find(c.error), std::string::npos)
        << c.text << "\ngot: " << error;
  }
}

TEST(FleetFile, MissingFileIsAnError) {
  Fleet fleet;
  std::string error;
  EXPECT_FALSE(ReadFleetFile("/nonexistent/fleet.txt", fleet, error));
  EXPECT_NE(error.find("/nonexistent/fleet.txt"), std::string::npos);
}

TEST(FleetGenerator, ClocksAreDistinctWithMixedScriptNames) {
  GeneratorOptions options;
  options.count = 10000;
  options.common_password = 0x4321;
  const Fleet fleet = GenerateFleet(options);
  ASSERT_EQ(fleet.size(), 10000u);
  // Duplicates collapse in a set, so a set as large as the fleet shows that all its values differ.
  std::set<uint64_t> macs;
  std::set<wire::Ip4> ips;
  std::set<std::string> names;
  for (const Clock& c : fleet.clocks()) {
    macs.insert(MacKey(c.mac));
    ips.insert(c.net.ip);
    names.insert(c.net.name);
    EXPECT_EQ(c.password, 0x4321u);
    EXPECT_LE(std::strlen(c.net.name), wire::kMaxNameLength);
  }
  EXPECT_EQ(macs.size(), 10000u);
  EXPECT_EQ(ips.size(), 10000u);
  EXPECT_EQ(names.size(), 10000u);
  EXPECT_EQ(FormatMac(fleet.clocks()[0].mac), "0A:54:56:00:00:01");
  // The number in the MAC starts at 1 and fills the low bytes: clock 10000 is 0x2710, hence 27:10.
  EXPECT_EQ(FormatMac(fleet.clocks()[9999].mac), "0A:54:56:00:27:10");
  EXPECT_STREQ(fleet.clocks()[0].net.name, "\xD7\xE0\xF1\xFB Hall-1");
  EXPECT_EQ(FormatIp(fleet.clocks()[0].net.ip), "10.0.0.2");
  // The gateway follows the clock's network: by index 250 the fleet has moved on from 10.0.0.x to
  // 10.0.1.x, and the gateway is .1 there.
  EXPECT_EQ(FormatIp(fleet.clocks()[250].net.gateway), "10.0.1.1");

  // common_password is still set at this point, and random passwords must win over it.
  options.random_passwords = true;
  options.seed = 5;
  const Fleet random = GenerateFleet(options);
  std::set<uint32_t> passwords;
  for (const Clock& c : random.clocks()) passwords.insert(c.password);
  // Random passwords may repeat, so the test asks for many different ones rather than 10000.
  EXPECT_GT(passwords.size(), 5000u);
  options.seed = 6;
  // A second seed must lead to another password, which shows that the seed really reaches the
  // generator.
  EXPECT_NE(GenerateFleet(options).clocks()[0].password,
            random.clocks()[0].password);
}

// Writes a fleet as text, parses the text and compares the two clock by clock. A few clocks get
// values that are easy to lose on the way: a negative offset, a config word with its top bit set,
// a list of faults and a name with special characters. A setting added to Clock is covered here
// only once it joins the comparison below.
TEST(FleetFile, DumpReadsBackToTheSameFleet) {
  GeneratorOptions options;
  options.count = 300;
  options.random_passwords = true;
  Fleet fleet = GenerateFleet(options);
  fleet.clocks()[3].time_offset = -7200;
  fleet.clocks()[3].config_a = 0xDEADBEEF;
  std::string error;
  ASSERT_TRUE(ApplyFaultSpec("hostile=0.25,delay=5-9,duplicate=2,broadcast",
                             fleet.clocks()[4].faults, error));
  // A semicolon can start a comment in a fleet file and quotes enclose a name, so this one tests
  // that writer and reader agree on quoting.
  fleet.clocks()[5].SetName("semi;colon \"quoted\"");

  Fleet back;
  ASSERT_TRUE(ParseFleetText(FormatFleetText(fleet), back, error)) << error;
  // Stops on a mismatch, as the loop below indexes both fleets with the same i.
  ASSERT_EQ(back.size(), fleet.size());
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    const Clock& a = fleet.clocks()[i];
    const Clock& b = back.clocks()[i];
    EXPECT_EQ(MacKey(a.mac), MacKey(b.mac)) << i;
    EXPECT_STREQ(a.net.name, b.net.name) << i;
    // Tying the fields compares them in one go; the index printed on failure tells which clock
    // differs.
    EXPECT_EQ(std::tie(a.net.ip, a.net.mask, a.net.gateway, a.version,
                       a.version_date, a.password, a.brightness, a.config_a,
                       a.config_b, a.config_c, a.time_offset),
              std::tie(b.net.ip, b.net.mask, b.net.gateway, b.version,
                       b.version_date, b.password, b.brightness, b.config_a,
                       b.config_b, b.config_c, b.time_offset))
        << i;
    EXPECT_EQ(a.faults, b.faults) << i;
  }
}

TEST(FleetFile, DeviceListRowsForConfigCsv) {
  Fleet fleet;
  std::string error;
  ASSERT_TRUE(ParseFleetText("[clock]\nmac = 00:11:22:33:44:55\n"
                             "name = \"\\xD7 Hall\"\nip = 10.0.0.2\n"
                             "password = a1\n"
                             "[clock]\nmac = 00:11:22:33:44:56\n"
                             "name = a;b\n",
                             fleet, error))
      << error;
  EXPECT_EQ(FormatDeviceList(fleet),
            "00:11:22:33:44:55;0;10.0.0.2;00A1;\xD7 Hall;\r\n"
            "00:11:22:33:44:56;0;0.0.0.0;0000;clock-1;\r\n");
}

// Some items may drop their value: duplicate then means 1 and hostile 0.5, while request-loss
// fails without a number. The item none clears what stands before it, so silent,none,broadcast
// leaves just broadcast. The failing specs include a rate above 1, a delay range that runs
// backwards and a value given to silent, which takes none.
TEST(FaultSpec, ItemsApplyLeftToRight) {
  const struct {
    const char* spec;
    const char* result;  // FormatFaults, or null for an error
  } cases[] = {
      {"", "none"},
      {"silent", "silent"},
      {"request-loss=0.25, answer-loss=1", "request-loss=0.25,answer-loss=1"},
      {"delay=50", "delay=50"},
      {"delay=10-200", "delay=10-200"},
      {"duplicate", "duplicate=1"},
      {"duplicate=3,broadcast", "duplicate=3,broadcast"},
      {"hostile", "hostile=0.5"},
      {"hostile=0.1", "hostile=0.1"},
      {"silent,none,broadcast", "broadcast"},
      {"answer-loss=1.5", nullptr},
      {"delay=200-10", nullptr},
      {"delay=700000", nullptr},
      {"duplicate=101", nullptr},
      {"silent=1", nullptr},
      {"request-loss", nullptr},
      {"loud", nullptr},
  };
  for (const auto& c : cases) {
    FaultSettings settings;
    settings.duplicates = 0;
    std::string error;
    const bool ok = ApplyFaultSpec(c.spec, settings, error);
    // A null result in the table doubles as the expectation that the spec is refused.
    EXPECT_EQ(ok, c.result != nullptr) << c.spec;
    if (ok) {
      EXPECT_EQ(FormatFaults(settings), c.result) << c.spec;
    } else {
      // A refused spec must leave the settings as they were, so a caller can report the error and
      // carry on with the old ones.
      EXPECT_EQ(settings, FaultSettings{}) << "changed on error: " << c.spec;
    }
  }
}

// argv from a list of words, with the program name in front.
bool Parse(std::vector<const char*> words, Options& options,
           std::string& error) {
  // words is a copy, so the caller's list stays as it was. An empty list becomes an argument count
  // of 1, the bare program name.
  words.insert(words.begin(), "clock_sim");
  return ParseOptions(static_cast<int>(words.size()), words.data(), options,
                      error);
}

// Covers both ways to pass a value, in a word of its own as in --count 50 and after an equals sign
// as in --password=BEEF.
TEST(Options, ReadsEveryOption) {
  Options o;
  std::string error;
  ASSERT_TRUE(Parse({"--count", "50", "--password=BEEF", "--seed", "99",
                     "--faults", "delay=5", "--clock-faults",
                     "0A:54:56:00:00:02=silent", "--log", "/tmp/x.log",
                     "--quiet", "--allow-real-network", "--duration", "1.5",
                     "--ready-file", "/tmp/r",
                     "--dump-fleet", "/tmp/f", "--write-device-list",
                     "/tmp/config.csv"},
                    o, error))
      << error;
  EXPECT_EQ(o.count, 50u);
  EXPECT_EQ(o.password, 0xBEEFu);
  EXPECT_TRUE(o.seed_given);
  EXPECT_EQ(o.seed, 99u);
  // Fault specs stay text at this stage; BuildFleet turns them into settings once there are clocks
  // to hold them.
  EXPECT_EQ(o.faults, "delay=5");
  ASSERT_EQ(o.clock_faults.size(), 1u);
  EXPECT_EQ(o.clock_faults[0].second, "silent");
  EXPECT_EQ(o.log_path, "/tmp/x.log");
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.allow_real_network);
  // Seconds on the command line are milliseconds inside: 1.5 becomes 1500.
  EXPECT_EQ(o.duration_ms, 1500);
  EXPECT_EQ(o.ready_file, "/tmp/r");
  EXPECT_EQ(o.dump_fleet_path, "/tmp/f");
  EXPECT_EQ(o.device_list_path, "/tmp/config.csv");
}

// The empty list fails because a run needs a fleet from --count or --fleet, and giving both fails
// too. Password options are refused together with --fleet, where the file sets the passwords.
// Fault specs are checked while parsing although they are applied later, which is why loud fails
// here, and so does a --clock-faults value with no MAC in front.
TEST(Options, RejectsBadCommandLines) {
  const std::vector<std::vector<const char*>> cases = {
      {},
      {"--count", "5", "--fleet", "f"},
      {"--count", "0"},
      {"--count", "1000001"},
      {"--count"},
      {"--count", "x"},
      {"--fleet", "f", "--password", "1"},
      {"--fleet", "f", "--random-passwords"},
      {"--count", "5", "--password", "12345"},
      {"--count", "5", "--duration", "0"},
      {"--count", "5", "--duration", "-1"},
      {"--count", "5", "--faults", "loud"},
      {"--count", "5", "--clock-faults", "silent"},
      {"--count", "5", "--quiet=yes"},
      {"--count", "5", "--colour", "red"},
      {"--count", "5", "stray"},
  };
  for (const auto& words : cases) {
    Options o;
    std::string error;
    std::string shown;
    // The joined words go into the failure message, to tell which command line it was.
    for (const char* w : words) shown += std::string(w) + " ";
    EXPECT_FALSE(Parse(words, o, error)) << shown;
    EXPECT_FALSE(error.empty()) << shown;
  }
}

// --help and --version stand alone: no fleet needed, no value taken.  An
// unknown option is named as unknown, not as one that lacks its value.
TEST(Options, HelpAndVersionStandAloneAndUnknownOptionsAreNamed) {
  struct Case {
    std::vector<const char*> words;
    bool help, version;
  };
  // In the last case --version comes after another option and must still be seen.
  for (const Case& c : std::vector<Case>{{{"--help"}, true, false},
                                         {{"--version"}, false, true},
                                         {{"--count", "5", "--version"}, false, true}}) {
    Options o;
    std::string error;
    ASSERT_TRUE(Parse(c.words, o, error)) << c.words.back() << ": " << error;
    EXPECT_EQ(o.help, c.help) << c.words.back();
    EXPECT_EQ(o.version, c.version) << c.words.back();
  }
  for (const char* unknown : {"--colour", "--verbose"}) {
    Options o;
    std::string error;
    EXPECT_FALSE(Parse({"--count", "5", unknown}, o, error));
    EXPECT_EQ(error, std::string("unknown option ") + unknown);
  }
}

// Faults build up in three layers for a clock: --faults for the whole fleet, then the clock's line
// in the file, then --clock-faults. The second clock shows the order: its none wipes out delay=7,
// which it could not do if --faults came after the file. The first clock ends with delay=7 and its
// own answer-loss, the third with delay=7 and broadcast.
TEST(Options, FleetFaultsThenFileThenCommandLinePerClock) {
  // mkstemp writes the name it picks over the X's, so this has to be a writable array. It also
  // creates and opens the file, but the test needs just the name and closes the descriptor.
  char path[] = "/tmp/clock_sim_fleet_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string error;
  ASSERT_TRUE(WriteTextFile(path,
                            "[clock]\nmac = 00:00:00:00:00:01\n"
                            "faults = answer-loss=0.5\n"
                            "[clock]\nmac = 00:00:00:00:00:02\n"
                            "faults = none\n"
                            "[clock]\nmac = 00:00:00:00:00:03\n",
                            error));
  Options o;
  ASSERT_TRUE(Parse({"--fleet", path, "--faults", "delay=7", "--clock-faults",
                     "00:00:00:00:00:03=broadcast"},
                    o, error));
  Fleet fleet;
  ASSERT_TRUE(BuildFleet(o, fleet, error)) << error;
  EXPECT_EQ(FormatFaults(fleet.clocks()[0].faults), "answer-loss=0.5,delay=7");
  EXPECT_EQ(FormatFaults(fleet.clocks()[1].faults), "none");
  EXPECT_EQ(FormatFaults(fleet.clocks()[2].faults), "delay=7,broadcast");

  // Parsing accepts a MAC that no clock has, because the fleet is not known yet. BuildFleet is
  // where it fails, and the message must name the MAC.
  ASSERT_TRUE(Parse({"--fleet", path, "--clock-faults",
                     "00:00:00:00:00:09=silent"},
                    o, error));
  EXPECT_FALSE(BuildFleet(o, fleet, error));
  EXPECT_NE(error.find("00:00:00:00:00:09"), std::string::npos);
  std::remove(path);
}

}  // namespace
}  // namespace tvn::clock_sim
