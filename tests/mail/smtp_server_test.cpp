// Tests of the report mail against a real SMTP server on loopback
// (tests/mail/smtp_server.py, started and stopped by the fixture): delivery,
// the encoded subject and the windows-1251 body as a mail reader decodes
// them, AUTH LOGIN, STARTTLS and implicit TLS with a certificate made for
// the test; and whole runs of tvrn_control against clock_sim.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mail/mail.h"
#include "tests/mail/real_server_support.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_smtp_server.h"

namespace tvn::mail {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using tvn::testing::ChildProcess;
using tvn::testing::ReadFile;
using tvn::testing::WaitForFile;
using namespace tvn::mail::testing;

const std::string kSubject = kSubjectUtf8;

class MailServer {
 public:
  struct Options {
    // Handed unchanged to the script's --tls option, so the value must be one the script knows.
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

  // Starts the script and waits for its port file before returning, so a client can connect at
  // once. A port file left from an earlier server would be read as the new one, which is why
  // StartServer clears the directory first.
  MailServer(const std::string& dir, const Options& options)
      : dir_(dir), maildir_(dir + "/mail") {
    // Also creates dir_ itself, where the log and the port file go.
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
      // If the script does not start or writes no port file, port_ stays 0, the mark of failure
      // that StartServer checks.
      port_ = std::atoi(ReadFile(dir_ + "/port").c_str());
    }
  }

  int port() const { return port_; }
  // Read anew at each call, so a failure message shows what the server has written up to then.
  std::string Log() const { return ReadFile(dir_ + "/server.log"); }

  std::vector<ReceivedMail> Mails() const {
    return ReadReceivedMails(maildir_);
  }

 private:
  std::string dir_;
  std::string maildir_;
  // Optional because the command line is put together in the constructor's body, after the members
  // are initialised.
  std::optional<ChildProcess> child_;
  int port_ = 0;
};

// Certificates are made once per suite in suite_dir_, as the tests only read them; the server's
// files and mails go to a directory of their own for each test, so no test sees another's mail.
class RealSmtpServer : public ::testing::Test {
 protected:
  // ControlRun inherits this and is a suite of its own, so the set-up runs again for it, with a
  // new directory and new certificates.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/smtp_server_test.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so pattern must be a writable array and is read
    // only after the call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    suite_dir_ = pattern;
    // A certificate for this host by name and address, and one for another
    // host; both self-signed, so only a CA file makes them trusted.
    MakeCertificate("local", "DNS:localhost,IP:127.0.0.1");
    MakeCertificate("other", "DNS:mail.elsewhere.test");
    MakeCertificate("localhost", "");  // named by its common name only
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(suite_dir_); }

  // Hides the helper of the same name, hence the testing:: in the call. A failed assertion leaves
  // only this function, and the suite's set-up goes on to the next certificate.
  static void MakeCertificate(const std::string& name,
                              const std::string& names) {
    ASSERT_TRUE(testing::MakeCertificate(suite_dir_, name, names));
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
    // The server goes first, since it keeps its log and mails in the directory removed next.
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // May be called repeatedly in one test. The old server is stopped before its directory is
  // removed, and the new one starts with no port file and no mails, so the counts begin at zero.
  // The returned reference holds until the next call.
  MailServer& StartServer(const MailServer::Options& options) {
    server_.reset();
    std::filesystem::remove_all(dir_ + "/server");
    server_.emplace(dir_ + "/server", options);
    EXPECT_NE(server_->port(), 0) << server_->Log();
    return *server_;
  }

  // Takes the port of the server running now, so call it after StartServer; without a server the
  // port is 0 and the test has to set its own.
  SmtpSettings Settings() const {
    SmtpSettings settings;
    settings.server = "127.0.0.1";
    settings.port = server_ ? server_->port() : 0;
    settings.from = "clock@example.test";
    settings.to = "admin@example.test";
    return settings;
  }

  // The body must already be in windows-1251, while the subject is converted here. The warnings
  // are cleared first, so warnings_ describes the latest mail alone.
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

// Kept in UTF-8 for comparing with the received mail; the tests convert it when sending. It has
// Cyrillic letters, an empty line and no line end after the last line.
const std::string kReport =
    "[00:11:22:33:44:02] \"Зал\" - ОШИБКА! Неверный пароль\n"
    "[00:11:22:33:44:03] \".Yard\" - ОШИБКА! Нет связи!\n"
    "\n"
    "При синхронизации 05.03.2014 07:08:09";

TEST_F(RealSmtpServer, MailArrivesOnceAsTheReaderShouldSeeIt) {
  StartServer(MailServer::Plain());
  const MailOutcome outcome = Send(Settings(), Cp1251(kReport));
  EXPECT_EQ(outcome.failure, "");
  // The reply to the message is followed directly by the 221 that answers QUIT, so the session was
  // closed in good order and the replies are joined by a bare LF.
  EXPECT_NE(outcome.result_text.find("250 2.0.0 Ok: saved as msg-1\n221"),
            std::string::npos)
      << outcome.result_text;
  EXPECT_TRUE(warnings_.empty());
  const std::vector<ReceivedMail> mails = server_->Mails();
  ASSERT_EQ(mails.size(), 1u) << server_->Log();
  ExpectReport(mails[0], kReport);
}

// One server takes all three attempts, so its mails add up: none after the wrong password, one
// after the right one, and still one after the attempt without a login.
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
  // The mail is sent all the same; the warning only says that the password crossed the network
  // unencrypted.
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
    // Each case gets a new server, so exactly one mail is expected every time and not a running
    // total.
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

// The first two cases fail on trust. In the last two the CA file is the server's own certificate,
// so trust holds and only the name can be at fault; a common name alone does not count as a name.
TEST_F(RealSmtpServer, UntrustedOrMisnamedCertificateStopsBeforeAnyCommand) {
  const struct {
    const char* what;
    std::string certificate;
    std::string ca_file;
    std::string host;
    std::string reason;
  } cases[] = {
      {"self-signed, checked against the system's store", "local", "",
       "127.0.0.1",
       "the server's certificate is not trusted: no CA of the system's store "
       "signed it (OpenSSL: self-signed certificate)"},
      {"self-signed, checked against another CA file", "local", Cert("other"),
       "127.0.0.1",
       "the server's certificate is not trusted: no CA in \"" + Cert("other") +
           "\" signed it (OpenSSL: self-signed certificate)"},
      {"trusted, but made for another host", "other", Cert("other"),
       "127.0.0.1",
       "the server's certificate is made out to another address than "
       "127.0.0.1 (OpenSSL: IP address mismatch)"},
      {"trusted, the host named only as common name", "localhost",
       Cert("localhost"), "localhost",
       "the server's certificate is made out to another name than "
       "\"localhost\" (OpenSSL: hostname mismatch)"},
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
    // The whole message is compared, OpenSSL's words included. It is built here because the port
    // differs with each server.
    EXPECT_EQ(outcome.failure, "mail not sent: TLS with " + c.host + ":" +
                                   std::to_string(server_->port()) +
                                   " failed: " + c.reason)
        << c.what;
    // No warning about an unencrypted password may appear: the attempt ends at the handshake, and
    // the client must not fall back to plain SMTP.
    EXPECT_TRUE(warnings_.empty()) << c.what;
    EXPECT_TRUE(server_->Mails().empty()) << c.what;
  }
}

// A server that answers the client's first TLS flight with one fatal
// alert record and hangs up, as a server that gives up on the handshake.
class AlertingServer {
 public:
  // The port in address is zero, so the system picks a free one and getsockname tells which. The
  // socket listens before the thread starts, so a client may connect as soon as port() is known.
  // If a step fails, port() stays 0 and no thread runs.
  explicit AlertingServer(uint8_t alert) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address),
                    &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, alert] { Serve(alert); });
  }
  ~AlertingServer() {
    // The thread uses listener_, so it must end before the socket is closed. Each of its two polls
    // gives up after 10 seconds, so the join does not hang when no client comes.
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

 private:
  void Serve(uint8_t alert) {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 10'000) != 1) return;
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    pollfd hello{client, POLLIN, 0};
    char bytes[4096];
    // The client's first bytes are read although they are not looked at: closing a socket with
    // unread data resets the connection, and the client could lose the alert.
    if (poll(&hello, 1, 10'000) == 1) recv(client, bytes, sizeof bytes, 0);
    // A TLS record: type 0x15 for an alert, version 3.3, a length of two bytes, then level 2 for
    // fatal and the alert's number.
    const uint8_t record[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, alert};
    // Without MSG_NOSIGNAL, a client that has already hung up would end the whole test program
    // with SIGPIPE.
    send(client, record, sizeof record, MSG_NOSIGNAL);
    close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Which side gave up and why, in plain words, with OpenSSL's own text
// after them for the expert.
TEST_F(RealSmtpServer, FailedHandshakesAreSaidInPlainWords) {
  const struct {
    const char* what;
    uint8_t alert;  // 0: a plain SMTP server instead
    std::string words;
    std::string library_text;
  } cases[] = {
      {"the server gives up: internal error", 80,
       "the server aborted the handshake (OpenSSL: ",
       "tlsv1 alert internal error)"},
      {"no version or cipher in common", 40,
       "the server aborted the handshake: it accepts none of the TLS "
       "versions and ciphers this program offers (TLS 1.2 or later) "
       "(OpenSSL: ",
       "handshake failure)"},
      {"plain SMTP on the port", 0,
       "the server does not answer in TLS (tls=smtps on a port for plain "
       "SMTP or STARTTLS?) (OpenSSL: ",
       "wrong version number)"},
  };
  for (const auto& c : cases) {
    // Only the server a case needs is created, and it ends with the loop's turn, so the next case
    // gets a fresh one.
    std::optional<AlertingServer> alerting;
    std::optional<tvn::testing::ScriptedSmtpServer> plain;
    int port;
    if (c.alert != 0) {
      port = alerting.emplace(c.alert).port();
    } else {
      port = plain.emplace(tvn::testing::ScriptedSmtpServer::Script{}).port();
    }
    SmtpSettings settings = Settings();
    // StartServer was not called here, so Settings() gave port 0 and the port of this case's
    // server must replace it.
    settings.port = port;
    settings.tls = SmtpTls::kImplicit;
    const MailOutcome outcome = Send(settings, Cp1251(kReport));
    const std::string prefix = "mail not sent: TLS with 127.0.0.1:" +
                               std::to_string(port) + " failed: " + c.words;
    EXPECT_TRUE(outcome.failure.starts_with(prefix))
        << c.what << "\n" << outcome.failure;
    EXPECT_TRUE(outcome.failure.ends_with(c.library_text))
        << c.what << "\n" << outcome.failure;
    // By now the client has given up, so the scripted server can finish its session before it is
    // destroyed.
    if (plain) plain->Join();
  }
}

// Whole runs: tvrn_control sets a fleet of simulated clocks, two of which
// fail, and mails the report through the server.
class ControlRun : public RealSmtpServer {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so no directory is made, and the test body does not run.
    if (!CanRunControl()) GTEST_SKIP() << "tvrn_control or clock_sim is not built";
    RealSmtpServer::SetUp();
  }
};

// The clocks' failures must be gathered into a single report: two failing clocks, one mail. The
// second case runs the same with encryption and a login.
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
    // The fixed settings end in CR LF and the extra ones in LF alone, so the program has to accept
    // both in one file.
    const ControlRunResult run = RunControlAgainstFailingFleet(
        dir_, "server=127.0.0.1\r\nport=" + std::to_string(server_->port()) +
        "\r\nfrom=clock@example.test\r\nto=admin@example.test\r\n" +
        c.extra_settings);
    ASSERT_EQ(run.exit_code, 0) << c.what << "\n" << run.out;

    // The server's 220 greeting in the output shows that the program reached it and reports its
    // replies.
    EXPECT_NE(run.out.find("smtp_result=220 "), std::string::npos)
        << c.what << "\n"
        << run.out;
    EXPECT_EQ(run.out.find("mail not sent"), std::string::npos) << run.out;
    // Neither case gives cause for a warning: the first has no password to send, and the second
    // sends it after STARTTLS.
    EXPECT_EQ(MailWarnings(run.out), "") << run.out;
    const std::vector<ReceivedMail> mails = server_->Mails();
    ASSERT_EQ(mails.size(), 1u) << c.what << "\n" << run.out;
    // The expected text comes from this run and not from kReport, as the clocks and times are
    // those of the simulated fleet.
    ExpectReport(mails[0], run.report);
  }
}

}  // namespace
}  // namespace tvn::mail
