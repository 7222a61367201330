// real_server_support.cpp - see real_server_support.h.
#include "tests/mail/real_server_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>

#include "text/cp1251.h"

namespace tvn::mail::testing {

using namespace std::chrono_literals;
using tvn::testing::ChildOptions;
using tvn::testing::ChildProcess;
using tvn::testing::ReadFile;
using tvn::testing::WaitForFile;
using tvn::testing::WriteFile;

// Runs the outside programs that the mail tests need and turns their files into values to compare.
// RunControlAgainstFailingFleet starts a simulated fleet, runs the control program on it and
// builds the report expected from that run. On the receiving side SplitMailbox unpacks a server's
// mailbox into numbered files, ReadReceivedMails loads them, and ExpectReport compares one message
// with the expected report. Problems are recorded as googletest failures, and callers also get a
// false, an empty value or a default exit code to act on.
const char kSubjectUtf8[] = "Статус синхронизации часов.";

// A text that cannot be converted fails the test but does not stop it; the caller still gets
// whatever the conversion left in `bytes`.
std::string Cp1251(std::string_view utf8) {
  std::string bytes;
  EXPECT_TRUE(text::Utf8ToCp1251(utf8, bytes)) << utf8;
  return bytes;
}

ChildOptions OutputTo(const std::string& out_path) {
  ChildOptions options;
  options.stdout_path = out_path;
  options.stderr_to_stdout = true;
  return options;
}

std::vector<ReceivedMail> ReadReceivedMails(const std::string& maildir) {
  std::vector<ReceivedMail> mails;
  // Numbering starts at 1 and the first number without a .txt file ends the reading, so messages
  // after a gap are not seen.
  for (int n = 1;; ++n) {
    const std::string base = maildir + "/msg-" + std::to_string(n);
    if (access((base + ".txt").c_str(), F_OK) != 0) break;
    ReceivedMail mail;
    mail.raw = ReadFile(base + ".eml");
    const std::string summary = ReadFile(base + ".txt");
    // The first empty line parts the fields from the body, and `end + 2` skips both line feeds.
    const std::size_t end = summary.find("\n\n");
    std::istringstream head(summary.substr(0, end));
    for (std::string line; std::getline(head, line);) {
      // Splits at the first ": ", so a value may contain the same mark again. In "subject: a: b"
      // the colon is at 7 and the value, from 9, is "a: b". A repeated field name keeps its last
      // value.
      const std::size_t colon = line.find(": ");
      mail.fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    for (const char c : summary.substr(end + 2)) {
      // Carriage returns are dropped so that bodies compare with expected texts written with LF
      // alone; `raw` keeps them.
      if (c != '\r') mail.body += c;
    }
    mails.push_back(std::move(mail));
  }
  return mails;
}

bool SplitMailbox(const std::string& mbox, const std::string& maildir) {
  ChildProcess split({TVN_PYTHON3, TVN_SMTP_SERVER_SCRIPT, "--maildir",
                      maildir, "--split-mbox", mbox},
                     OutputTo(maildir + "/split.log"));
  const std::optional<int> exit_code = split.WaitForExit(30s);
  // An optional without a value is unequal to 0, so a splitter still running after 30 s counts as
  // failed, just like a non-zero exit code.
  EXPECT_EQ(exit_code, 0) << ReadFile(maildir + "/split.log");
  return exit_code == 0;
}

void ExpectReport(const ReceivedMail& mail, const std::string& report_utf8) {
  // at() throws when a field is absent, which ends the checks here, whereas a wrong value is
  // recorded and the checks go on.
  EXPECT_EQ(mail.fields.at("envelope-from"), "clock@example.test");
  EXPECT_EQ(mail.fields.at("envelope-to"), "admin@example.test");
  EXPECT_EQ(mail.fields.at("from"), "clock@example.test");
  EXPECT_EQ(mail.fields.at("to"), "admin@example.test");
  EXPECT_EQ(mail.fields.at("reply-to"), "clock@example.test");
  EXPECT_EQ(mail.fields.at("subject"), kSubjectUtf8);
  EXPECT_EQ(mail.fields.at("content-type"), "text/plain; charset=windows-1251");
  // An empty first line, the report, and an empty last line.
  EXPECT_EQ(mail.body, "\n" + report_utf8 + "\n\n");
  // On the wire: an encoded subject, the body's windows-1251 bytes as 8bit
  // text, a date and an id.
  EXPECT_NE(mail.raw.find("\r\nSubject: =?windows-1251?B?"), std::string::npos);
  EXPECT_NE(mail.raw.find("\r\nContent-Transfer-Encoding: 8bit\r\n"),
            std::string::npos);
  // Checks the form only: a two-digit day and a numeric zone, as in "Sun, 15 Mar 2020 03:15:00
  // +0300". A zone written as GMT would not match.
  EXPECT_TRUE(std::regex_search(
      mail.raw, std::regex("\r\nDate: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} "
                           "[0-9]{4} [0-9:]{8} [-+][0-9]{4}\r\n")))
      << mail.raw;
  EXPECT_TRUE(
      std::regex_search(mail.raw, std::regex("\r\nMessage-ID: <[^@>]+@[^>]+>\r\n")))
      << mail.raw;
  // The message on the wire has CR LF line ends, so the report gets them too before the search.
  // Finding these bytes unchanged also shows that the body was not sent as base64.
  std::string crlf_body;
  for (const char c : Cp1251(report_utf8)) {
    if (c == '\n') crlf_body += '\r';
    crlf_body += c;
  }
  EXPECT_NE(mail.raw.find(crlf_body), std::string::npos) << mail.raw;
}

bool MakeCertificate(const std::string& dir, const std::string& name,
                     const std::string& names) {
  // `name` serves both as the common name and as the stem of the .key, .pem and .log files. -nodes
  // leaves the key without a passphrase, so a server can load it unattended.
  const std::string base = dir + "/" + name;
  const std::string command =
      std::string(TVN_OPENSSL_PROGRAM) +
      " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -days 2 -subj /CN=" + name +
      (names.empty() ? "" : " -addext subjectAltName=" + names) +
      " -keyout " + base + ".key -out " + base + ".pem 2>" + base + ".log";
  const bool made = std::system(command.c_str()) == 0;
  EXPECT_TRUE(made) << ReadFile(base + ".log");
  return made;
}

std::string MailWarnings(const std::string& out) {
  std::string warnings;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Only lines that begin with "warning:" count. Each one kept ends in a line feed, so a caller
    // compares with whole lines, or with "" when there are none.
    if (line.starts_with("warning:") &&
        !line.starts_with("warning: this PC's clock")) {
      warnings += line + "\n";
    }
  }
  return warnings;
}

bool CanRunControl() {
#if defined(TVRN_CONTROL_PROGRAM) && defined(CLOCK_SIM_PROGRAM)
  // Being named at build time is not enough: both programs must also exist and be executable now.
  return access(TVRN_CONTROL_PROGRAM, X_OK) == 0 &&
         access(CLOCK_SIM_PROGRAM, X_OK) == 0;
#else
  return false;
#endif
}

ControlRunResult RunControlAgainstFailingFleet(
    const std::string& dir, const std::string& smtp_settings,
    const std::string& earlier_log) {
  // Keeps exit_code -1 on the early returns and in a build without the two programs, so a caller
  // that expects 0 fails instead of taking the run for a success.
  ControlRunResult run;
#if defined(TVRN_CONTROL_PROGRAM) && defined(CLOCK_SIM_PROGRAM)
  // Hall answers normally. Gym has the password 9999 while config.csv gives 1234, which produces
  // the wrong password entry, and the silent Yard produces the no connection entry.
  WriteFile(dir + "/fleet.ini",
            "[defaults]\npassword = 1234\n"
            "[clock]\nmac = 00:11:22:33:44:01\nname = Hall\nip = 10.0.0.1\n"
            "[clock]\nmac = 00:11:22:33:44:02\nname = Gym\nip = 10.0.0.2\n"
            "password = 9999\n"
            "[clock]\nmac = 00:11:22:33:44:03\nname = Yard\nip = 10.0.0.3\n"
            "faults = silent\n",
            0600);
  // The second clock is called Gym in the simulator but "Зал" here, and the report is expected to
  // use the name from this file, whose bytes are windows-1251.
  WriteFile(dir + "/config.csv",
            "00:11:22:33:44:01;0;10.0.0.1;1234;Hall;\r\n"
            "00:11:22:33:44:02;0;10.0.0.2;1234;" +
                Cp1251("Зал") +
                ";\r\n"
                "00:11:22:33:44:03;0;10.0.0.3;1234;.Yard;\r\n",
            0600);
  WriteFile(dir + "/smtp.txt", smtp_settings, 0600);
  ChildProcess clock_sim({CLOCK_SIM_PROGRAM, "--fleet", dir + "/fleet.ini",
                          "--ready-file", dir + "/ready"},
                         OutputTo(dir + "/clock_sim.out"));
  // The control program must not start before the simulated clocks are ready, or missing answers
  // would come from the start-up and not from the faults set above.
  if (!WaitForFile(dir + "/ready", clock_sim)) {
    ADD_FAILURE() << "clock_sim did not start: "
                  << ReadFile(dir + "/clock_sim.out");
    return run;
  }
  std::vector<std::string> arguments = {TVRN_CONTROL_PROGRAM,
                                       "config=" + dir + "/config.csv",
                                       "smtp=" + dir + "/smtp.txt"};
  if (!earlier_log.empty()) {
    WriteFile(dir + "/result.log", earlier_log, 0600);
    arguments.push_back("log=" + dir + "/result.log");
  }
  ChildProcess control(arguments, OutputTo(dir + "/control.out"));
  const std::optional<int> exit_code = control.WaitForExit(90s);
  // Read before the exit code is looked at, so the message about a run that did not end can show
  // how far it got.
  run.out = ReadFile(dir + "/control.out");
  if (!exit_code) {
    ADD_FAILURE() << "tvrn_control did not end:\n" << run.out;
    return run;
  }
  run.exit_code = *exit_code;
  // The time of the run cannot be known beforehand, so it is taken from the output: 9 skips
  // "cur_date=", and 19 is the length of a text like "15.03.2020 03:15:00".
  const std::size_t date_at = run.out.find("cur_date=");
  EXPECT_NE(date_at, std::string::npos) << run.out;
  if (date_at != std::string::npos) {
    // Hall is absent because it succeeded. The text holds no line about earlier failures, even
    // when a log was given; the caller inserts that.
    run.report =
        "[00:11:22:33:44:02] \"Зал\" - ОШИБКА! Неверный пароль\n"
        "[00:11:22:33:44:03] \".Yard\" - ОШИБКА! Нет связи!\n"
        "\nПри синхронизации " +
        run.out.substr(date_at + 9, 19);
  }
#else
  (void)dir;
  (void)smtp_settings;
  (void)earlier_log;
#endif
  return run;
}

}  // namespace tvn::mail::testing
