// form1.cpp - the configuration window's handlers: start-up and shut-down,
// the operator's commands and the tree's clicks, each a few steps over the
// library session, the device answers, the table and the field readings.
// The controls and their places are in form1_layout.cpp.
#include "config_window/form1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "config_window/device_rows.h"
#include "config_window/field_reading.h"
#include "config_window/form_controls.h"
#include "config_window/port_owner.h"
#include "config_window/start_failure.h"
#include "device_list/device_list.h"
#include "protocol/wire.h"
#include "text/forms.h"

namespace tvn::window {
namespace {

const QColor kBlack(Qt::black);
const QColor kRed(Qt::red);
const QColor kWhite(Qt::white);

QString MacText(const ethtablo_mac& mac) {
  return QString::fromStdString(text::MacToStr(mac.bytes));
}

QString IpText(const uint8_t ip[4]) {
  return QString::fromStdString(text::IpToStr(ip));
}

constexpr int64_t kNanosPerSecond = 1000000000;
// The last stretch before a turn of a second is waited out, not timed.
constexpr std::chrono::nanoseconds kLastWait = std::chrono::milliseconds(2);

// Why config.csv could not be written, in the operator's words where the
// place tells, else the system's.
QString SaveFailureReason(const char* path, int error) {
  const QFileInfo file(QString::fromLatin1(path));
  if (file.isDir()) return QStringLiteral("на его месте папка");
  if (file.exists() && !file.isFile()) return QStringLiteral("это не обычный файл");
  if (file.exists() && !file.isWritable()) return QStringLiteral("нет права на запись в файл");
  if (!QFileInfo(file.absolutePath()).isWritable()) {
    return QStringLiteral("нет права на запись в папку %1").arg(file.absolutePath());
  }
  if (error != 0) return QString::fromLocal8Bit(std::strerror(error));
  return QStringLiteral("причина неизвестна");
}

uint32_t AsIp4(const uint8_t address[4]) {
  uint32_t value = 0;
  std::memcpy(&value, address, sizeof value);
  return value;
}

}  // namespace

TForm1::TForm1(const WindowSettings& settings, const QString& library_path,
               MessageBoxes& messages, const InterfaceLister& interfaces,
               local_clock::WallClock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      settings_(settings),
      messages_(messages),
      interfaces_(interfaces),
      clock_(clock),
      table_(new DeviceTableModel(settings.maxDevices, this)),
      answers_(*table_, *this),
      session_(library_path.toStdString(), answers_) {
  setObjectName(QStringLiteral("Form1"));
  BuildControls(settings);
  now_timer_ = new QTimer(this);
  now_timer_->setSingleShot(true);
  now_timer_->setTimerType(Qt::PreciseTimer);
  connect(now_timer_, &QTimer::timeout, this, &TForm1::SendTimeAtTurn);
  if (settings.showLog) ToggleLog();
}

TForm1::~TForm1() {
  // A window destroyed without being closed still stops the library before
  // its callbacks' target goes away.
  FormClose();
}

QStringList TForm1::LogLines() const {
  const QString text = Memo1->toPlainText();
  return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TForm1::Log(const QString& line) { Memo1->appendPlainText(line); }

void TForm1::ShowStatus(const QString& text) {
  const std::tm now = clock_.LocalCalendar(clock_.Now().seconds);
  lStatus->setText(QStringLiteral("%1:%2:%3 %4")
                       .arg(now.tm_hour, 2, 10, QLatin1Char('0'))
                       .arg(now.tm_min, 2, 10, QLatin1Char('0'))
                       .arg(now.tm_sec, 2, 10, QLatin1Char('0'))
                       .arg(text));
  lStatus->setToolTip(lStatus->text());
}

void TForm1::ShowLeftOut(int shown, int left_out) {
  // Beneath the tree, which gives up a line for it.
  const bool notice = left_out > 0;
  lLeftOut->setText(QStringLiteral("%1 часов в списке, ещё %2 не показаны")
                        .arg(shown)
                        .arg(left_out));
  lLeftOut->setVisible(notice);
  Devices->resize(Devices->width(), notice ? kTreeHeightWithNotice : kTreeHeight);
}

QString TForm1::DeviceLabel(int index) const {
  const DeviceRecord& record = table_->Record(index);
  const QString name = NameText(record.name);
  return name.isEmpty() ? MacText(record.mac) : name;
}

void TForm1::ShowMessage(const QString& text) {
  messages_.Show(this, text, MessageKind::kNote);
}

void TForm1::ShowWarning(const QString& text) {
  messages_.Show(this, text, MessageKind::kWarning);
}

void TForm1::FailStart(const QString& text) {
  start_failed_ = true;
  messages_.Show(this, text, MessageKind::kFailure);
  CloseSoon();
}

void TForm1::CloseSoon() {
  // Closing from inside the show event would race the show itself.
  QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// ---- Start-up and shut-down ----

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (HasUnsavedChanges()) {
    switch (messages_.AskToSave(
        this, QStringLiteral("Список часов изменён. Сохранить его в %1?")
                  .arg(QString::fromLatin1(kDeviceListFile)))) {
      case SaveChoice::kSave:
        if (!SaveDeviceList()) {
          event->ignore();  // the warning said why; nothing is lost
          return;
        }
        break;
      case SaveChoice::kDiscard:
        break;
      case SaveChoice::kCancel:
        event->ignore();
        return;
    }
  }
  FormClose();
  event->accept();
}

bool TForm1::HasUnsavedChanges() const {
  return Running() &&
         !SameRows(RowsToSave(*table_, settings_.savePassword), saved_rows_);
}

void TForm1::FormShow() {
  Memo1->clear();
  const QString file = QString::fromStdString(session_.FileName());
  Log(file + QStringLiteral(" loading..."));
  if (!session_.Load()) {
    FailStart(QStringLiteral("dll load error: ") + file +
              QStringLiteral(" not found"));
    return;
  }
  Log(file + QStringLiteral(" loaded"));
  const bool bound = session_.Bind([this](const char* name, bool found) {
    if (found) {
      Log(QString::fromLatin1(name) + QStringLiteral(" Ok"));
    } else {
      messages_.Show(this,
                     QStringLiteral("dll load error: ") + QString::fromLatin1(name),
                     MessageKind::kFailure);
    }
  });
  if (!bound) {
    FailStart(QStringLiteral("Dll loading error!"));
    return;
  }
  Log(QStringLiteral("dll loading Ok"));
  // The library reads its interfaces from TVN_INTERFACES; the window's own
  // choice replaces one made in the environment for this start.
  chosen_interfaces_ =
      settings_.interfaces.isEmpty()
          ? SplitInterfaceNames(qEnvironmentVariable("TVN_INTERFACES"))
          : settings_.interfaces;
  // UTF-8, as the library compares names: Windows' adapter names are wide
  // text it converts to UTF-8, never to the ANSI code page.
  const int32_t started = session_.Start(
      kLocalPort, settings_.interfaces.join(QLatin1Char(',')).toStdString());
  if (started != ETH_OK) {
    // The design's text first, then the cause beneath it.
    const std::optional<PortOwner> owner =
        started == ETH_ERR_BIND ? FindUdpPortOwner(kLocalPort) : std::nullopt;
    FailStart(QStringLiteral("init fail\n\n") +
              StartFailureCause(started,
                                UnknownInterfaces(interfaces_.List(),
                                                  chosen_interfaces_),
                                owner));
    return;
  }
  Log(QStringLiteral("init Ok"));
  ReadInterfacesInUse();
  table_->Clear();
  answers_.Clear();
  ReadDeviceListFile();
}

void TForm1::ReadDeviceListFile() {
  const std::string refusal = device_list::ReadDeviceList(
      kDeviceListFile, device_list::kWindowChunk,
      device_list::kWindowRowCapacity,
      [this](const device_list::DeviceListRow& row) {
        Log(RowLogLine(row));
        const DeviceRecord record = RecordFromRow(row);
        AddOrUpdateDevice(0, record);
        const int index = table_->Find(record.mac);
        if (index >= 0) table_->SetListedPassword(index, row.password);
      });
  // What a save would write now is what the file holds.
  saved_rows_ = RowsToSave(*table_, settings_.savePassword);
  // A FIFO or a device in its place would have frozen the window.
  if (!refusal.empty()) {
    ShowWarning(QStringLiteral("%1 - не обычный файл (канал, устройство или "
                               "папка), список часов не прочитан.")
                    .arg(QString::fromLatin1(kDeviceListFile)));
    return;
  }
  ShowStatus(QStringLiteral("%1: часов - %2 (журнал событий: Ctrl+L)")
                 .arg(QString::fromLatin1(kDeviceListFile))
                 .arg(table_->Count()));
}

void TForm1::ReadInterfacesInUse() {
  answers_.SetInterfacesInUse(
      InterfacesInUse(interfaces_.List(), chosen_interfaces_));
}

void TForm1::FormClose() {
  if (!session_.IsLoaded()) return;
  // No callback runs after this; copies already on their way are dropped.
  session_.Stop();
  now_timer_->stop();
  pending_times_.clear();
  table_->Clear();
  answers_.Clear();
  saved_rows_.clear();
  selectedDevice_ = -1;
  session_.Unload();
}
// ---- Devices and field readings ----

void TForm1::AddOrUpdateDevice(int refresh, DeviceRecord record) {
  answers_.AddOrUpdateDevice(refresh, record);
}

bool TForm1::PasswordReads() {
  uint16_t password = 0;
  return ReadPassword(password);
}

bool TForm1::ShowReading(QLineEdit* field, const FieldReading& reading) {
  SetFontColour(field, reading.ok() ? kBlack : kRed);
  // A red field says why in its tooltip and in the status line.
  field->setToolTip(reading.ok() ? field->property(kBaseToolTip).toString()
                                 : reading.problem);
  if (!reading.ok()) ShowStatus(field->accessibleName() + QStringLiteral(": ") + reading.problem);
  return reading.ok();
}

bool TForm1::ReadPassword(uint16_t& password) {
  return ShowReading(ePass, ReadPasswordText(ePass->text(), password));
}

bool TForm1::ReadName(char name[wire::kNameField]) {
  return ShowReading(eName, ReadNameText(eName->text(), name));
}

bool TForm1::PassGuards(const QString& no_selection_message) {
  if (table_->Count() == 0) {
    ShowMessage(QStringLiteral("Нет ни одного устройства"));
    return false;
  }
  if (selectedDevice_ < 0) {
    ShowMessage(no_selection_message);
    return false;
  }
  return true;
}

// ---- Commands ----

void TForm1::bSearchClick() {
  const ProtocolFunctions* library = Library();
  if (library == nullptr) return;
  Devices->setEnabled(true);
  answers_.BeginSearch();
  ReadInterfacesInUse();
  library->search();
  // The name stays beside the mark, so that a silent clock can still be
  // found in the tree by typing its name.
  for (int i = 0; i < table_->Count(); ++i) {
    const QString name = NameText(table_->Record(i).name);
    table_->SetDeviceNode(
        i, name.isEmpty() ? QStringLiteral("(поиск...)") : name + QStringLiteral(" (поиск...)"),
        kImageSearch);
  }
  ShowStatus(QStringLiteral("Поиск отправлен"));
}

void TForm1::DevicesClick() {
  // Before the first search the tree takes no clicks, whatever the event
  // path: a click would clear the start-up lines from the log.
  if (!Devices->isEnabled()) return;
  Memo1->clear();
  if (table_->Count() == 0) return;
  const QModelIndex node = Devices->currentIndex();
  if (!node.isValid() || !Devices->selectionModel()->isSelected(node)) return;
  const int index = node.row();
  const int level = node.parent().isValid() ? 1 : 0;
  Log(QStringLiteral("index = %1").arg(index));
  Log(QStringLiteral("level = %1").arg(level));
  if (level == 0) {
    ChooseDevice(index);
  } else {
    ReleaseDevice();
  }
}

void TForm1::DevicesSelectionChanged() {
  // The highlighted line is what the commands act on, however it moved: a
  // device node chooses its clock, a child line or no line chooses none.
  if (Devices->selectionModel()->hasSelection()) {
    DevicesClick();
  } else if (selectedDevice_ >= 0) {
    ReleaseDevice();
  }
}

void TForm1::ChooseDevice(int index) {
  const DeviceRecord& record = table_->Record(index);
  selectedDevice_ = index;
  currentMac_ = record.mac;
  SetCaption(lMAC, QStringLiteral("MAC = ") + MacText(record.mac));
  const std::pair<QLineEdit*, QString> fields[] = {
      {eName, NameText(record.name)},
      {eIP, IpText(record.ip)},
      {eMASK, IpText(record.mask)},
      {eGW, IpText(record.gateway)},
  };
  for (const auto& [field, text] : fields) {
    field->setEnabled(true);
    SetBackground(field, kWhite);
    field->setText(text);
  }
  cbSync->setEnabled(true);
  cbSync->setChecked(record.sync == 1);
  table_->ShowResting(index);
}

void TForm1::ReleaseDevice() {
  SetCaption(lMAC, SelectDeviceCaption());
  for (QLineEdit* field : {eName, eIP, eMASK, eGW}) {
    field->setEnabled(false);
    SetBackground(field, palette().color(QPalette::Button));
    field->clear();
  }
  cbSync->setEnabled(false);
  cbSync->setChecked(false);
  selectedDevice_ = -1;  // currentMac_ keeps the last chosen clock
}

void TForm1::bNowClick() {
  if (!PassGuards(QStringLiteral("Выберите устройство"))) return;
  uint16_t password = 0;
  if (!ReadPassword(password)) return;
  // The request carries whole seconds: sent right at a turn of a second,
  // the clock is behind only by the network's delay, not by up to a second.
  // A timer waits for the turn, so the window stays responsive; clicks
  // until then join it (one request per clock, the last password).
  const ethtablo_mac mac = table_->Record(selectedDevice_).mac;
  const auto same = std::find_if(
      pending_times_.begin(), pending_times_.end(),
      [&](const PendingTime& pending) { return SameMac(pending.mac, mac); });
  if (same != pending_times_.end()) {
    same->password = password;
  } else {
    pending_times_.push_back({mac, password});
  }
  if (!now_timer_->isActive()) ArmNowTimer(clock_.Now());
}

void TForm1::ArmNowTimer(const local_clock::WallReading& now) {
  turn_second_ = now.seconds + 1;
  // Wake up to a millisecond early; SendTimeAtTurn waits out the rest.
  const int64_t left = kNanosPerSecond - now.nanoseconds;
  now_timer_->start(std::chrono::milliseconds(left / 1000000));
}

void TForm1::SendTimeAtTurn() {
  local_clock::WallReading now = clock_.Now();
  const int64_t left =
      (turn_second_ - now.seconds) * kNanosPerSecond - now.nanoseconds;
  if (left > kNanosPerSecond) {
    ArmNowTimer(now);  // the PC's clock was set back: the next turn
    return;
  }
  if (left > kLastWait.count()) {
    now_timer_->start(std::chrono::milliseconds(left / 1000000));
    return;
  }
  if (left > 0) {
    // Under two milliseconds: too short for a timer to hit.
    clock_.SleepFor(std::chrono::nanoseconds(left));
    now = clock_.Now();
  }
  const std::tm calendar = clock_.LocalCalendar(now.seconds);
  const uint32_t device_time = wire::DeviceTimeFromLocal(
      calendar.tm_year + 1900, calendar.tm_mon + 1, calendar.tm_mday,
      calendar.tm_hour, calendar.tm_min, calendar.tm_sec);
  const ProtocolFunctions* library = Library();
  for (const PendingTime& pending : pending_times_) {
    if (library != nullptr) {
      library->set_datetime(pending.mac, device_time, pending.password);
    }
    const int index = table_->Find(pending.mac);
    ShowStatus((index >= 0 ? DeviceLabel(index) : MacText(pending.mac)) +
               QStringLiteral(": время отправлено"));
  }
  pending_times_.clear();
}

void TForm1::bNetClick() {
  if (!PassGuards(QStringLiteral("Выбирете устройство"))) return;
  uint16_t password = 0;
  uint8_t ip[4] = {};
  uint8_t mask[4] = {};
  uint8_t gateway[4] = {};
  char name[wire::kNameField] = {};
  // Every field is read and coloured, also after an earlier one failed.
  bool ok = ReadPassword(password);
  ok = ShowReading(eIP, ReadAddressText(eIP->text(), ip)) && ok;
  ok = ShowReading(eMASK, ReadMaskText(eMASK->text(), mask)) && ok;
  ok = ShowReading(eGW, ReadAddressText(eGW->text(), gateway)) && ok;
  ok = ReadName(name) && ok;
  if (!ok) return;
  table_->SetSync(selectedDevice_, cbSync->isChecked() ? 1 : 0);
  const DeviceRecord& record = table_->Record(selectedDevice_);
  if (const ProtocolFunctions* library = Library()) {
    library->set_net(record.mac, name, AsIp4(ip), AsIp4(mask), AsIp4(gateway),
                     password);
  }
  QString status = DeviceLabel(selectedDevice_) + QStringLiteral(": настройки отправлены");
  // A site may mean a gateway elsewhere: said, not refused.
  if (const QString warning = GatewayWarning(ip, mask, gateway); !warning.isEmpty()) {
    eGW->setToolTip(warning);
    status += QStringLiteral("; ") + warning;
  }
  ShowStatus(status);
  table_->SetDeviceNode(selectedDevice_, QStringLiteral("update"),
                        kImageUpdate);
}

void TForm1::tbBrightChange() {
  uint16_t password = 0;
  if (!ReadPassword(password)) return;
  if (const ProtocolFunctions* library = Library()) {
    library->set_nv(currentMac_, static_cast<uint32_t>(tbBright->value()),
                    password);
  }
}

void TForm1::bConfigClick() {
  if (!PassGuards(QStringLiteral("Выбирете устройство"))) return;
  uint16_t password = 0;
  if (!ReadPassword(password)) return;
  if (const ProtocolFunctions* library = Library()) {
    library->set_config(table_->Record(selectedDevice_).mac, 0xFFFFFFFFu,
                        0xFFFF, 0xFFFF, password);
  }
}

void TForm1::cbSyncClick() {
  if (!PassGuards(QStringLiteral("Выбирете устройство"))) return;
  // The flag lives only in config.csv: keep the tick in the record at once,
  // so that "Сохранить" saves it with or without "Настройка".
  table_->SetSync(selectedDevice_, cbSync->isChecked() ? 1 : 0);
  table_->ShowResting(selectedDevice_);
  ShowStatus(DeviceLabel(selectedDevice_) +
             (cbSync->isChecked() ? QStringLiteral(": не синхронизировать")
                                  : QStringLiteral(": синхронизировать")) +
             QStringLiteral(" - запишет «Сохранить»"));
}

void TForm1::bSaveClick() {
  // Before a successful start there is no table, and writing none would
  // empty the site's list.
  if (!Running()) return;
  SaveDeviceList();
}

bool TForm1::SaveDeviceList() {
  const std::vector<device_list::DeviceListRow> rows =
      RowsToSave(*table_, settings_.savePassword);
  errno = 0;
  if (!device_list::WriteDeviceList(kDeviceListFile, rows)) {
    const QString text = QStringLiteral("Не удалось сохранить %1: %2")
                             .arg(QString::fromLatin1(kDeviceListFile),
                                  SaveFailureReason(kDeviceListFile, errno));
    ShowStatus(text);
    ShowWarning(text);
    return false;
  }
  saved_rows_ = rows;
  ShowStatus(QStringLiteral("%1 сохранён: часов - %2")
                 .arg(QString::fromLatin1(kDeviceListFile))
                 .arg(rows.size()));
  return true;
}

// ---- Tree clicks ----

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // Any click into the tree, also on an empty part, is a tree click; the
  // view has already moved the selection on the press.
  if (watched == Devices->viewport() &&
      event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    DevicesClick();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tvn::window
