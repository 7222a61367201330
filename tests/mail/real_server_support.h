// real_server_support.h - what the tests of the report mail against real
// mail servers share: the received messages read back as a mail reader
// shows them (smtp_server.py writes msg-N.eml and msg-N.txt into a folder,
// from its own deliveries or from another server's mailbox), the checks of
// the report in them, certificates made for a test, and a whole
// tvrn_control run against clock_sim with a fleet in which two clocks fail.
//
// Used from the test's main thread.
#ifndef TVN_TESTS_MAIL_REAL_SERVER_SUPPORT_H
#define TVN_TESTS_MAIL_REAL_SERVER_SUPPORT_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"

namespace tvn::mail::testing {

// The subject of the report, UTF-8.
extern const char kSubjectUtf8[];

// windows-1251 bytes of a UTF-8 text.
std::string Cp1251(std::string_view utf8);

// A child process with its output (standard error too) in a file.
tvn::testing::ChildOptions OutputTo(const std::string& out_path);

// One received message as a mail reader shows it.
struct ReceivedMail {
  std::map<std::string, std::string> fields;  // lower-case names, UTF-8
  std::string body;                           // UTF-8, LF line ends
  std::string raw;                            // the bytes, CR LF line ends
};

// The messages smtp_server.py wrote into `maildir`, in order.
std::vector<ReceivedMail> ReadReceivedMails(const std::string& maildir);

// Splits the mailbox file `mbox` (as another server delivered to it) into
// `maildir` with smtp_server.py; false when that failed.
bool SplitMailbox(const std::string& mbox, const std::string& maildir);

// Checks a report from clock@example.test to admin@example.test: header
// fields, the decoded subject and body (`report_utf8` between an empty first
// line and an empty last one), and on the wire the encoded subject, the
// 8bit body, Date and Message-ID.
void ExpectReport(const ReceivedMail& mail, const std::string& report_utf8);

// Makes a self-signed certificate `dir`/`name`.pem with its key
// `dir`/`name`.key, common name `name`, subject alternative names `names`
// (none when empty).  False when openssl failed.
bool MakeCertificate(const std::string& dir, const std::string& name,
                     const std::string& names);

struct ControlRunResult {
  int exit_code = -1;
  std::string out;     // what tvrn_control printed
  std::string report;  // the report it must have mailed, UTF-8
};

// The "warning:" lines of a run's output that are the mail's: a test
// machine's own clock may be unsynchronised, and that warning is not.
std::string MailWarnings(const std::string& out);

// True when this build has tvrn_control and clock_sim to run.
bool CanRunControl();

// Runs clock_sim with three clocks (one confirms, one refuses the password,
// one is silent) and tvrn_control on them with `smtp_settings` as its SMTP
// settings file, all files in `dir`.  With `earlier_log`, the run also gets
// a result log that holds these bytes before it (log=); the report it must
// have mailed is then left to the caller.
ControlRunResult RunControlAgainstFailingFleet(
    const std::string& dir, const std::string& smtp_settings,
    const std::string& earlier_log = "");

}  // namespace tvn::mail::testing

#endif  // TVN_TESTS_MAIL_REAL_SERVER_SUPPORT_H
