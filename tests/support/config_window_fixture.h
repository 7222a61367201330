// config_window_fixture.h - shared set-up of the window's Qt tests: message
// boxes recorded instead of shown, the recording stand-in library's hooks,
// and a window started in a scratch working directory.  UI thread only.
#ifndef TVN_TESTS_SUPPORT_CONFIG_WINDOW_FIXTURE_H
#define TVN_TESTS_SUPPORT_CONFIG_WINDOW_FIXTURE_H

#include <QDir>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config_window/dynamic_library.h"
#include "config_window/form1.h"
#include "config_window/local_interfaces.h"
#include "config_window/message_boxes.h"
#include "tvn.h"

namespace tvn::window::testing {

class RecordedMessages final : public MessageBoxes {
 public:
  void Show(QWidget*, const QString& text, MessageKind kind) override {
    texts << text;
    kinds.push_back(kind);
  }
  SaveChoice AskToSave(QWidget*, const QString& question) override {
    questions << question;
    return save_choice;
  }
  QStringList texts;
  std::vector<MessageKind> kinds;
  QStringList questions;  // "save before closing?"
  SaveChoice save_choice = SaveChoice::kDiscard;
};

// Hooks of the recording stand-in library (config_window_standin_tvn.cpp);
// loads the same file the window loads, through the window's own loader, so
// both see one instance.
class StandIn {
 public:
  explicit StandIn(const std::string& path);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  QStringList Calls() const;
  // TVN_INTERFACES as the library read it at its last start, byte for byte.
  QByteArray InterfacesAtInit() const;
  // Forgets the calls; ethtablo_init returns `init_result` from now on.
  void Reset(int32_t init_result = ETH_OK) const;
  void DeliverInfo(const ethtablo_info& info) const;
  void DeliverAnswer(const std::vector<uint8_t>& datagram) const;

 private:
  DynamicLibrary library_;
  const char* (*calls_)() = nullptr;
  const char* (*init_interfaces_)() = nullptr;
  void (*reset_)(int32_t) = nullptr;
  void (*deliver_info_)(const ethtablo_info*) = nullptr;
  void (*deliver_answer_)(const uint8_t*, size_t) = nullptr;
};

// The PC's interfaces as a test sets them.
class FakeInterfaces final : public InterfaceLister {
 public:
  std::vector<LocalInterface> List() const override { return list; }
  std::vector<LocalInterface> list;
};

// An interface that is up, with one IPv4 address given as "a.b.c.d/len";
// `name` is UTF-8.
LocalInterface MakeInterface(const char* name, const char* address,
                             bool loopback = false);

// A window in its own scratch directory, which is the current directory
// while the object lives (config.csv is read and written there).
class WindowUnderTest {
 public:
  WindowUnderTest();
  ~WindowUnderTest();

  QString Path(const QString& file) const { return dir_.filePath(file); }
  void WriteFile(const QString& file, const QByteArray& bytes) const;
  QByteArray ReadFile(const QString& file) const;

  // The window reads the PC's interfaces from `interfaces` (by default one,
  // "lan0" on 192.168.1.100/24, the subnet of MakeInfo's clocks), or, once
  // this is called, from the system.
  void UseSystemInterfaces() { system_interfaces_ = true; }
  FakeInterfaces interfaces;
  // The PC's clock the window reads; the system's when null.
  tvn::local_clock::WallClock* clock = nullptr;

  // Makes the window for `library` and shows it, which starts it.
  TForm1& Start(const QString& library, WindowSettings settings = {});
  // Closes the window (stopping the library) and forgets it.
  void Close();
  TForm1& form() { return *form_; }

  RecordedMessages messages;

 private:
  QTemporaryDir dir_;
  QString previous_dir_;
  bool system_interfaces_ = false;
  std::unique_ptr<TForm1> form_;
};

// The base of the window tests that drive the recording stand-in: every test
// case gets a fresh stand-in (its calls forgotten) and a fresh window
// directory, both gone after the case.
class StandInWindowTest : public QObject {
  Q_OBJECT

 public:
  explicit StandInWindowTest(std::string standin_path)
      : standin_path_(std::move(standin_path)) {}

 protected:
  std::unique_ptr<StandIn> standin_;
  std::unique_ptr<WindowUnderTest> window_;

 private slots:
  // Qt Test calls these around each test function of the derived class.
  void init();
  void cleanup();

 private:
  std::string standin_path_;
};

// The file name the window's log and messages give for the library at
// `path`: "libtvn.so" on Linux, "tvn.dll" on Windows.
QString LibraryFileName(const char* path);

// 00:1A:2B:3C:HH:LL for index 0xHHLL.
ethtablo_mac Mac(uint16_t index);
// A device-info answer as the library hands it over.
ethtablo_info MakeInfo(uint16_t mac_index, const char* name, uint8_t ip_last,
                       uint16_t version = 0x0102, uint16_t versionDate = 5000);
// An answer datagram: the header and, for ETH_ANS_NET, name and settings.
std::vector<uint8_t> MakeAnswer(uint16_t mac_index, uint8_t type,
                                const char* name = "", uint8_t ip_last = 0);

// Clicks the tree node at `row` (a device node) or at child `child` of it.
void ClickNode(TForm1& form, int row, int child = -1);

}  // namespace tvn::window::testing

#endif  // TVN_TESTS_SUPPORT_CONFIG_WINDOW_FIXTURE_H
