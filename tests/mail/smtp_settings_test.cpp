// Tests of the SMTP settings file reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/mail.h"

namespace tvn::mail {
namespace {

// Runs ReadSmtpSettings on real files in a temporary folder that each test gets for itself. A test
// stores text and permission bits with Write, then Read parses the file and leaves in warnings_
// only the messages of that latest call. Results are compared field by field or through Describe,
// which flattens the settings to one line. The tables rewrite one and the same path and give each
// case a fresh SmtpSettings. Together they pin the accepted syntax, the warnings with their line
// numbers, and the refusals that make a read return false.
class SmtpSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() overwrites the six X in place, so this must be a writable array. The folder it
    // makes has mode 0700, without which the tests with a password would get an extra warning
    // about the folder.
    char pattern[] = "/tmp/smtp_settings_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/smtp.txt";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& content, mode_t mode = 0600) {
    // The temporary stream is flushed and closed at the end of this statement, before the mode
    // changes or the file is read. Binary mode and the string's own length keep CR LF and NUL
    // bytes as given.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
    // Truncating an existing file keeps its old mode and a new one is subject to the umask, so the
    // bits are set explicitly each time.
    ASSERT_EQ(chmod(path_.c_str(), mode), 0);
  }

  // Reads the file into `settings`, collecting the warnings.
  bool Read(SmtpSettings& settings) {
    // Without this, a second read in the same test would be judged by the warnings of the first.
    warnings_.clear();
    return ReadSmtpSettings(path_, settings, [this](std::string_view text) {
      warnings_.emplace_back(text);
    });
  }

  std::string dir_;
  std::string path_;
  std::vector<std::string> warnings_;
};

// The settings as one line of text, for compact expectations.
std::string Describe(const SmtpSettings& s) {
  // Any value other than kNone and kStartTls prints as "smtps".
  const char* tls = s.tls == SmtpTls::kNone       ? "none"
                    : s.tls == SmtpTls::kStartTls ? "starttls"
                                                  : "smtps";
  return "server=" + s.server + "|port=" + std::to_string(s.port) +
         "|login=" + s.login + "|password=" + s.password + "|from=" + s.from +
         "|to=" + s.to + "|tls=" + tls + "|ca_file=" + s.ca_file;
}

// Every case must also pass without a warning, including the lines that are skipped: after
// port=25, port=x leaves 25 in place and says nothing.
TEST_F(SmtpSettingsFile, ReadsEveryKeyByTheFileRules) {
  const std::string empty = "|login=|password=|from=|to=|tls=none|ca_file=";
  const struct {
    const char* what;
    std::string file;
    std::string expected;
  } cases[] = {
      {"all keys, CR LF line ends, last line without LF",
       "server=mail.example.test\r\nport=2525\r\nlogin=clock\r\n"
       "password=s3cret\r\nfrom=clock@example.test\r\nto=admin@example.test",
       "server=mail.example.test|port=2525|login=clock|password=s3cret|"
       "from=clock@example.test|to=admin@example.test|tls=none|ca_file="},
      {"the last line of a key wins; empty values change nothing",
       "server=first\nserver=second\nserver=\nserver=   \nport=25\nport=x\n",
       "server=second|port=25" + empty},
      {"values run from the first non-blank to the next blank",
       "server=\t host  \nlogin= user\t\nport= +587 trailing\n",
       "server=host|port=587|login=user|password=|from=|to=|tls=none|ca_file="},
      {"recipients: commas, semicolons, blanks; each to= line adds",
       "to=a@x.test, b@x.test\nto=c@x.test;d@x.test  e@x.test,\n"
       "to=B@X.test\n",
       "server=|port=0|login=|password=|from=|to=a@x.test, b@x.test, "
       "c@x.test, d@x.test, e@x.test|tls=none|ca_file="},
      {"keys begin the line and are case-sensitive; others are ignored",
       "# comment\n server=a\nServer=b\nPORT=1\nserverx=c\n\nto=t@x\n",
       "server=|port=0|login=|password=|from=|to=t@x|tls=none|ca_file="},
      {"the port keeps its low 16 bits", "port=65537\n",
       "server=|port=1" + empty},
      {"a negative port keeps its low 16 bits too", "port=-1\n",
       "server=|port=65535" + empty},
      {"tls and ca_file; ca_file may hold blanks",
       "tls=starttls\nca_file=  /etc/my certs/ca.pem  \r\n",
       "server=|port=0|login=|password=|from=|to=|tls=starttls|"
       "ca_file=/etc/my certs/ca.pem"},
      {"smtps, in any case", "tls=SMTPS\n",
       "server=|port=0|login=|password=|from=|to=|tls=smtps|ca_file="},
      {"a NUL ends a line's text", std::string("login=ab\0cd\n", 12),
       "server=|port=0|login=ab|password=|from=|to=|tls=none|ca_file="},
      {"a line of exactly 1023 bytes is read",
       "ca_file=" + std::string(1023 - 8, 'c') + "\r\nfrom=f\n",
       "server=|port=0|login=|password=|from=f|to=|tls=none|ca_file=" +
           std::string(1023 - 8, 'c')},
  };
  for (const auto& c : cases) {
    Write(c.file);
    SmtpSettings settings;
    ASSERT_TRUE(Read(settings)) << c.what;
    EXPECT_EQ(Describe(settings), c.expected) << c.what;
    // front() is evaluated only when the check fails, and then the list has an element.
    EXPECT_TRUE(warnings_.empty()) << c.what << ": " << warnings_.front();
  }
}

// What the format cannot hold is named when the file is read, never lost
// in silence: words after a value, a recipient with a display name, an
// address past its room, recipients past the limit.
TEST_F(SmtpSettingsFile, ValuesTheFormatCannotHoldAreWarnedAbout) {
  std::string many;  // 101 recipients, 20 on a line
  for (std::size_t i = 0; i <= kMaxRecipients; ++i) {
    many += (i % 20 == 0 ? "\nto=" : ",") + ("r" + std::to_string(i) + "@x.test");
  }
  const struct {
    const char* what;
    std::string file;
    std::string to;       // the recipients read
    std::string warning;  // what the one warning says
  } cases[] = {
      {"a sender of two words", "from=a@x.test b@x.test\nto=t@x.test\n",
       "t@x.test", "line 1: from= value ends at its first blank"},
      {"a password of two words, never shown",
       "to=t@x.test\npassword=two words\n", "t@x.test",
       "line 2: password= value ends at its first blank"},
      {"a recipient with a display name: the line is refused",
       "to=Admin <a@x.test>\nto=b@x.test\n", "b@x.test",
       "line 1: to= takes bare addresses separated by commas"},
      {"an address past its room: the line is refused",
       "to=b@x.test\nto=c@x.test, " + std::string(128, 'a') + "\n",
       "b@x.test", "line 2: to= address is longer than 127 bytes"},
      {"recipients past the limit", many, "",
       "line 7: to= more than 100 recipients; the rest are ignored"},
  };
  for (const auto& c : cases) {
    Write(c.file);
    SmtpSettings settings;
    ASSERT_TRUE(Read(settings)) << c.what;
    // The row with too many recipients leaves this empty; its list is checked after the loop.
    if (!c.to.empty()) {
      EXPECT_EQ(settings.to, c.to) << c.what;
    }
    ASSERT_EQ(warnings_.size(), 1u) << c.what;
    EXPECT_NE(warnings_[0].find(c.warning), std::string::npos)
        << c.what << ": " << warnings_[0];
    // "two" occurs only in the password row's value, so finding it would mean that the password
    // was printed.
    EXPECT_EQ(warnings_[0].find("two"), std::string::npos)
        << c.what << ": the value is never repeated: " << warnings_[0];
  }
  // Read once more to see which recipients were kept: the first hundred in file order, r0 to r99.
  Write(many);
  SmtpSettings settings;
  ASSERT_TRUE(Read(settings));
  EXPECT_TRUE(settings.to.starts_with("r0@x.test, r1@x.test, "));
  EXPECT_TRUE(settings.to.ends_with(", r99@x.test")) << settings.to;
}

TEST_F(SmtpSettingsFile, OverlongValuesAreRefusedWithAWarningThatHidesThem) {
  const std::string secret(64, 'p');
  Write("password=short\npassword=" + secret +
        "\nserver=" + std::string(127, 's') +
        "\nfrom=" + std::string(128, 'f') + "\ntls=maybe\nport=99999999999\n");
  SmtpSettings settings;
  ASSERT_TRUE(Read(settings));
  EXPECT_EQ(settings.password, "short");
  EXPECT_EQ(settings.server, std::string(127, 's'));  // exactly its room
  EXPECT_EQ(settings.from, "");
  EXPECT_EQ(settings.tls, SmtpTls::kNone);
  // Unlike 65537, which is cut to 16 bits without a word, this number is refused with a warning
  // and the default stays.
  EXPECT_EQ(settings.port, 0);
  ASSERT_EQ(warnings_.size(), 4u);
  EXPECT_NE(warnings_[0].find("line 2: password="), std::string::npos)
      << warnings_[0];
  EXPECT_NE(warnings_[1].find("line 4: from="), std::string::npos);
  EXPECT_NE(warnings_[2].find("line 5: tls="), std::string::npos);
  EXPECT_NE(warnings_[3].find("line 6: port="), std::string::npos);
  for (const std::string& warning : warnings_) {
    EXPECT_EQ(warning.find(secret), std::string::npos) << warning;
  }
}

// A longer line is refused whole, not cut to a value that would only fail
// later (a path to another file, a shorter password).
TEST_F(SmtpSettingsFile, LinesLongerThanTheirRoomAreRefusedWhole) {
  Write("ca_file=/etc/ca.pem\nca_file=" + std::string(1100, 'c') +
        "\nfrom=f\nserver=" + std::string(2000, 's'));
  SmtpSettings settings;
  ASSERT_TRUE(Read(settings));
  EXPECT_EQ(Describe(settings),
            "server=|port=0|login=|password=|from=f|to=|tls=none|"
            "ca_file=/etc/ca.pem");
  ASSERT_EQ(warnings_.size(), 2u);
  EXPECT_EQ(warnings_[0],
            "SMTP settings, line 2: longer than 1023 bytes; line ignored");
  EXPECT_EQ(warnings_[1],
            "SMTP settings, line 4: longer than 1023 bytes; line ignored");
}

// A FIFO would hold the run for ever and a huge file is no settings file:
// both are refused with a warning, and nothing of them is used.
TEST_F(SmtpSettingsFile, SpecialAndHugeFilesAreRefused) {
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would not return
  // and the test would hang.
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  SmtpSettings settings;
  warnings_.clear();
  // Read() is tied to path_, so the call is written out here, with its own clearing of warnings_.
  EXPECT_FALSE(ReadSmtpSettings(dir_ + "/fifo", settings,
                                [this](std::string_view text) {
                                  warnings_.emplace_back(text);
                                }));
  EXPECT_EQ(warnings_,
            std::vector<std::string>{"\"" + dir_ + "/fifo\" is not a regular file"});

  // The two valid lines come first, so a reader that parsed before noticing the size would leave
  // their values behind. The filler alone is 1048576 bytes; the lines push the file over the
  // limit.
  Write("server=mail.example.test\npassword=secret\n" +
        std::string(std::size_t{1} << 20, '#'));
  EXPECT_FALSE(Read(settings));
  EXPECT_EQ(settings.server, "");
  EXPECT_EQ(settings.password, "");
  EXPECT_EQ(warnings_, std::vector<std::string>{
                           "the SMTP settings file \"" + path_ +
                           "\" is larger than 1048576 bytes; it is not used"});
}

TEST_F(SmtpSettingsFile, EveryReadStartsFromTheDefaults) {
  SmtpSettings settings;
  settings.server = "left over";
  settings.reply_timeout = std::chrono::milliseconds(1);
  // The file names neither of the two members set above, so only a reset can clear them.
  Write("port=25\n");
  ASSERT_TRUE(Read(settings));
  EXPECT_EQ(settings.server, "");
  EXPECT_EQ(settings.reply_timeout, SmtpSettings{}.reply_timeout);

  settings.login = "left over";
  // A failed read resets too: login and the port 25 of the previous read must both be gone.
  std::filesystem::remove(path_);
  EXPECT_FALSE(Read(settings));
  EXPECT_EQ(settings.login, "");
  EXPECT_EQ(settings.port, 0);
}

// Whoever may change the file may point server= elsewhere and collect the
// password, so that warns as much as a file others may read.
TEST_F(SmtpSettingsFile, WarnsWhenOthersMayReadOrChangeAFileWithAPassword) {
  // Access for the group alone is enough to warn, as 0640 and 0620 show. With 0666 the reading
  // warning comes before the changing one, and the sticky bit in 01777 does not excuse an open
  // folder.
  const struct {
    const char* file;
    mode_t mode;
    mode_t folder_mode;
    std::vector<std::string> warned;  // a phrase of each warning
  } cases[] = {
      {"password=pw\n", 0644, 0700, {"may read it"}},
      {"password=pw\n", 0640, 0700, {"may read it"}},
      {"password=pw\n", 0600, 0700, {}},
      {"password=pw\n", 0620, 0700, {"may change it"}},
      {"password=pw\n", 0602, 0700, {"may change it"}},
      {"password=pw\n", 0622, 0700, {"may change it"}},
      {"password=pw\n", 0666, 0700, {"may read it", "may change it"}},
      {"password=pw\n", 0600, 0777, {"folder that every user may write"}},
      {"password=pw\n", 0600, 01777, {"folder that every user may write"}},
      {"server=s\n", 0666, 0777, {}},  // nothing secret in it
  };
  for (const auto& c : cases) {
    Write(c.file, c.mode);
    // Set after Write and for this read only. Each folder mode keeps the owner's full access, so
    // the file stays reachable.
    ASSERT_EQ(chmod(dir_.c_str(), c.folder_mode), 0);
    SmtpSettings settings;
    ASSERT_TRUE(Read(settings));
    // Put back before the count is checked, because that assertion may end the test.
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    // std::oct stays in force for the rest of the message, so both modes print in octal.
    ASSERT_EQ(warnings_.size(), c.warned.size())
        << c.file << " mode " << std::oct << c.mode << " folder "
        << c.folder_mode;
    // Compared by position, so the order of the phrases in the table matters.
    for (std::size_t i = 0; i < c.warned.size(); ++i) {
      EXPECT_NE(warnings_[i].find(c.warned[i]), std::string::npos)
          << warnings_[i];
    }
    for (const std::string& warning : warnings_) {
      EXPECT_NE(warning.find(path_), std::string::npos) << warning;
      // The random letters in the folder's name could contain a bare pw, so the pattern includes a
      // closing quote.
      EXPECT_EQ(warning.find("pw\""), std::string::npos) << warning;
    }
  }
}

}  // namespace
}  // namespace tvn::mail
