// mail_bench - how long the report mail step takes against a real SMTP
// server on loopback (tests/mail/smtp_server.py), plain, with AUTH LOGIN, over
// STARTTLS and over implicit TLS.  A step is timed from the SendMail call
// to its return, the server's reply to QUIT included.  Median, best and
// worst of several sends are printed beside the 2.55 s that pauses of
// 150 ms after each of 17 lines would cost.
//
// Starts the server as a child process, so run it inside the private
// namespace: scripts/netns_run.sh build/default/bin/mail_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mail/mail.h"
#include "tests/support/child_process.h"
#include "text/cp1251.h"

namespace {

using Steady = std::chrono::steady_clock;
constexpr int kSends = 20;

// The test SMTP server, until the object goes.
class Server {
 public:
  // Starts the script and learns its port from the file named by --port-file. If that yields no
  // number, atoi gives 0 and port() stays 0, which main takes as a failed start.
  Server(const std::string& dir, const std::vector<std::string>& options) {
    // This creates dir itself as well, as the parent of mail; the port file and server.log need it
    // to exist.
    std::filesystem::create_directories(dir + "/mail");
    std::vector<std::string> argv = {TVN_PYTHON3,   TVN_SMTP_SERVER_SCRIPT,
                                     "--port-file", dir + "/port",
                                     "--maildir",   dir + "/mail"};
    argv.insert(argv.end(), options.begin(), options.end());
    tvn::testing::ChildOptions io;
    io.stdin_path.clear();
    io.stdout_path = dir + "/server.log";
    io.stderr_to_stdout = true;
    process_ = std::make_unique<tvn::testing::ChildProcess>(argv, io);
    if (process_->started())
      tvn::testing::WaitForFile(dir + "/port", *process_);
    port_ = std::atoi(tvn::testing::ReadFile(dir + "/port").c_str());
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<tvn::testing::ChildProcess> process_;
  int port_ = 0;
};

// One row of the table. The auth flag and the --login options of the server have to agree: the
// flag alone decides whether the client is given credentials.
struct Mode {
  const char* name;
  std::vector<std::string> server_options;
  tvn::mail::SmtpTls tls;
  bool auth;
};

}  // namespace

int main() {
  const tvn::testing::TemporaryDirectory directory("mail_bench");
  if (directory.path().empty()) return 1;
  const std::string& dir = directory.path();
  const std::string cert = dir + "/cert.pem";
  const std::string key = dir + "/key.pem";
  const std::string make_cert =
      std::string(TVN_OPENSSL_PROGRAM) +
      " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -days 1 -subj /CN=localhost"
      " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  if (std::system(make_cert.c_str()) != 0) {
    std::fprintf(stderr, "cannot make a test certificate\n");
    return 1;
  }

  std::string subject;
  std::string body;
  // Both texts are converted once, before any clock starts, so the conversion is not part of the
  // timed step.
  tvn::text::Utf8ToCp1251("Статус синхронизации часов.", subject);
  tvn::text::Utf8ToCp1251(
      "[00:11:22:33:44:02] \"Зал\" - ОШИБКА! Неверный пароль\n"
      "[00:11:22:33:44:03] \"Yard\" - ОШИБКА! Нет связи!\n"
      "\nПри синхронизации 05.03.2014 07:08:09",
      body);

  // These must stay equal to settings.login and settings.password below.
  const std::vector<std::string> auth = {"--login", "clock", "--password",
                                         "s3cret"};
  // Takes the options by value and appends the credentials to that copy; with({}) therefore gives
  // the credentials alone.
  auto with = [&](std::vector<std::string> options) {
    options.insert(options.end(), auth.begin(), auth.end());
    return options;
  };
  const Mode modes[] = {
      {"plain, no AUTH", {}, tvn::mail::SmtpTls::kNone, false},
      {"plain, AUTH LOGIN", with({}), tvn::mail::SmtpTls::kNone, true},
      {"STARTTLS, AUTH LOGIN",
       with({"--tls", "starttls", "--cert", cert, "--key", key}),
       tvn::mail::SmtpTls::kStartTls, true},
      {"SMTPS, AUTH LOGIN",
       with({"--tls", "smtps", "--cert", cert, "--key", key}),
       tvn::mail::SmtpTls::kImplicit, true},
  };

  std::printf("mail step against a local SMTP server, %d sends each\n", kSends);
  std::printf("%-22s %10s %10s %10s\n", "mode", "median", "best", "worst");
  int status = 0;
  int index = 0;
  for (const Mode& mode : modes) {
    // Each mode has a new server in a folder of its own, server0 to server3, so a port file left
    // by the previous mode cannot be read by mistake. The server ends with the loop body, before
    // the next one starts.
    Server server(dir + "/server" + std::to_string(index++),
                  mode.server_options);
    if (server.port() == 0) {
      std::fprintf(stderr, "%s: the server did not start\n", mode.name);
      return 1;
    }
    tvn::mail::SmtpSettings settings;
    settings.server = "127.0.0.1";
    settings.port = server.port();
    settings.from = "clock@example.test";
    settings.to = "admin@example.test";
    settings.tls = mode.tls;
    settings.ca_file = cert;
    if (mode.auth) {
      settings.login = "clock";
      settings.password = "s3cret";
    }
    std::vector<double> ms;
    for (int i = 0; i < kSends; ++i) {
      const auto start = Steady::now();
      const tvn::mail::MailOutcome outcome =
          tvn::mail::SendMail(settings, subject, body,
                              [](std::string_view) {});
      ms.push_back(
          std::chrono::duration<double, std::milli>(Steady::now() - start)
              .count());
      // A failed send does not stop the benchmark: the remaining sends and modes still run, and
      // the exit status becomes 1.
      if (!outcome.failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", mode.name, outcome.failure.c_str());
        status = 1;
      }
    }
    std::sort(ms.begin(), ms.end());
    // There is one value per send, so ms is not empty here. With 20 sends the median is ms[10],
    // the upper of the middle two.
    std::printf("%-22s %7.1f ms %7.1f ms %7.1f ms\n", mode.name,
                ms[ms.size() / 2], ms.front(), ms.back());
  }
  std::printf("pauses of 150 ms after 17 lines alone: 2550.0 ms\n");
  return status;
}
