// form1.h - the configuration window TForm1: its controls (laid out in
// form1_layout.cpp) and the handlers of the window's design as thin steps
// over the library session (start-up, shut-down, requests), the device
// answers (records added and updated), the device table model (the records
// and the tree) and the field readings.
//
// Everything here runs on the UI thread.  The library's callbacks reach the
// device answers through the session's CallbackAdapter, which copies them
// on the receiver thread and delivers them on the UI thread in arrival
// order.
#ifndef TVN_CONFIG_WINDOW_FORM1_H
#define TVN_CONFIG_WINDOW_FORM1_H

#include <QString>
#include <QStringList>
#include <QWidget>

#include "config_window/device_answers.h"
#include "config_window/device_record.h"
#include "config_window/device_table_model.h"
#include "config_window/field_reading.h"
#include "config_window/library_session.h"
#include "config_window/local_interfaces.h"
#include "config_window/message_boxes.h"
#include "config_window/window_settings.h"
#include "device_list/device_list.h"
#include "local_clock/wall_clock.h"
#include "protocol/wire.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTimer;
class QTreeView;

namespace tvn::window {

using wire::kLocalPort;
inline constexpr char kDeviceListFile[] = "config.csv";
// The event log keeps this many newest lines.
inline constexpr int kMaxLogLines = 2000;

class TForm1 : public QWidget, private AnswerHost {
  Q_OBJECT

 public:
  // `library_path`: the protocol library to load when the window is first
  // shown.  `messages`, `interfaces` (the PC's interface list) and `clock`
  // (the PC's clock, read when a clock is set to the time) outlive the
  // window.
  TForm1(const WindowSettings& settings, const QString& library_path,
         MessageBoxes& messages,
         const InterfaceLister& interfaces = SystemInterfaces(),
         local_clock::WallClock& clock = local_clock::SystemWallClock(),
         QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls, named as in the form's design; each is also its object
  // name.
  QTreeView* Devices = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QGroupBox* gbData = nullptr;
  QLabel* lMAC = nullptr;
  QLineEdit* ePass = nullptr;
  QLabel* lNameQ = nullptr;
  QLineEdit* eName = nullptr;
  QLabel* lip = nullptr;
  QLineEdit* eIP = nullptr;
  QLabel* lmask = nullptr;
  QLineEdit* eMASK = nullptr;
  QLabel* lgw = nullptr;
  QLineEdit* eGW = nullptr;
  QPushButton* bNet = nullptr;
  QPushButton* bNow = nullptr;
  QLabel* lBright = nullptr;
  QSlider* tbBright = nullptr;
  QCheckBox* cbSync = nullptr;
  QPushButton* bSearch = nullptr;
  QPushButton* bSave = nullptr;
  // Beyond the design: the status line (the last answer or action and its
  // time) and the notice beneath the tree of clocks left out.
  QLabel* lStatus = nullptr;
  QLabel* lLeftOut = nullptr;

  const DeviceTableModel& DeviceTable() const { return *table_; }
  int SelectedDevice() const { return selectedDevice_; }
  const ethtablo_mac& CurrentMac() const { return currentMac_; }
  // True from a successful start until the window closes.
  bool Running() const { return session_.Running() != nullptr; }
  // True when the start-up failed and the window closed itself; the
  // program then ends with a non-zero exit code.
  bool StartFailed() const { return start_failed_; }
  QStringList LogLines() const;

  // Start-up (first show) and shut-down (close).
  void FormShow();
  void FormClose();

  // The operator's commands.
  void bSearchClick();
  void DevicesClick();
  void bNowClick();
  void bNetClick();
  void tbBrightChange();
  void bConfigClick();
  void cbSyncClick();
  void bSaveClick();

  // Adds a clock to the table and the tree, or updates the known one.
  void AddOrUpdateDevice(int refresh, DeviceRecord record);

  // Shows or hides the event log below the controls (Ctrl+L).
  void ToggleLog();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // AnswerHost
  const ProtocolFunctions* Library() const override { return session_.Running(); }
  void Log(const QString& line) override;
  bool PasswordReads() override;
  void ShowStatus(const QString& text) override;
  void ShowLeftOut(int shown, int left_out) override;

  void BuildControls(const WindowSettings& settings);
  void BuildTreeAndLog();
  void BuildDataGroup(const WindowSettings& settings);
  void SetTabOrder();
  void ConnectHandlers();
  // A note (the design's guards) and a warning (something not done).
  void ShowMessage(const QString& text);
  void ShowWarning(const QString& text);
  // Shows `text`, then closes the window as a failed start.
  void FailStart(const QString& text);
  void CloseSoon();
  // The two guards of the commands that act on the chosen clock.
  bool PassGuards(const QString& no_selection_message);
  // Field readings: each colours its field black when it reads, red when
  // not.
  bool ShowReading(QLineEdit* field, const FieldReading& reading);
  bool ReadPassword(uint16_t& password);
  bool ReadAddress(QLineEdit* field, uint8_t address[4]);
  bool ReadName(char name[wire::kNameField]);
  void ReadDeviceListFile();
  // The interfaces requests leave by, read again (a cable plugged in since).
  void ReadInterfacesInUse();
  // The chosen clock's fields (DevicesClick on a device node), and the
  // fields emptied with no clock chosen.
  void ChooseDevice(int index);
  void ReleaseDevice();
  // The tree's selection moved (mouse, arrow keys, Home/End, type-ahead).
  void DevicesSelectionChanged();
  // A clock's name for messages, its MAC when it has none.
  QString DeviceLabel(int index) const;
  // "Сейчас": the timer set for the next turn of the second (read `now`),
  // and the requests sent when it fires.
  void ArmNowTimer(const local_clock::WallReading& now);
  void SendTimeAtTurn();
  // Writes config.csv; false (with a warning saying why) when it failed.
  bool SaveDeviceList();
  // What "Сохранить" would write differs from what was read or saved.
  bool HasUnsavedChanges() const;

  WindowSettings settings_;
  MessageBoxes& messages_;
  const InterfaceLister& interfaces_;
  local_clock::WallClock& clock_;
  // The operator's interfaces (empty: every usable one).
  QStringList chosen_interfaces_;
  DeviceTableModel* table_ = nullptr;
  DeviceAnswers answers_;  // before the session, which hands it the answers
  LibrarySession session_;
  bool shown_ = false;  // FormShow has run
  bool start_failed_ = false;
  bool log_shown_ = false;
  int selectedDevice_ = -1;
  ethtablo_mac currentMac_{};
  // "Сейчас" requests waiting for the turn of second `turn_second_`.
  struct PendingTime {
    ethtablo_mac mac;
    uint16_t password;
  };
  std::vector<PendingTime> pending_times_;
  int64_t turn_second_ = 0;
  QTimer* now_timer_ = nullptr;
  // The rows config.csv holds as last read or saved.
  std::vector<device_list::DeviceListRow> saved_rows_;
};

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_FORM1_H
