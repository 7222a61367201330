// tvrn_report's HTML page in a real headless Chromium, driven through its
// DevTools pipe: the page loads without a console error and without any
// request but its own file, the failing clocks' table lists the expected
// clocks in order, the grid has one cell per clock and night in the
// result's colour (read back from the DOM and from a screenshot), names
// that look like markup stay text, and Cyrillic names render.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "history/log_reader.h"
#include "history/run.h"
#include "report/html_page.h"
#include "report/report_model.h"
#include "tests/support/child_process.h"

namespace {

using tvn::testing::TemporaryDirectory;

// object["a"]["b"]...: the value at a path of keys, undefined where one is
// missing.
QJsonValue At(const QJsonValue& value, std::initializer_list<const char*> keys) {
  QJsonValue at = value;
  for (const char* key : keys) at = at.toObject().value(QLatin1String(key));
  return at;
}

// Chromium with --remote-debugging-pipe: it reads commands from descriptor
// 3 and writes answers and events to descriptor 4, each a JSON text ended
// by a zero byte.  Started in the test's private network namespace with a
// fresh profile; ended by its process id.
class Browser {
 public:
  explicit Browser(const std::string& folder) {
    int commands[2], answers[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) return;
    const std::string profile = "--user-data-dir=" + folder + "/profile";
    const std::string log = folder + "/chromium.log";
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(commands[0], 3);
      dup2(answers[1], 4);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      const char* argv[] = {TVN_CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                            "--disable-quic", "--no-first-run",
                            "--disable-background-networking", "--disable-component-update",
                            "--disable-sync", "--hide-scrollbars", "--remote-debugging-pipe",
                            profile.c_str(), "about:blank", nullptr};
      execv(argv[0], const_cast<char**>(argv));
      _exit(127);
    }
    close(commands[0]);
    close(answers[1]);
    to_browser_ = commands[1];
    from_browser_ = answers[0];
  }
  ~Browser() {
    if (to_browser_ >= 0) close(to_browser_);
    if (from_browser_ >= 0) close(from_browser_);
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Sends a command (to the page's session once attached) and waits for
  // its answer, keeping every event that arrives meanwhile.
  QJsonObject Call(const QString& method, const QJsonObject& params = {},
                   bool to_page = true) {
    QJsonObject message{{"id", ++last_id_}, {"method", method}, {"params", params}};
    if (to_page && !session_.isEmpty()) message["sessionId"] = session_;
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    bytes.append('\0');
    if (write(to_browser_, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size()) {
      return {{"error", "cannot write to the browser"}};
    }
    for (;;) {
      const QJsonObject answer = Next();
      if (answer.isEmpty()) return {{"error", "the browser went away"}};
      if (answer["id"].toInt() == last_id_) return answer;
    }
  }
  // Opens a page in a new target and attaches to it.
  bool OpenPage() {
    const QString target =
        At(Call("Target.createTarget", {{"url", "about:blank"}}, false), {"result", "targetId"})
            .toString();
    session_ = At(Call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, false),
                  {"result", "sessionId"})
                   .toString();
    return !session_.isEmpty();
  }
  // Waits for an event of the page's session.
  bool WaitForEvent(const QString& method) {
    for (std::size_t seen = 0;; ++seen) {
      for (; seen < events_.size(); ++seen) {
        if (events_[seen]["method"].toString() == method) return true;
      }
      if (Next().isEmpty()) return false;
      --seen;
    }
  }
  // The value of a JavaScript expression evaluated in the page.
  QJsonValue Evaluate(const QString& expression) {
    return At(Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}),
              {"result", "result", "value"});
  }
  const std::vector<QJsonObject>& events() const { return events_; }
  bool started() const { return from_browser_ >= 0; }

 private:
  // The next message; events are kept.  Empty when the pipe ends or the
  // browser is silent for 30 s.
  QJsonObject Next() {
    for (;;) {
      const int end = buffer_.indexOf('\0');
      if (end >= 0) {
        const QJsonObject message = QJsonDocument::fromJson(buffer_.left(end)).object();
        buffer_.remove(0, end + 1);
        if (message.contains("method")) events_.push_back(message);
        return message;
      }
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(from_browser_, &readable);
      timeval limit{30, 0};
      if (select(from_browser_ + 1, &readable, nullptr, nullptr, &limit) <= 0) return {};
      char chunk[65536];
      const ssize_t got = read(from_browser_, chunk, sizeof chunk);
      if (got <= 0) return {};
      buffer_.append(chunk, static_cast<qsizetype>(got));
    }
  }

  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  int last_id_ = 0;
  QString session_;
  QByteArray buffer_;
  std::vector<QJsonObject> events_;
};

struct R {
  std::string word, mac, name;
};
std::string WholeRun(const std::string& date, const std::vector<R>& rows) {
  std::string text = date + ";SYNC_START;;;;\n";
  for (const R& row : rows) text += date + ";" + row.word + ";" + row.mac + ";10.0.0.7;" + row.name + ";\n";
  return text + date + ";SYNC_DONE;;;;\n";
}

// Five nights (03.03 without a run) of seven clocks; names in
// windows-1251.  "Сесо" is written in Cyrillic letters that look like the
// Latin "Ceco", so where Cyrillic renders the two names look the same.
const std::string kHall = "\xD5\xEE\xEB\xEB";       // Холл
const std::string kStore = "\xD1\xEA\xEB\xE0\xE4";  // Склад
const std::string kCyrillicCeco = "\xD1\xE5\xF1\xEE";  // Сесо
const std::string kMarkup = "<script>alert(1)</script>";
std::string SmallLog() {
  const auto night = [](const char* date, const char* hall, const char* store,
                        const char* markup, const char* gate) {
    return WholeRun(date, {{hall, "0000000000A1", kHall},
                           {store, "0000000000A2", kStore},
                           {markup, "0000000000A3", kMarkup},
                           {gate, "0000000000A4", "Gate"},
                           {"IGNORE", "0000000000A5", "Spare"},
                           {"OK", "0000000000A6", "Ceco"},
                           {"OK", "0000000000A7", kCyrillicCeco}});
  };
  return night("01.03.2026 02:00:00", "OK", "OK", "OK", "BAD_PASSWORD") +
         night("02.03.2026 02:00:00", "OK", "NO_ANSWER", "OK", "OK") +
         night("04.03.2026 02:00:00", "NO_ANSWER", "OK", "UNDEF", "OK") +
         night("05.03.2026 02:00:00", "NO_ANSWER", "OK", "OK", "OK") +
         night("06.03.2026 02:00:00", "NO_ANSWER", "NO_ANSWER", "OK", "OK");
}

// A fleet as large as the page must stay readable at: 500 clocks over 90
// nights, some failing for weeks, some now and then, some left alone.
std::string LargeLog() {
  std::string log;
  for (int night = 0; night < 90; ++night) {
    if (night == 40) continue;
    const std::string date = tvn::history::FormatStamp(
        *tvn::history::ParseStamp("01.01.2026 02:00:00") + night * 86400);
    log += date + ";SYNC_START;;;;\n";
    for (int clock = 0; clock < 500; ++clock) {
      const char* word = clock % 50 == 3 ? "IGNORE"
                         : clock % 37 == 5 && night > 60 ? "NO_ANSWER"
                         : (clock * 7 + night * 13) % 211 == 0 ? "BAD_PASSWORD"
                         : (clock * 11 + night * 5) % 307 == 0 ? "UNDEF"
                                                                : "OK";
      char mac[16];
      std::snprintf(mac, sizeof mac, "00AA%08X", clock);
      log += date + ";" + word + ";" + mac + ";10.0.1.1;\xD7\xE0\xF1\xFB " +
             std::to_string(clock) + ";\n";
    }
    log += date + ";SYNC_DONE;;;;\n";
  }
  return log;
}

// The page's figures, gathered in the page by the test (the page has no
// script of its own).
const char kGather[] = R"JS(JSON.stringify({
  scripts: document.scripts.length,
  table: [...document.querySelectorAll('#failing tbody tr')].map(
      tr => [...tr.cells].slice(0, 2).map(td => td.textContent)),
  names: [...document.querySelectorAll('#names text')].map(t => t.firstChild.textContent),
  cells: [...document.querySelectorAll('#cells rect')].map(r => [r.getAttribute('class'),
      +r.getAttribute('x'), +r.getAttribute('y'), +r.getAttribute('width')]),
  grid: (() => { const b = document.getElementById('grid').getBoundingClientRect();
                 return [b.left + window.scrollX, b.top + window.scrollY, b.width, b.height]; })(),
}))JS";

// The grid's geometry (report/html_page.cpp) and colours, as the page's
// legend gives them.
constexpr int kNameWidth = 240, kHeaderHeight = 30, kCellWidth = 10, kRowPitch = 12;
const std::map<char, QRgb> kColours = {{'O', qRgb(0x2e, 0x9e, 0x4f)}, {'I', qRgb(0xa9, 0xa9, 0xa9)},
                                       {'N', qRgb(0xd7, 0x30, 0x1f)}, {'B', qRgb(0xf3, 0x9c, 0x12)},
                                       {'U', qRgb(0x8e, 0x44, 0xad)}, {'.', qRgb(0xe6, 0xe6, 0xe6)}};
const std::map<std::string, char> kLetterOfClass = {
    {"ok", 'O'}, {"ig", 'I'}, {"na", 'N'}, {"bp", 'B'}, {"ud", 'U'}};

// The grid rebuilt from the page's bars: one string per row, one letter
// per night ('.' where no bar is).
std::vector<std::string> GridFromBars(const QJsonArray& cells, int rows, int nights) {
  std::vector<std::string> grid(static_cast<std::size_t>(rows), std::string(static_cast<std::size_t>(nights), '.'));
  for (const QJsonValue& value : cells) {
    const QJsonArray cell = value.toArray();
    const int row = (cell[2].toInt() - kHeaderHeight) / kRowPitch;
    const int first = (cell[1].toInt() - kNameWidth) / kCellWidth;
    const int count = cell[3].toInt() / kCellWidth;
    const auto letter = kLetterOfClass.find(cell[0].toString().toStdString());
    if (row < 0 || row >= rows || first < 0 || first + count > nights || letter == kLetterOfClass.end()) {
      ADD_FAILURE() << "a bar outside the grid or of no known class";
      continue;
    }
    for (int n = first; n < first + count; ++n) {
      EXPECT_EQ(grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(n)], '.') << "bars overlap";
      grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(n)] = letter->second;
    }
  }
  return grid;
}

bool Near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 12 && std::abs(qGreen(a) - qGreen(b)) <= 12 &&
         std::abs(qBlue(a) - qBlue(b)) <= 12;
}

class ReportBrowserTest : public ::testing::Test {
 protected:
  // Writes the log, makes the page with the real program, opens it.
  QJsonObject Open(const std::string& log_bytes, int days) {
    const std::string log = folder_.PathOf("result.log");
    page_ = folder_.PathOf("report.html");
    tvn::testing::WriteFile(log, log_bytes);
    tvn::testing::ChildProcess report({TVRN_REPORT_PATH, "log=" + log, "days=" + std::to_string(days),
                                       "format=html", "out=" + page_});
    if (report.Wait() != 0) return {};
    if (!browser_.started() || !browser_.OpenPage()) return {};
    for (const char* domain : {"Runtime.enable", "Log.enable", "Network.enable", "Page.enable"}) {
      browser_.Call(domain);
    }
    browser_.Call("Emulation.setDeviceMetricsOverride",
                  {{"width", 1200}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", false}});
    browser_.Call("Page.navigate", {{"url", QString::fromStdString("file://" + page_)}});
    if (!browser_.WaitForEvent("Page.loadEventFired")) return {};
    return QJsonDocument::fromJson(browser_.Evaluate(kGather).toString().toUtf8()).object();
  }

  // Every console message, exception, error log entry or request for
  // anything but the page itself.
  std::vector<std::string> Complaints() const {
    std::vector<std::string> complaints;
    for (const QJsonObject& event : browser_.events()) {
      const QString method = event["method"].toString();
      const QJsonObject params = event["params"].toObject();
      if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown" ||
          (method == "Log.entryAdded" && At(params, {"entry", "level"}).toString() == "error")) {
        complaints.push_back(QJsonDocument(params).toJson(QJsonDocument::Compact).toStdString());
      }
      if (method == "Network.requestWillBeSent" &&
          At(params, {"request", "url"}).toString() != QString::fromStdString("file://" + page_)) {
        complaints.push_back("request " + At(params, {"request", "url"}).toString().toStdString());
      }
    }
    return complaints;
  }

  QImage Screenshot(const QJsonArray& box) {
    const QJsonObject clip{{"x", box[0]}, {"y", box[1]}, {"width", box[2]}, {"height", box[3]},
                           {"scale", 1}};
    const QJsonObject shot = browser_.Call(
        "Page.captureScreenshot", {{"format", "png"}, {"clip", clip}, {"captureBeyondViewport", true}});
    return QImage::fromData(
        QByteArray::fromBase64(At(shot, {"result", "data"}).toString().toLatin1()), "PNG");
  }

  TemporaryDirectory folder_{"report_browser_test"};
  Browser browser_{folder_.path()};
  std::string page_;
};

TEST_F(ReportBrowserTest, SmallFleetShowsItsClocksInOrderAndColour) {
  const QJsonObject page = Open(SmallLog(), 7);
  ASSERT_FALSE(page.isEmpty()) << "the page did not load (see chromium.log)";
  EXPECT_EQ(Complaints(), std::vector<std::string>{});
  EXPECT_EQ(page["scripts"].toInt(), 0) << "a name became a script";

  // Worst first: Холл 3 failed runs in a row, Склад 1, then the ones that
  // failed once and recovered, by name.
  const std::vector<std::vector<std::string>> expected_table = {
      {"Холл", "0000000000A1"}, {"Склад", "0000000000A2"}, {kMarkup, "0000000000A3"},
      {"Gate", "0000000000A4"}};
  std::vector<std::vector<std::string>> table;
  for (const QJsonValue& row : page["table"].toArray()) {
    table.push_back({row[0].toString().toStdString(), row[1].toString().toStdString()});
  }
  EXPECT_EQ(table, expected_table);

  // Seven nights up to 06.03 (28.02 the first; 03.03 had no run); then the
  // clocks that never failed, by name.
  const std::vector<std::string> expected_names = {"Холл", "Склад", kMarkup, "Gate",
                                                   "Ceco", "Spare", "Сесо"};
  const std::vector<std::string> expected_grid = {".OO.NNN", ".ON.OON", ".OO.UOO", ".BO.OOO",
                                                  ".OO.OOO", ".II.III", ".OO.OOO"};
  std::vector<std::string> names;
  for (const QJsonValue& name : page["names"].toArray()) names.push_back(name.toString().toStdString());
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(GridFromBars(page["cells"].toArray(), 7, 7), expected_grid);

  // The screenshot: each cell's middle in its colour, and the two "Ceco"
  // names drawn alike (Cyrillic letters rendered, not boxes).
  const QImage shot = Screenshot(page["grid"].toArray());
  ASSERT_FALSE(shot.isNull());
  for (int row = 0; row < 7; ++row) {
    for (int night = 0; night < 7; ++night) {
      const QRgb seen = shot.pixel(kNameWidth + night * kCellWidth + 4, kHeaderHeight + row * kRowPitch + 5);
      const char letter = expected_grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(night)];
      EXPECT_TRUE(Near(seen, kColours.at(letter)))
          << "row " << row << " night " << night << " expected " << letter << ", saw #" << std::hex << seen;
    }
  }
  int ink = 0, different = 0;
  for (int y = 0; y < kRowPitch; ++y) {
    for (int x = 0; x < kNameWidth - 10; ++x) {
      const QRgb latin = shot.pixel(x, kHeaderHeight + 4 * kRowPitch + y);
      const QRgb cyrillic = shot.pixel(x, kHeaderHeight + 6 * kRowPitch + y);
      if (qGray(latin) < 128) ++ink;
      if (!Near(latin, cyrillic)) ++different;
    }
  }
  EXPECT_GT(ink, 20) << "the Latin name is not drawn";
  EXPECT_LT(different, ink / 10) << "the Cyrillic name is not drawn like its Latin look-alike";
}

TEST_F(ReportBrowserTest, FiveHundredClocksOverNinetyNightsAllShow) {
  const std::string log = LargeLog();
  const QJsonObject page = Open(log, 90);
  ASSERT_FALSE(page.isEmpty()) << "the page did not load (see chromium.log)";
  EXPECT_EQ(Complaints(), std::vector<std::string>{});

  // The expected rows from the report's own reading of the log.
  tvn::report::ReportBuilder builder(90);
  tvn::history::LogReader reader([&](const tvn::history::Run& run) { builder.Add(run); });
  reader.Feed(log);
  reader.Finish();
  const tvn::report::Report report = builder.Finish(reader.counts());
  ASSERT_EQ(report.clocks.size(), 500u);
  std::vector<std::string> expected_grid;
  for (const tvn::report::ClockLine& line : report.clocks) {
    std::string row;
    for (const tvn::report::Night& night : line.nights) {
      row += night ? "OINBU"[static_cast<int>(*night)] : '.';
    }
    expected_grid.push_back(row);
  }
  EXPECT_EQ(page["table"].toArray().size(), static_cast<qsizetype>(report.failing));
  EXPECT_EQ(page["names"].toArray().size(), 500);
  EXPECT_EQ(GridFromBars(page["cells"].toArray(), 500, 90), expected_grid);
  const QJsonArray box = page["grid"].toArray();
  EXPECT_EQ(box[2].toInt(), kNameWidth + 90 * kCellWidth + 40);
  EXPECT_EQ(box[3].toInt(), kHeaderHeight + 500 * kRowPitch);
}

}  // namespace
