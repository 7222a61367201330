// Tests of the report mail against a real SMTP server on loopback
// (tests/mail/smtp_server.py, started and stopped by the fixture): delivery,
// the encoded subject and the windows-1251 body as a mail reader decodes
// them, AUTH LOGIN, STARTTLS and implicit TLS with a certificate made for
// the test; and whole runs of tvrn_control against clock_sim.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "device_list/cp1251.h"
#include "mail/mail.h"
#include "tests/support/child_process.h"

namespace tvn::mail {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSubject = "Статус синхронизации часов.";

using tvn::testing::ChildOptions;
using tvn::testing::ChildProcess;
using tvn::testing::ReadFile;
using tvn::testing::WaitForFile;

void WriteFile(const std::string& path, const std::string& bytes,
               mode_t mode = 0600) {
  tvn::testing::WriteFile(path, bytes, mode);
}

std::string Cp1251(std::string_view utf8) {
  std::string bytes;
  EXPECT_TRUE(text::Utf8ToCp1251(utf8, bytes)) << utf8;
  return bytes;
}

// A child process with its output (standard error too) in a file.
ChildOptions OutputTo(const std::string& out_path) {
  ChildOptions options;
  options.stdout_path = out_path;
  options.stderr_to_stdout = true;
  return options;
}

// One received message as a mail reader shows it (see smtp_server.py).
struct ReceivedMail {
  std::map<std::string, std::string> fields;  // lower-case names, UTF-8
  std::string body;                           // UTF-8, LF line ends
  std::string raw;                            // the bytes as received
};

class MailServer {
 public:
  struct Options {
    std::string tls = "none";
    std::string cert, key;
    std::string login, password;  // empty: no AUTH required
  };
  static Options Plain() { return {}; }
  static Options WithAuth() {
    Options options;
    options.login = "clock";
    options.password = "s3cret";
    return options;
  }
  // AUTH required, TLS ("starttls" or "smtps") with a certificate.
  static Options WithTls(const std::string& tls, const std::string& cert,
                         const std::string& key) {
    Options options = WithAuth();
    options.tls = tls;
    options.cert = cert;
    options.key = key;
    return options;
  }

  MailServer(const std::string& dir, const Options& options)
      : dir_(dir), maildir_(dir + "/mail") {
    std::filesystem::create_directories(maildir_);
    std::vector<std::string> argv = {TVN_PYTHON3,   TVN_SMTP_SERVER_SCRIPT,
                                     "--port-file", dir_ + "/port",
                                     "--maildir",   maildir_,
                                     "--tls",       options.tls};
    if (!options.cert.empty()) {
      argv.insert(argv.end(), {"--cert", options.cert, "--key", options.key});
    }
    if (!options.login.empty()) {
      argv.insert(argv.end(),
                  {"--login", options.login, "--password", options.password});
    }
    child_.emplace(argv, OutputTo(dir_ + "/server.log"));
    if (child_->started() && WaitForFile(dir_ + "/port", *child_)) {
      port_ = std::atoi(ReadFile(dir_ + "/port").c_str());
    }
  }

  int port() const { return port_; }
  std::string Log() const { return ReadFile(dir_ + "/server.log"); }

  std::vector<ReceivedMail> Mails() const {
    std::vector<ReceivedMail> mails;
    for (int n = 1;; ++n) {
      const std::string base = maildir_ + "/msg-" + std::to_string(n);
      if (access((base + ".txt").c_str(), F_OK) != 0) break;
      ReceivedMail mail;
      mail.raw = ReadFile(base + ".eml");
      const std::string summary = ReadFile(base + ".txt");
      const std::size_t end = summary.find("\n\n");
      std::istringstream head(summary.substr(0, end));
      for (std::string line; std::getline(head, line);) {
        const std::size_t colon = line.find(": ");
        mail.fields[line.substr(0, colon)] = line.substr(colon + 2);
      }
      for (const char c : summary.substr(end + 2)) {
        if (c != '\r') mail.body += c;
      }
      mails.push_back(std::move(mail));
    }
    return mails;
  }

 private:
  std::string dir_;
  std::string maildir_;
  std::optional<ChildProcess> child_;
  int port_ = 0;
};

class RealSmtpServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/smtp_server_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    suite_dir_ = pattern;
    // A certificate for this host by name and address, and one for another
    // host; both self-signed, so only a CA file makes them trusted.
    MakeCertificate("local", "DNS:localhost,IP:127.0.0.1");
    MakeCertificate("other", "DNS:mail.elsewhere.test");
    MakeCertificate("localhost", "");  // named by its common name only
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(suite_dir_); }

  static void MakeCertificate(const std::string& name,
                              const std::string& names) {
    const std::string base = suite_dir_ + "/" + name;
    const std::string command =
        std::string(TVN_OPENSSL_PROGRAM) +
        " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -days 2 -subj /CN=" + name +
        (names.empty() ? "" : " -addext subjectAltName=" + names) +
        " -keyout " + base + ".key -out " + base + ".pem 2>" + base + ".log";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(base + ".log");
  }
  static std::string Cert(const std::string& name) {
    return suite_dir_ + "/" + name + ".pem";
  }
  static std::string Key(const std::string& name) {
    return suite_dir_ + "/" + name + ".key";
  }

  void SetUp() override {
    char pattern[] = "/tmp/smtp_server_case.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  MailServer& StartServer(const MailServer::Options& options) {
    server_.reset();
    std::filesystem::remove_all(dir_ + "/server");
    server_.emplace(dir_ + "/server", options);
    EXPECT_NE(server_->port(), 0) << server_->Log();
    return *server_;
  }

  SmtpSettings Settings() const {
    SmtpSettings settings;
    settings.server = "127.0.0.1";
    settings.port = server_ ? server_->port() : 0;
    settings.from = "clock@example.test";
    settings.to = "admin@example.test";
    return settings;
  }

  MailOutcome Send(const SmtpSettings& settings, const std::string& body) {
    warnings_.clear();
    return SendMail(
        settings, Cp1251(kSubject), body,
        [this](std::string_view text) { warnings_.emplace_back(text); });
  }

  static inline std::string suite_dir_;
  std::string dir_;
  std::optional<MailServer> server_;
  std::vector<std::string> warnings_;
};

const std::string kReport =
    "[00:11:22:33:44:02] \"Зал\" - ОШИБКА! Неверный пароль\n"
    "[00:11:22:33:44:03] \".Yard\" - ОШИБКА! Нет связи!\n"
    "\n"
    "При синхронизации 05.03.2014 07:08:09";

void ExpectReport(const ReceivedMail& mail, const std::string& report_utf8) {
  EXPECT_EQ(mail.fields.at("envelope-from"), "clock@example.test");
  EXPECT_EQ(mail.fields.at("envelope-to"), "admin@example.test");
  EXPECT_EQ(mail.fields.at("from"), "clock@example.test");
  EXPECT_EQ(mail.fields.at("to"), "admin@example.test");
  EXPECT_EQ(mail.fields.at("reply-to"), "clock@example.test");
  EXPECT_EQ(mail.fields.at("subject"), kSubject);
  EXPECT_EQ(mail.fields.at("content-type"), "text/plain; charset=windows-1251");
  // An empty first line, the report, and an empty last line.
  EXPECT_EQ(mail.body, "\n" + report_utf8 + "\n\n");
  // On the wire: an encoded subject and the body's windows-1251 bytes.
  EXPECT_NE(mail.raw.find("\r\nSubject: =?windows-1251?B?"), std::string::npos);
  std::string crlf_body;
  for (const char c : Cp1251(report_utf8)) {
    if (c == '\n') crlf_body += '\r';
    crlf_body += c;
  }
  EXPECT_NE(mail.raw.find(crlf_body), std::string::npos) << mail.raw;
}

TEST_F(RealSmtpServer, MailArrivesOnceAsTheReaderShouldSeeIt) {
  StartServer(MailServer::Plain());
  const MailOutcome outcome = Send(Settings(), Cp1251(kReport));
  EXPECT_EQ(outcome.failure, "");
  EXPECT_NE(outcome.result_text.find("250 2.0.0 Ok: saved as msg-1\r\n221"),
            std::string::npos)
      << outcome.result_text;
  EXPECT_TRUE(warnings_.empty());
  const std::vector<ReceivedMail> mails = server_->Mails();
  ASSERT_EQ(mails.size(), 1u) << server_->Log();
  ExpectReport(mails[0], kReport);
}

TEST_F(RealSmtpServer, AuthLoginIsCheckedByTheServer) {
  StartServer(MailServer::WithAuth());
  SmtpSettings settings = Settings();
  settings.login = "clock";

  settings.password = "wrong";
  MailOutcome outcome = Send(settings, Cp1251(kReport));
  EXPECT_EQ(outcome.failure,
            "mail not sent: the server refused the login at the password: 535 "
            "5.7.8 Authentication credentials invalid");
  EXPECT_TRUE(server_->Mails().empty());

  settings.password = "s3cret";
  outcome = Send(settings, Cp1251(kReport));
  EXPECT_EQ(outcome.failure, "");
  EXPECT_NE(outcome.result_text.find("235 2.7.0 Authentication successful"),
            std::string::npos)
      << outcome.result_text;
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("without TLS"), std::string::npos);
  ASSERT_EQ(server_->Mails().size(), 1u);

  settings.login = "";  // no credentials: the server's refusal of MAIL says it
  settings.password = "";
  outcome = Send(settings, Cp1251(kReport));
  EXPECT_EQ(outcome.failure,
            "mail not sent: the server refused MAIL FROM: 530 5.7.0 "
            "Authentication required");
  EXPECT_EQ(server_->Mails().size(), 1u);
}

TEST_F(RealSmtpServer, TlsWithTheTestCertificateAsCaFile) {
  const struct {
    const char* what;
    std::string server_tls;
    SmtpTls tls;
    std::string host;
  } cases[] = {
      {"STARTTLS, server named by address", "starttls", SmtpTls::kStartTls,
       "127.0.0.1"},
      {"implicit TLS, server named by name", "smtps", SmtpTls::kImplicit,
       "localhost"},
  };
  for (const auto& c : cases) {
    StartServer(MailServer::WithTls(c.server_tls, Cert("local"), Key("local")));
    SmtpSettings settings = Settings();
    settings.server = c.host;
    settings.tls = c.tls;
    settings.ca_file = Cert("local");
    settings.login = "clock";
    settings.password = "s3cret";
    const MailOutcome outcome = Send(settings, Cp1251(kReport));
    EXPECT_EQ(outcome.failure, "") << c.what << "\n" << server_->Log();
    EXPECT_TRUE(warnings_.empty()) << c.what;  // the password went encrypted
    const std::vector<ReceivedMail> mails = server_->Mails();
    ASSERT_EQ(mails.size(), 1u) << c.what;
    ExpectReport(mails[0], kReport);
  }
}

TEST_F(RealSmtpServer, UntrustedOrMisnamedCertificateStopsBeforeAnyCommand) {
  const struct {
    const char* what;
    std::string certificate;
    std::string ca_file;
    std::string host;
    std::string reason;
  } cases[] = {
      {"self-signed, checked against the system's store", "local", "",
       "127.0.0.1", "certificate not trusted: self-signed certificate"},
      {"trusted, but made for another host", "other", Cert("other"),
       "127.0.0.1", "certificate not trusted: IP address mismatch"},
      {"trusted, the host named only as common name", "localhost",
       Cert("localhost"), "localhost",
       "certificate not trusted: hostname mismatch"},
  };
  for (const auto& c : cases) {
    StartServer(MailServer::WithTls("starttls", Cert(c.certificate),
                                    Key(c.certificate)));
    SmtpSettings settings = Settings();
    settings.server = c.host;
    settings.tls = SmtpTls::kStartTls;
    settings.ca_file = c.ca_file;
    settings.login = "clock";
    settings.password = "s3cret";
    const MailOutcome outcome = Send(settings, Cp1251(kReport));
    EXPECT_EQ(outcome.failure, "mail not sent: TLS with " + c.host + ":" +
                                   std::to_string(server_->port()) +
                                   " failed: " + c.reason)
        << c.what;
    EXPECT_TRUE(warnings_.empty()) << c.what;
    EXPECT_TRUE(server_->Mails().empty()) << c.what;
  }
}

// Whole runs: tvrn_control sets a fleet of simulated clocks, two of which
// fail, and mails the report through the server.
class ControlRun : public RealSmtpServer {
 protected:
  void SetUp() override {
#if defined(TVRN_CONTROL_PROGRAM) && defined(CLOCK_SIM_PROGRAM)
    if (access(TVRN_CONTROL_PROGRAM, X_OK) != 0 ||
        access(CLOCK_SIM_PROGRAM, X_OK) != 0) {
      GTEST_SKIP() << "tvrn_control or clock_sim is not built";
    }
#else
    GTEST_SKIP() << "this build has no tvrn_control or clock_sim target";
#endif
    RealSmtpServer::SetUp();
  }

  struct Run {
    int exit_code = -1;
    std::string out;
  };

  Run RunControl(const std::string& smtp_settings) {
    Run run;
#if defined(TVRN_CONTROL_PROGRAM) && defined(CLOCK_SIM_PROGRAM)
    WriteFile(dir_ + "/fleet.ini",
              "[defaults]\npassword = 1234\n"
              "[clock]\nmac = 00:11:22:33:44:01\nname = Hall\nip = 10.0.0.1\n"
              "[clock]\nmac = 00:11:22:33:44:02\nname = Gym\nip = 10.0.0.2\n"
              "password = 9999\n"
              "[clock]\nmac = 00:11:22:33:44:03\nname = Yard\nip = 10.0.0.3\n"
              "faults = silent\n");
    WriteFile(dir_ + "/config.csv",
              "00:11:22:33:44:01;0;10.0.0.1;1234;Hall;\r\n"
              "00:11:22:33:44:02;0;10.0.0.2;1234;" +
                  Cp1251("Зал") +
                  ";\r\n"
                  "00:11:22:33:44:03;0;10.0.0.3;1234;.Yard;\r\n");
    WriteFile(dir_ + "/smtp.txt", smtp_settings);
    ChildProcess clock_sim({CLOCK_SIM_PROGRAM, "--fleet", dir_ + "/fleet.ini",
                            "--ready-file", dir_ + "/ready"},
                           OutputTo(dir_ + "/clock_sim.out"));
    if (!WaitForFile(dir_ + "/ready", clock_sim)) {
      ADD_FAILURE() << "clock_sim did not start: "
                    << ReadFile(dir_ + "/clock_sim.out");
      return run;
    }
    ChildProcess control({TVRN_CONTROL_PROGRAM, "config=" + dir_ + "/config.csv",
                          "smtp=" + dir_ + "/smtp.txt"},
                         OutputTo(dir_ + "/control.out"));
    const std::optional<int> exit_code = control.WaitForExit(90s);
    run.out = ReadFile(dir_ + "/control.out");
    if (!exit_code) {
      ADD_FAILURE() << "tvrn_control did not end:\n" << run.out;
      return run;
    }
    run.exit_code = *exit_code;
#else
    (void)smtp_settings;
#endif
    return run;
  }
};

TEST_F(ControlRun, TwoFailingClocksGiveExactlyOneMail) {
  const struct {
    const char* what;
    MailServer::Options server;
    std::string extra_settings;
  } cases[] = {
      {"plain SMTP", MailServer::Plain(), ""},
      {"STARTTLS with AUTH LOGIN",
       MailServer::WithTls("starttls", Cert("local"), Key("local")),
       "tls=starttls\nca_file=" + Cert("local") +
           "\nlogin=clock\npassword=s3cret\n"},
  };
  for (const auto& c : cases) {
    StartServer(c.server);
    const Run run = RunControl(
        "server=127.0.0.1\r\nport=" + std::to_string(server_->port()) +
        "\r\nfrom=clock@example.test\r\nto=admin@example.test\r\n" +
        c.extra_settings);
    ASSERT_EQ(run.exit_code, 0) << c.what << "\n" << run.out;
    const std::size_t date_at = run.out.find("cur_date=");
    ASSERT_NE(date_at, std::string::npos) << run.out;
    const std::string date = run.out.substr(date_at + 9, 19);

    EXPECT_NE(run.out.find("smtp_result=220 "), std::string::npos)
        << c.what << "\n"
        << run.out;
    EXPECT_EQ(run.out.find("mail not sent"), std::string::npos) << run.out;
    // A test machine's own clock may be unsynchronised: that warning is
    // not the mail's.
    const std::string mail_out = std::regex_replace(
        run.out, std::regex("warning: this PC's clock[^\n]*\n"), "");
    EXPECT_EQ(mail_out.find("warning:"), std::string::npos) << run.out;
    const std::vector<ReceivedMail> mails = server_->Mails();
    ASSERT_EQ(mails.size(), 1u) << c.what << "\n" << run.out;
    ExpectReport(mails[0],
                 "[00:11:22:33:44:02] \"Зал\" - ОШИБКА! Неверный пароль\n"
                 "[00:11:22:33:44:03] \".Yard\" - ОШИБКА! Нет связи!\n"
                 "\nПри синхронизации " +
                     date);
  }
}

}  // namespace
}  // namespace tvn::mail
