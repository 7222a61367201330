// form1.cpp - the configuration window's handlers: start-up and shut-down,
// the operator's commands and the tree's clicks, each a few steps over the
// library session, the device answers, the table and the field readings.
// The controls and their places are in form1_layout.cpp.
#include "config_window/form1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTreeView>
#include <cstring>
#include <string>
#include <vector>

#include "config_window/device_rows.h"
#include "config_window/field_reading.h"
#include "config_window/form_controls.h"
#include "config_window/port_owner.h"
#include "config_window/start_failure.h"
#include "device_list/device_list.h"
#include "local_clock/second_turn.h"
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
      table_(new DeviceTableModel(this)),
      answers_(*table_, *this),
      session_(library_path.toStdString(), answers_) {
  setObjectName(QStringLiteral("Form1"));
  BuildControls(settings);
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
  FormClose();
  event->accept();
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
  const int32_t started = session_.Start(
      kLocalPort,
      settings_.interfaces.join(QLatin1Char(',')).toLocal8Bit().toStdString());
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
  // A FIFO or a device in its place would have frozen the window.
  if (!refusal.empty()) {
    ShowWarning(QStringLiteral("%1 - не обычный файл (канал, устройство или "
                               "папка), список часов не прочитан.")
                    .arg(QString::fromLatin1(kDeviceListFile)));
  }
}

void TForm1::ReadInterfacesInUse() {
  answers_.SetInterfacesInUse(
      InterfacesInUse(interfaces_.List(), chosen_interfaces_));
}

void TForm1::FormClose() {
  if (!session_.IsLoaded()) return;
  // No callback runs after this; copies already on their way are dropped.
  session_.Stop();
  table_->Clear();
  answers_.Clear();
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
  return reading.ok();
}

bool TForm1::ReadPassword(uint16_t& password) {
  return ShowReading(ePass, ReadPasswordText(ePass->text(), password));
}

bool TForm1::ReadAddress(QLineEdit* field, uint8_t address[4]) {
  return ShowReading(field, ReadAddressText(field->text(), address));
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
  for (int i = 0; i < table_->Count(); ++i) {
    table_->SetDeviceNode(i, QStringLiteral("search..."), kImageSearch);
  }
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
  // The request carries whole seconds: sent right after a turn of a second,
  // the clock is behind only by the network's delay, not by up to a second.
  // The click waits less than a second for it.
  const std::tm now =
      local_clock::WaitForTurnOfSecond(clock_).calendar;
  const uint32_t device_time = wire::DeviceTimeFromLocal(
      now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
      now.tm_sec);
  if (const ProtocolFunctions* library = Library()) {
    library->set_datetime(table_->Record(selectedDevice_).mac, device_time,
                          password);
  }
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
  ok = ReadAddress(eIP, ip) && ok;
  ok = ReadAddress(eMASK, mask) && ok;
  ok = ReadAddress(eGW, gateway) && ok;
  ok = ReadName(name) && ok;
  if (!ok) return;
  table_->SetSync(selectedDevice_, cbSync->isChecked() ? 1 : 0);
  const DeviceRecord& record = table_->Record(selectedDevice_);
  if (const ProtocolFunctions* library = Library()) {
    library->set_net(record.mac, name, AsIp4(ip), AsIp4(mask), AsIp4(gateway),
                     password);
  }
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
}

void TForm1::bSaveClick() {
  // Before a successful start there is no table, and writing none would
  // empty the site's list.
  if (!Running()) return;
  const std::vector<device_list::DeviceListRow> rows =
      RowsToSave(*table_, settings_.savePassword);
  if (!device_list::WriteDeviceList(kDeviceListFile, rows)) {
    ShowWarning(QStringLiteral("Не удалось сохранить ") +
                QString::fromLatin1(kDeviceListFile));
  }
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
