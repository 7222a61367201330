// tvrn_report: the period and the clocks' order, the text table and JSON
// on small logs, names that must stay text, and the program's command line,
// exit codes and out= file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "history/log_reader.h"
#include "report/command_line.h"
#include "report/html_page.h"
#include "report/json_report.h"
#include "report/report_model.h"
#include "report/text_report.h"
#include "tests/support/child_process.h"

namespace {

using namespace tvn::report;
using tvn::testing::ChildOptions;
using tvn::testing::ChildProcess;
using tvn::testing::TemporaryDirectory;

// A whole run of "WORD MAC NAME" rows.
struct R {
  std::string word, mac, name;
};
// Puts one timestamp on the opening line, the rows and the closing line. Names go in raw, so a
// semicolon or line break in one would shift the columns.
std::string WholeRun(const std::string& date, const std::vector<R>& rows) {
  std::string text = date + ";SYNC_START;;;;\n";
  for (const R& row : rows) text += date + ";" + row.word + ";" + row.mac + ";10.0.0.7;" + row.name + ";\n";
  // The closing line is what lets the JSON test expect "closed": true for the last run.
  return text + date + ";SYNC_DONE;;;;\n";
}

// Hall (Cyrillic in windows-1251 with a control byte) fails the last two
// nights; Gate failed once a week ago and answers since; Yard is fine;
// Old failed before the period and was removed; 09.03 had no run.
const std::string kHall = "\xD7\xE0\xF1\xFB\x01", kHallUtf8 = "Часы?";
// Runs stand in date order. The text after the last run has neither a final semicolon nor a
// newline; the tests expect it as the one damaged line, while the last run's counts stay at 2 OK
// and 1 UNDEF.
std::string FleetLog() {
  return WholeRun("01.03.2026 02:00:00", {{"NO_ANSWER", "0000000000D0", "Old"}}) +
         WholeRun("05.03.2026 02:00:00", {{"OK", "0000000000A0", kHall},
                                          {"BAD_PASSWORD", "0000000000B0", "Gate"},
                                          {"OK", "0000000000C0", "Yard"}}) +
         WholeRun("08.03.2026 02:00:00", {{"OK", "0000000000A0", kHall},
                                          {"OK", "0000000000B0", "Gate"},
                                          {"IGNORE", "0000000000C0", "Yard"}}) +
         WholeRun("10.03.2026 02:00:00", {{"NO_ANSWER", "0000000000A0", kHall},
                                          {"OK", "0000000000B0", "Gate"},
                                          {"OK", "0000000000C0", "Yard"}}) +
         WholeRun("11.03.2026 02:00:00", {{"UNDEF", "0000000000A0", kHall},
                                          {"OK", "0000000000B0", "Gate"},
                                          {"OK", "0000000000C0", "Yard"}}) +
         "11.03.2026 02:00:00;OK;0000000000A0;10.0.0.7;cut";
}

// Feeds log text through the real reader and builder, so the formatter tests start from a parsed
// log and not from a hand-made Report.
class ReportTest : public ::testing::Test {
 protected:
  // Each call replaces the builder, so runs from an earlier log or period cannot leak into the
  // next report. The builder stays in the fixture and outlives the returned call.
  Report Read(const std::string& log, int days) {
    builder_ = std::make_unique<ReportBuilder>(days);
    tvn::history::LogReader reader([&](const tvn::history::Run& run) { builder_->Add(run); });
    reader.Feed(log);
    // The end must be announced before counts() is read, because a last line without a newline, as
    // in FleetLog, is not known to be complete until then.
    reader.Finish();
    return builder_->Finish(reader.counts());
  }
  std::unique_ptr<ReportBuilder> builder_;
};

// Seven days count back from the newest run, 11.03, to 05.03. The run of 01.03 falls outside, so
// Old is neither counted nor listed.
TEST_F(ReportTest, TextTableListsTheFailingClocksWorstFirst) {
  // Clock A0 has NO_ANSWER on 10.03 and UNDEF on 11.03: different words, but one streak of 2 since
  // 10.03, and 2 failures in 4 runs. B0 has no current streak but stays listed for its failure on
  // 05.03 (1/4). C0 is counted among the 3 clocks yet gets no row, as neither OK nor IGNORE is a
  // failure.
  EXPECT_EQ(FormatTextReport(Read(FleetLog(), 7), "r.log"),
            "Result log: r.log\n"
            "Nights: 05.03.2026 to 11.03.2026 (7), 4 runs\n"
            "Last run: 11.03.2026 02:00:00: 2 OK, 0 IGNORE, 0 NO_ANSWER, 0 BAD_PASSWORD, 1 UNDEF\n"
            "Clocks: 3 in these nights, 2 failed\n"
            "Damaged lines skipped: 1\n"
            "\n"
            "MAC           IN A ROW  NIGHTS  SINCE                LAST          FAILED   NAME\n"
            "0000000000A0         2       2  10.03.2026 02:00:00  UNDEF         2/4      " +
                kHallUtf8 + "\n"
            "0000000000B0         0       0  -                    OK            1/4      Gate\n");
  // A two-day period drops the run of 08.03 and keeps the two newest.
  EXPECT_NE(FormatTextReport(Read(FleetLog(), 2), "r.log")
                .find("\nNights: 10.03.2026 to 11.03.2026 (2), 2 runs\n"),
            std::string::npos);
  // With one day, B0's failure of 05.03 is out of range, which leaves A0 as the single failed
  // clock.
  EXPECT_NE(FormatTextReport(Read(FleetLog(), 1), "r.log").find("Clocks: 3 in these nights, 1 failed\n"),
            std::string::npos);
  // Without a run there is no last night to count back from, so the period, the totals and the
  // table are all left out.
  EXPECT_EQ(FormatTextReport(Read("", 30), "empty.log"),
            "Result log: empty.log\nThe log holds no run.\n");
}

TEST_F(ReportTest, JsonGivesTheSameClocksWithTheirNights) {
  // The quote in the log's name checks that escaping is applied inside the whole document too.
  const std::string json = FormatJsonReport(Read(FleetLog(), 7), "r\".log");
  // "nights" has one entry per calendar day, oldest first: 05.03 to 11.03 gives seven, with null
  // for 06, 07 and 09.03, when nothing ran. A clock without a current streak has a null
  // "failing_since".
  EXPECT_EQ(json,
            "{\n  \"log\": \"r\\\".log\",\n  \"days\": 7,\n  \"damaged_lines\": 1,\n"
            "  \"first_night\": \"2026-03-05\",\n  \"last_night\": \"2026-03-11\",\n"
            "  \"runs\": 4,\n  \"clocks\": 3,\n"
            "  \"last_run\": {\"time\": \"2026-03-11T02:00:00\", \"closed\": true, \"counts\": "
            "{\"OK\": 2, \"IGNORE\": 0, \"NO_ANSWER\": 0, \"BAD_PASSWORD\": 0, \"UNDEF\": 1}},\n"
            "  \"failing\": [\n"
            "    {\"mac\": \"0000000000A0\", \"name\": \"" + kHallUtf8 + "\", \"ip\": \"10.0.0.7\", "
            "\"failed_runs\": 2, \"failed_nights\": 2, \"failing_since\": \"2026-03-10T02:00:00\", "
            "\"last_result\": \"UNDEF\", \"last_run\": \"2026-03-11T02:00:00\", "
            "\"last_success\": \"2026-03-08T02:00:00\", \"period_failures\": 2, \"period_runs\": 4, "
            "\"recent_failures\": 2, \"recent_runs\": 4, "
            "\"nights\": [\"OK\",null,null,\"OK\",null,\"NO_ANSWER\",\"UNDEF\"]},\n"
            "    {\"mac\": \"0000000000B0\", \"name\": \"Gate\", \"ip\": \"10.0.0.7\", "
            "\"failed_runs\": 0, \"failed_nights\": 0, \"failing_since\": null, "
            "\"last_result\": \"OK\", \"last_run\": \"2026-03-11T02:00:00\", "
            "\"last_success\": \"2026-03-11T02:00:00\", \"period_failures\": 1, \"period_runs\": 4, "
            "\"recent_failures\": 1, \"recent_runs\": 4, "
            "\"nights\": [\"BAD_PASSWORD\",null,null,\"OK\",null,\"OK\",\"OK\"]}\n"
            "  ]\n}\n");
  // For an empty log the night, run and clock totals are absent, "last_run" is null, and "failing"
  // remains an array so that a consumer can still loop over it.
  EXPECT_EQ(FormatJsonReport(Read("", 30), "e"),
            "{\n  \"log\": \"e\",\n  \"days\": 30,\n  \"damaged_lines\": 0,\n"
            "  \"last_run\": null,\n  \"failing\": []\n}\n");
}

// The same input goes through both escapers because their rules differ: markup passes unchanged
// into JSON, and control bytes pass unchanged into HTML.
TEST(ReportEscaping, NamesAndPathsStayText) {
  struct Case {
    std::string in, json, html;
  };
  const Case cases[] = {
      {"plain", "\"plain\"", "plain"},
      {"<script>alert('x')</script>", "\"<script>alert('x')</script>\"",
       "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a\"b\\c&d", "\"a\\\"b\\\\c&d\"", "a&quot;b\\c&amp;d"},
      {"tab\there\x7f", "\"tab\\u0009here\\u007f\"", "tab\there\x7f"},
      {"Часы", "\"Часы\"", "Часы"},
      {"bad \xC0\xAF \xED\xA0\x80 \xFF end", "\"bad \\ufffd\\ufffd \\ufffd\\ufffd\\ufffd \\ufffd end\"",
       "bad \xC0\xAF \xED\xA0\x80 \xFF end"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonString(c.in), c.json) << c.in;
    EXPECT_EQ(EscapeHtml(c.in), c.html) << c.in;
  }
}

// Markup is tried in the clock names and in the log's path, since both come from outside the
// page's own template.
TEST_F(ReportTest, AClocksNameNeverBecomesMarkupOnThePage) {
  const std::string log = WholeRun("10.03.2026 02:00:00",
                                   {{"NO_ANSWER", "0000000000A0", "<script>x()</script>"},
                                    {"OK", "0000000000B0", "<img src=x>"}});
  const std::string page = FormatHtmlPage(Read(log, 30), "/var/<b>.log");
  // This also means that the page may hold no script element of its own.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  // Finding the escaped name proves that the clock was listed; without it, the absence checks
  // would pass on a page that left the name out.
  EXPECT_NE(page.find("&lt;script&gt;x()&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(page.find("http:"), std::string::npos) << "nothing fetched";
}

TEST(ReportCommandLine, ReadsItsFormsAndRefusesTheRest) {
  // The defaults are the values expected when an argument is not given, so a case spells out just
  // what it changes.
  struct Case {
    std::vector<std::string> arguments;
    CommandLineOutcome outcome;
    std::string log = "";
    int days = kDefaultDays;
    OutputFormat format = OutputFormat::kText;
    std::string out = "";
  };
  using enum CommandLineOutcome;
  // A repeated argument takes its last value: log=x then log=y gives y. Days run from 1 to 3660,
  // so 0 and 3661 are refused on either side, as are trailing letters and spaces. Keys and format
  // values are case-sensitive. --help wins even beside an unknown argument.
  const Case cases[] = {
      {{"log=a.log"}, kRun, "a.log"},
      {{"log=a b.log", "days=90", "format=html", "out=/tmp/p.html"}, kRun, "a b.log", 90,
       OutputFormat::kHtml, "/tmp/p.html"},
      {{"format=json", "log=x", "days=1", "days=3660", "log=y"}, kRun, "y", 3660,
       OutputFormat::kJson},
      {{"log=x", "--version"}, kVersion},
      {{"bogus", "--help"}, kHelp},
      {{}, kRefused},
      {{"days=7"}, kRefused},
      {{"log="}, kRefused},
      {{"log=x", "days=0"}, kRefused},
      {{"log=x", "days=3661"}, kRefused},
      {{"log=x", "days=7d"}, kRefused},
      {{"log=x", "days= 7"}, kRefused},
      {{"log=x", "days="}, kRefused},
      {{"log=x", "format=HTML"}, kRefused},
      {{"log=x", "out="}, kRefused},
      {{"log=x", "Log=y"}, kRefused},
      {{"log=x", "-v"}, kRefused},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += "[" + a + "]";
    // Fresh options for each case keep one case's values from passing as the next one's defaults.
    ReportOptions options;
    std::string error;
    EXPECT_EQ(ReadCommandLine(c.arguments, options, error), c.outcome) << joined;
    // An error text must be present exactly when the outcome is kRefused; help and version leave
    // it empty.
    EXPECT_EQ(error.empty(), c.outcome != kRefused) << joined << ": " << error;
    // The option values are compared for kRun alone, since the other outcomes start no report.
    if (c.outcome != kRun) continue;
    EXPECT_EQ(options.log, c.log) << joined;
    EXPECT_EQ(options.days, c.days) << joined;
    EXPECT_EQ(options.format, c.format) << joined;
    EXPECT_EQ(options.out, c.out) << joined;
  }
}

// The program itself: what it prints, its exit codes, its out= file.
TEST(ReportProgram, ExitCodesAndTheOutFile) {
  TemporaryDirectory folder("tvrn_report_test");
  const std::string log = folder.PathOf("result.log");
  tvn::testing::WriteFile(log, FleetLog());
  // Runs the program once and returns its exit code with standard output followed by standard
  // error, so a check on the text need not know which stream carried it.
  const auto run = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TVRN_REPORT_PATH);
    ChildOptions options;
    options.stdout_path = folder.PathOf("stdout");
    options.stderr_path = folder.PathOf("stderr");
    ChildProcess child(arguments, options);
    // The files are read after this wait, when the child can write no more. A missing exit code
    // becomes -1, which matches none of the expected 0, 1 or 2.
    const std::optional<int> code = child.Wait();
    return std::make_pair(code.value_or(-1), tvn::testing::ReadFile(options.stdout_path) +
                                                 tvn::testing::ReadFile(options.stderr_path));
  };

  const auto [text_code, text] = run({"log=" + log, "days=7"});
  EXPECT_EQ(text_code, 0) << text;
  EXPECT_NE(text.find("0000000000A0         2       2"), std::string::npos) << text;

  // out= replaces the file as a whole, readable by all, and prints nothing.
  const std::string page = folder.PathOf("page.html");
  // The old file gets mode 0640, unlike the 0644 expected of a new one, so the check can tell kept
  // permissions from default ones.
  tvn::testing::WriteFile(page, "old");
  ::chmod(page.c_str(), 0640);
  const auto [html_code, html_output] = run({"log=" + log, "format=html", "out=" + page});
  EXPECT_EQ(html_code, 0) << html_output;
  EXPECT_EQ(html_output, "");
  EXPECT_EQ(tvn::testing::ReadFile(page).substr(0, 15), "<!DOCTYPE html>");
  struct stat facts {};
  ASSERT_EQ(::stat(page.c_str(), &facts), 0);
  // The mask removes the file type bits from st_mode and leaves the permission and special bits.
  EXPECT_EQ(facts.st_mode & 07777, 0640u) << "an existing file keeps its permissions";
  const std::string fresh = folder.PathOf("fresh.json");
  EXPECT_EQ(run({"log=" + log, "format=json", "out=" + fresh}).first, 0);
  ASSERT_EQ(::stat(fresh.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0644u);

  // Code 1 stands for a file that cannot be read or written, code 2 for a refused command line.
  // The text in says needs to appear somewhere in the output, not to equal it.
  struct Failure {
    std::vector<std::string> arguments;
    int code;
    std::string says;
  };
  const Failure failures[] = {
      {{"log=" + folder.PathOf("missing.log")}, 1, "cannot read \"" + folder.PathOf("missing.log")},
      {{"log=" + folder.path()}, 1, folder.path()},
      {{"log=" + log, "out=" + folder.PathOf("no/such/folder.html")}, 1, "cannot write"},
      {{"log=" + log, "days=0"}, 2, "days= takes"},
      {{"days=7"}, 2, "log=FILE is missing"},
      {{"log=" + log, "format=pdf"}, 2, "format= takes"},
  };
  for (const Failure& f : failures) {
    const auto [code, output] = run(f.arguments);
    EXPECT_EQ(code, f.code) << f.arguments.back() << ": " << output;
    EXPECT_NE(output.find(f.says), std::string::npos) << output;
  }
  const auto [version_code, version] = run({"--version"});
  EXPECT_EQ(version_code, 0);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // that leaves the version itself open.
  EXPECT_EQ(version.rfind("tvrn_report ", 0), 0u) << version;
}

}  // namespace
