// Tests of the report mail against Debian's own mail server: whole
// tvrn_control runs against clock_sim in which two clocks fail, with an
// Exim daemon that the fixture starts inside the test's private network
// namespace on 127.0.0.1, with a configuration, spool, logs and mailbox of
// its own in a temporary folder (nothing of the machine's mail set-up is
// used or changed), and stops by its process id.  Exim offers AUTH only
// over TLS, as Debian's own configuration does, and checks it against a
// password file of the test.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/mail/real_server_support.h"
#include "tests/support/child_process.h"

namespace tvn::mail {
namespace {

using namespace std::chrono_literals;
using tvn::testing::ChildProcess;
using tvn::testing::CountOf;
using tvn::testing::ReadFile;
using tvn::testing::TemporaryDirectory;
using tvn::testing::WaitUntil;
using tvn::testing::WriteFile;
using namespace tvn::mail::testing;

// Every test case has a network namespace of its own, so a fixed port.
constexpr int kPort = 2525;
constexpr char kEximUser[] = "Debian-exim";

// True when this process is root outside any user namespace: Exim needs
// that to run a configuration of its own and to give up its privileges to
// its user.
bool RealRoot() {
  if (geteuid() != 0) return false;
  const std::string map = ReadFile("/proc/self/uid_map");
  return map.find("4294967295") != std::string::npos;
}

std::string Configuration(const std::string& dir) {
  return "primary_hostname = mail.example.test\n"
         "qualify_domain = example.test\n"
         "domainlist local_domains = example.test\n"
         "local_interfaces = 127.0.0.1\n"
         "daemon_smtp_ports = " + std::to_string(kPort) + "\n"
         "spool_directory = " + dir + "/spool\n"
         "log_file_path = " + dir + "/log/%slog\n"
         "pid_file_path = " + dir + "/spool/exim.pid\n"
         "log_selector = +smtp_protocol_error +smtp_syntax_error "
         "+smtp_no_mail +received_recipients\n"
         "exim_user = " + kEximUser + "\n"
         "exim_group = " + kEximUser + "\n"
         "never_users = root\n"
         "keep_environment =\n"
         // The namespace has no name service: no lookups of the client.
         "host_lookup =\n"
         "helo_lookup_domains =\n"
         "rfc1413_hosts =\n"
         "tls_advertise_hosts = *\n"
         "tls_certificate = " + dir + "/server.pem\n"
         "tls_privatekey = " + dir + "/server.key\n"
         "acl_smtp_rcpt = check_rcpt\n"
         "\nbegin acl\n"
         "check_rcpt:\n"
         "  accept domains = +local_domains\n"
         "  deny message = relay not permitted\n"
         "\nbegin routers\n"
         "local_user:\n"
         "  driver = accept\n"
         "  domains = +local_domains\n"
         "  transport = mailbox\n"
         "\nbegin transports\n"
         "mailbox:\n"
         "  driver = appendfile\n"
         "  file = " + dir + "/mail/mbox\n"
         "  user = " + kEximUser + "\n"
         "  mode = 0600\n"
         "  envelope_to_add\n"
         "  return_path_add\n"
         "\nbegin authenticators\n"
         "login:\n"
         "  driver = plaintext\n"
         "  public_name = LOGIN\n"
         "  server_advertise_condition = ${if def:tls_in_cipher}\n"
         "  server_prompts = Username:: : Password::\n"
         "  server_condition = ${if and{{!eq{$auth1}{}}"
         "{eq{$auth2}{${lookup{$auth1}lsearch{" + dir + "/passwd}}}}}}\n"
         "  server_set_id = $auth1\n"
         "plain:\n"
         "  driver = plaintext\n"
         "  public_name = PLAIN\n"
         "  server_advertise_condition = ${if def:tls_in_cipher}\n"
         "  server_prompts = :\n"
         "  server_condition = ${if and{{!eq{$auth2}{}}"
         "{eq{$auth3}{${lookup{$auth2}lsearch{" + dir + "/passwd}}}}}}\n"
         "  server_set_id = $auth2\n";
}

class EximServer {
 public:
  explicit EximServer(const std::string& dir) : dir_(dir) {}

  // Writes the configuration and starts the daemon; false (with a failure
  // added) when it does not listen within its time.
  bool Start() {
    const passwd* user = getpwnam(kEximUser);
    if (user == nullptr) {
      ADD_FAILURE() << "no user " << kEximUser << " (is exim4 installed?)";
      return false;
    }
    // Exim reads its configuration as root and wants it owned by root;
    // everything it writes or reads later belongs to its own user.
    chmod(dir_.c_str(), 0755);
    for (const char* folder : {"spool", "log", "mail"}) {
      const std::string path = dir_ + "/" + folder;
      std::filesystem::create_directories(path);
      chown(path.c_str(), user->pw_uid, user->pw_gid);
    }
    if (!MakeCertificate(dir_, "server", "DNS:localhost,IP:127.0.0.1")) {
      return false;
    }
    WriteFile(dir_ + "/passwd", "clock: s3cret\n", 0600);
    for (const char* file : {"server.key", "server.pem", "passwd"}) {
      chown((dir_ + "/" + file).c_str(), user->pw_uid, user->pw_gid);
    }
    WriteFile(dir_ + "/exim.conf", Configuration(dir_), 0644);

    // -bdf: the daemon stays in the foreground, our child, stopped by pid.
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{TVN_EXIM_PROGRAM, "-C", dir_ + "/exim.conf",
                                 "-bdf", "-odi"},
        OutputTo(dir_ + "/daemon.out"));
    const bool listening = daemon_->started() && WaitUntil([this] {
      return ReadFile(MainLogPath()).find("listening for SMTP") !=
                 std::string::npos ||
             daemon_->Poll().has_value();
    }) && !daemon_->Poll().has_value();
    if (!listening) {
      ADD_FAILURE() << "Exim did not start:\n"
                    << ReadFile(dir_ + "/daemon.out") << ReadFile(MainLogPath())
                    << ReadFile(dir_ + "/log/paniclog");
    }
    return listening;
  }

  ~EximServer() {
    if (daemon_) daemon_->Stop();
  }

  std::string MainLog() const { return ReadFile(MainLogPath()); }
  std::string RejectLog() const { return ReadFile(dir_ + "/log/rejectlog"); }
  // The panic log without the notice Exim gives each time it runs a
  // private configuration as its own user rather than as root, which is
  // what the test wants.
  std::string PanicLog() const {
    std::string log;
    std::istringstream lines(ReadFile(dir_ + "/log/paniclog"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.ends_with("exim user lost privilege for using -C option")) {
        log += line + "\n";
      }
    }
    return log;
  }

  // The delivered messages, once Exim has completed `expected` deliveries
  // (it delivers in a process of its own after accepting a message).
  std::vector<ReceivedMail> Mails(std::size_t expected) const {
    WaitUntil([&] { return CountOf(MainLog(), " Completed") >= expected; });
    const std::string maildir = dir_ + "/received";
    std::filesystem::create_directories(maildir);
    if (!SplitMailbox(dir_ + "/mail/mbox", maildir)) return {};
    return ReadReceivedMails(maildir);
  }

 private:
  std::string MainLogPath() const { return dir_ + "/log/mainlog"; }

  std::string dir_;
  std::unique_ptr<ChildProcess> daemon_;
};

class EximMail : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RealRoot()) {
      GTEST_SKIP() << "Exim runs a private configuration only for root "
                      "(run the tests as root)";
    }
    if (!CanRunControl()) GTEST_SKIP() << "tvrn_control or clock_sim is not built";
    ASSERT_FALSE(server_dir_.path().empty());
    ASSERT_FALSE(run_dir_.path().empty());
    server_ = std::make_unique<EximServer>(server_dir_.path());
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override { server_.reset(); }

  // A whole run with these lines added to the SMTP settings, and a result
  // log that holds `earlier_log` when that is not empty.
  ControlRunResult Run(const std::string& extra_settings,
                       const std::string& earlier_log = "") {
    return RunControlAgainstFailingFleet(
        run_dir_.path(),
        "server=127.0.0.1\nport=" + std::to_string(kPort) +
            "\nfrom=clock@example.test\n"
            "to=admin@example.test\n" +
            extra_settings,
        earlier_log);
  }

  // Exactly one message, as a mail reader should see it, and nothing in
  // Exim's logs that tells of a refusal or a fault of the dialogue.
  void ExpectOneCleanDelivery(const ControlRunResult& run) {
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find("smtp_result=220 "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("mail not sent"), std::string::npos) << run.out;
    const std::vector<ReceivedMail> mails = server_->Mails(1);
    ASSERT_EQ(mails.size(), 1u) << run.out << server_->MainLog();
    ExpectReport(mails[0], run.report);
    const std::string main_log = server_->MainLog();
    for (const char* sign : {"rejected", "error", "dropped", "unexpected",
                             "not advertised", "Warning", "refused"}) {
      EXPECT_EQ(main_log.find(sign), std::string::npos)
          << sign << " in the main log:\n"
          << main_log;
    }
    EXPECT_EQ(CountOf(main_log, " <= clock@example.test "), 1u) << main_log;
    EXPECT_EQ(server_->RejectLog(), "");
    EXPECT_EQ(server_->PanicLog(), "");
  }

  TemporaryDirectory server_dir_{"smtp_exim_server"};
  TemporaryDirectory run_dir_{"smtp_exim_run"};
  std::unique_ptr<EximServer> server_;
};

TEST_F(EximMail, WithoutLoginTheReportArrivesOnce) {
  const ControlRunResult run = Run("");
  ExpectOneCleanDelivery(run);
  EXPECT_EQ(MailWarnings(run.out), "") << run.out;
  EXPECT_EQ(server_->MainLog().find(" A="), std::string::npos);
}

// The result log shows that the clock refusing the password failed the two
// nights before: its entry is followed by the streak's line.  The silent
// clock failed once long ago but confirmed last night, so it gets none.
TEST_F(EximMail, TheReportSaysSinceWhenAClockHasBeenFailing) {
  const std::string earlier_log =
      "01.03.2020 03:15:00;SYNC_START;;;;\n"
      "01.03.2020 03:15:00;NO_ANSWER;001122334403;10.0.0.3;.Yard;\n"
      "01.03.2020 03:15:00;SYNC_DONE;;;;\n"
      "14.03.2020 03:15:00;SYNC_START;;;;\n"
      "14.03.2020 03:15:00;OK;001122334401;10.0.0.1;Hall;\n"
      "14.03.2020 03:15:00;NO_ANSWER;001122334402;10.0.0.2;" +
      Cp1251("Зал") +
      ";\n"
      "14.03.2020 03:15:00;OK;001122334403;10.0.0.3;.Yard;\n"
      "14.03.2020 03:15:00;SYNC_DONE;;;;\n"
      "15.03.2020 03:15:00;SYNC_START;;;;\n"
      "15.03.2020 03:15:00;BAD_PASSWORD;001122334402;10.0.0.2;" +
      Cp1251("Зал") +
      ";\n"
      "15.03.2020 03:15:00;OK;001122334403;10.0.0.3;.Yard;\n"
      "15.03.2020 03:15:00;SYNC_DONE;;;;\n";
  ControlRunResult run = Run("", earlier_log);
  const std::string entry = "\"Зал\" - ОШИБКА! Неверный пароль\n";
  const std::size_t at = run.report.find(entry);
  ASSERT_NE(std::string::npos, at) << run.report;
  run.report.insert(at + entry.size(), "(3 ночей подряд, с 14.03.2020)\n");
  ExpectOneCleanDelivery(run);
}

// Exim offers no AUTH without TLS: the run tells so once and lets the
// server decide, which here takes mail for its own domain.
TEST_F(EximMail, LoginSetButNoAuthOfferedStillDeliversWithAWarning) {
  const ControlRunResult run = Run("login=clock\npassword=s3cret\n");
  ExpectOneCleanDelivery(run);
  EXPECT_EQ(MailWarnings(run.out),
            "warning: the server offered no AUTH, so the SMTP login was not "
            "used\n")
      << run.out;
  EXPECT_EQ(server_->MainLog().find(" A="), std::string::npos);
}

TEST_F(EximMail, StartTlsWithTheTestCertificateAndTheRightPassword) {
  const ControlRunResult run =
      Run("tls=starttls\nca_file=" + server_dir_.PathOf("server.pem") +
          "\nlogin=clock\npassword=s3cret\n");
  ExpectOneCleanDelivery(run);
  EXPECT_EQ(MailWarnings(run.out), "") << run.out;
  const std::string main_log = server_->MainLog();
  EXPECT_NE(main_log.find(" P=esmtpsa X=TLS"), std::string::npos) << main_log;
  EXPECT_NE(main_log.find(" A=login:clock "), std::string::npos) << main_log;
}

TEST_F(EximMail, StartTlsWithAWrongPasswordIsReportedAndNothingArrives) {
  const ControlRunResult run =
      Run("tls=starttls\nca_file=" + server_dir_.PathOf("server.pem") +
          "\nlogin=clock\npassword=wrong\n");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("\nmail not sent: the server refused the login at "
                         "the password: 535 Incorrect authentication data\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("wrong"), std::string::npos) << run.out;
  EXPECT_EQ(server_->MainLog().find(" <= "), std::string::npos)
      << server_->MainLog();
  EXPECT_FALSE(std::filesystem::exists(server_dir_.PathOf("mail/mbox")));
}

// Two to= lines, the second a list: every address gets a RCPT TO of its
// own; Exim takes both of its own domain and refuses to relay the third,
// which the run names in a warning while the report goes to the others.
TEST_F(EximMail, SeveralRecipientsEachGetTheReportAndARefusedOneIsNamed) {
  const ControlRunResult run =
      Run("to=second@example.test, nobody@elsewhere.test\n");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out.find("mail not sent"), std::string::npos) << run.out;
  EXPECT_EQ(MailWarnings(run.out),
            "warning: the server refused the recipient nobody@elsewhere.test: "
            "550 relay not permitted; the report goes to the others only\n")
      << run.out;
  const std::vector<ReceivedMail> mails = server_->Mails(1);
  ASSERT_EQ(mails.size(), 2u) << run.out << server_->MainLog();
  std::vector<std::string> envelope_to;
  for (ReceivedMail mail : mails) {
    EXPECT_EQ(mail.fields.at("to"),
              "admin@example.test, second@example.test, "
              "nobody@elsewhere.test");
    envelope_to.push_back(mail.fields.at("envelope-to"));
    // The rest of the report as for one recipient.
    mail.fields["to"] = mail.fields["envelope-to"] = "admin@example.test";
    ExpectReport(mail, run.report);
  }
  std::sort(envelope_to.begin(), envelope_to.end());
  EXPECT_EQ(envelope_to, (std::vector<std::string>{"admin@example.test",
                                                   "second@example.test"}));
  const std::string main_log = server_->MainLog();
  EXPECT_EQ(CountOf(main_log, " <= clock@example.test "), 1u) << main_log;
  EXPECT_NE(server_->RejectLog().find("nobody@elsewhere.test"),
            std::string::npos)
      << server_->RejectLog();
}

}  // namespace
}  // namespace tvn::mail
