// form1.cpp - the configuration window.
#include "config_window/form1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QTreeView>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config_window/port_owner.h"
#include "device_list/device_list.h"
#include "local_clock/second_turn.h"
#include "protocol/wire.h"
#include "text/cp1251.h"
#include "text/forms.h"

namespace tvn::window {
namespace {

constexpr int kClientWidth = 594;
constexpr int kClientHeight = 243;
// With the event log revealed: down to the log's bottom edge and a margin.
constexpr int kClientHeightWithLog = 256 + 177 + 4;

const QColor kBlack(Qt::black);
const QColor kRed(Qt::red);
const QColor kWhite(Qt::white);

QString SelectDeviceCaption() { return QStringLiteral("Выберите устройство..."); }

// '*' for each character of the password field.  Only this: a style sheet
// rule that draws the edits would hide their palette colours, which the
// commands set.  Qt 6.4 takes the character up only when the sheet arrives
// after the edit is in its echo mode, so the form sets it last.
constexpr char kFormStyle[] =
    "QLineEdit#ePass { lineedit-password-character: 42; }";

// Labels size themselves to their caption, as the form's labels do; the
// design's sizes are those of its own font, which may be narrower.
void SetCaption(QLabel* label, const QString& text) {
  label->setText(text);
  const QSize hint = label->sizeHint();
  label->resize(std::max(label->width(), hint.width()),
                std::max(label->height(), hint.height()));
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text,
                  QRect geometry) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  SetCaption(label, text);
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, QRect geometry) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(geometry);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text,
                        QRect geometry) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  return button;
}

void SetFontColour(QLineEdit* field, const QColor& colour) {
  QPalette palette = field->palette();
  palette.setColor(QPalette::Text, colour);
  field->setPalette(palette);
}

void SetBackground(QLineEdit* field, const QColor& colour) {
  QPalette palette = field->palette();
  palette.setColor(QPalette::Base, colour);
  field->setPalette(palette);
}

QString MacText(const ethtablo_mac& mac) {
  return QString::fromStdString(text::MacToStr(mac.bytes));
}

QString IpText(const uint8_t ip[4]) {
  return QString::fromStdString(text::IpToStr(ip));
}

// What a failed ethtablo_init means, in the operator's words.
// `unknown_interfaces`: the chosen names the PC has no interface of.
QString InitFailureCause(int32_t result, const QStringList& unknown_interfaces) {
  switch (result) {
    case ETH_ERR_INTERFACE: {
      const QString where = QStringLiteral(
          "Интерфейсы выбирают параметр --interface, ключ Interfaces в "
          "tvrn_config.ini и переменная окружения TVN_INTERFACES.");
      if (unknown_interfaces.isEmpty()) {
        return QStringLiteral("Выбранного сетевого интерфейса нет на этом "
                              "компьютере. ") + where;
      }
      return (unknown_interfaces.size() == 1
                  ? QStringLiteral("На этом компьютере нет сетевого интерфейса %1. ")
                  : QStringLiteral("На этом компьютере нет сетевых интерфейсов %1. "))
                 .arg(unknown_interfaces.join(QStringLiteral(", "))) +
             where;
    }
    case ETH_ERR_BIND: {
      const QString port = QString::number(kLocalPort);
      if (const std::optional<PortOwner> owner = FindUdpPortOwner(kLocalPort)) {
        return QStringLiteral("Порт UDP %1 занят другой программой: %2 (PID %3). "
                              "Закройте её и запустите окно снова.")
            .arg(port, QString::fromLocal8Bit(owner->program))
            .arg(owner->pid);
      }
      return QStringLiteral("Порт UDP %1 занят другой программой (например, "
                            "tvrn_control или вторым окном). Закройте её и "
                            "запустите окно снова.")
          .arg(port);
    }
    case ETH_ERR_SOCKET:
      return QStringLiteral("Система не дала открыть сокет UDP.");
    case ETH_ERR_BROADCAST:
      return QStringLiteral("Система не разрешила широковещательную рассылку.");
    case ETH_ERR_THREAD:
      return QStringLiteral("Не удалось запустить поток приёма ответов.");
    case ETH_ERR_STARTUP:
      return QStringLiteral("Не удалось запустить сетевую подсистему.");
    default:
      return QStringLiteral("Код ошибки библиотеки: %1.").arg(result);
  }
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
      session_(library_path.toStdString(), *this) {
  setObjectName(QStringLiteral("Form1"));
  BuildControls(settings);
  if (settings.showLog) ToggleLog();
}

TForm1::~TForm1() {
  // A window destroyed without being closed still stops the library before
  // its callbacks' target goes away.
  FormClose();
}

// ---- The form's design ----

void TForm1::BuildControls(const WindowSettings& settings) {
  setWindowTitle(QStringLiteral("Ethernet-часы, k705 (v0.1, 10.11.2013г.)"));
  setFixedSize(kClientWidth, kClientHeight);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  setFont(font);
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  BuildTreeAndLog();
  BuildDataGroup(settings);
  SetTabOrder();
  ConnectHandlers();

  setStyleSheet(QString::fromLatin1(kFormStyle));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

void TForm1::BuildTreeAndLog() {
  Devices = new QTreeView(this);
  Devices->setObjectName(QStringLiteral("Devices"));
  Devices->setGeometry(0, 1, 225, 240);
  Devices->setModel(table_);
  Devices->setHeaderHidden(true);
  Devices->setIndentation(19);
  Devices->setUniformRowHeights(true);
  Devices->setIconSize(QSize(16, 16));
  Devices->setSelectionMode(QAbstractItemView::SingleSelection);
  Devices->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Devices->setEnabled(false);
  Devices->viewport()->installEventFilter(this);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(0, 256, 433, 177);
  Memo1->setReadOnly(true);
  // Anyone on the LAN can send answers, each of which adds a line: keep the
  // newest lines only.
  Memo1->setMaximumBlockCount(kMaxLogLines);
}

void TForm1::BuildDataGroup(const WindowSettings& settings) {
  gbData = new QGroupBox(QStringLiteral("Данные"), this);
  gbData->setObjectName(QStringLiteral("gbData"));
  gbData->setGeometry(232, 0, 361, 241);
  QWidget* g = gbData;

  lMAC = MakeLabel(g, "lMAC", QString(), {16, 24, 142, 13});
  QFont bold = font();
  bold.setBold(true);
  lMAC->setFont(bold);
  SetCaption(lMAC, SelectDeviceCaption());

  ePass = MakeEdit(g, "ePass", {308, 8, 41, 17});
  ePass->setEchoMode(QLineEdit::Password);
  ePass->setText(settings.initialPassword);
  ePass->setToolTip(QStringLiteral(
      "Пароль устройства: 1-4 шестнадцатеричные цифры, отправляется с каждой командой"));
  ePass->setAccessibleName(QStringLiteral("Пароль устройства"));

  lNameQ = MakeLabel(g, "lNameQ", QStringLiteral("Имя"), {8, 56, 22, 13});
  eName = MakeEdit(g, "eName", {64, 56, 289, 17});
  lip = MakeLabel(g, "lip", QStringLiteral("IP"), {8, 72, 10, 13});
  eIP = MakeEdit(g, "eIP", {64, 72, 121, 17});
  lmask = MakeLabel(g, "lmask", QStringLiteral("Маска"), {8, 88, 33, 13});
  eMASK = MakeEdit(g, "eMASK", {64, 88, 121, 17});
  lgw = MakeLabel(g, "lgw", QStringLiteral("Шлюз"), {8, 104, 29, 13});
  eGW = MakeEdit(g, "eGW", {64, 104, 121, 17});
  for (QLineEdit* field : {eName, eIP, eMASK, eGW}) {
    field->setEnabled(false);
    SetBackground(field, palette().color(QPalette::Button));
  }

  bNet = MakeButton(g, "bNet", QStringLiteral("Настройка"), {232, 80, 81, 25});
  bNow = MakeButton(g, "bNow", QStringLiteral("Сейчас"), {232, 120, 81, 25});

  lBright = MakeLabel(g, "lBright", QStringLiteral("Яркость"), {8, 136, 43, 13});
  lBright->setVisible(false);
  tbBright = new QSlider(Qt::Horizontal, g);
  tbBright->setObjectName(QStringLiteral("tbBright"));
  tbBright->setGeometry(64, 136, 121, 17);
  tbBright->setRange(0, 9);
  tbBright->setTickInterval(1);
  tbBright->setTickPosition(QSlider::TicksBelow);
  tbBright->setValue(9);
  tbBright->setVisible(false);

  cbSync = new QCheckBox(QStringLiteral("Не синхронизировать"), g);
  cbSync->setObjectName(QStringLiteral("cbSync"));
  cbSync->setGeometry(48, 152, 137, 17);
  cbSync->resize(std::max(cbSync->width(), cbSync->sizeHint().width()),
                 cbSync->height());
  cbSync->setEnabled(false);

  bSearch = MakeButton(g, "bSearch", QStringLiteral("Поиск"), {64, 200, 75, 25});
  bSave = MakeButton(g, "bSave", QStringLiteral("Сохранить"), {200, 200, 75, 25});
}

void TForm1::SetTabOrder() {
  QWidget* previous = Devices;
  for (QWidget* next : std::initializer_list<QWidget*>{
           Memo1, tbBright, bNow, eIP, eMASK, eGW, bSearch, ePass, bNet, eName,
           bSave, cbSync}) {
    setTabOrder(previous, next);
    previous = next;
  }
}

void TForm1::ConnectHandlers() {
  connect(bSearch, &QPushButton::clicked, this, &TForm1::bSearchClick);
  connect(bNow, &QPushButton::clicked, this, &TForm1::bNowClick);
  connect(bNet, &QPushButton::clicked, this, &TForm1::bNetClick);
  connect(bSave, &QPushButton::clicked, this, &TForm1::bSaveClick);
  connect(cbSync, &QCheckBox::clicked, this, &TForm1::cbSyncClick);
  connect(tbBright, &QSlider::valueChanged, this, &TForm1::tbBrightChange);
  connect(Devices->selectionModel(), &QItemSelectionModel::selectionChanged,
          this, &TForm1::DevicesSelectionChanged);
  auto* toggle_log = new QShortcut(QKeySequence(QStringLiteral("Ctrl+L")), this);
  connect(toggle_log, &QShortcut::activated, this, &TForm1::ToggleLog);
}

QStringList TForm1::LogLines() const {
  const QString text = Memo1->toPlainText();
  return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TForm1::Log(const QString& line) { Memo1->appendPlainText(line); }

void TForm1::ShowMessage(const QString& text) {
  messages_.ShowMessage(this, text);
}

void TForm1::FailStart(const QString& text) {
  start_failed_ = true;
  ShowMessage(text);
  CloseSoon();
}

void TForm1::CloseSoon() {
  // Closing from inside the show event would race the show itself.
  QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TForm1::ToggleLog() {
  log_shown_ = !log_shown_;
  setFixedSize(kClientWidth, log_shown_ ? kClientHeightWithLog : kClientHeight);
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
      ShowMessage(QStringLiteral("dll load error: ") + QString::fromLatin1(name));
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
    FailStart(QStringLiteral("init fail\n\n") +
              InitFailureCause(started, UnknownInterfaces(interfaces_.List(),
                                                          chosen_interfaces_)));
    return;
  }
  Log(QStringLiteral("init Ok"));
  ReadInterfacesInUse();
  table_->Clear();
  ReadDeviceListFile();
}

void TForm1::ReadDeviceListFile() {
  const std::string refusal = device_list::ReadDeviceList(
      kDeviceListFile, device_list::kWindowChunk,
      device_list::kWindowRowCapacity,
      [this](const device_list::DeviceListRow& row) {
        Log(QStringLiteral("(%1) mac=%2, ip=%3, name=%4")
                .arg(row.sync != 0 ? QLatin1Char('*') : QLatin1Char(' '))
                .arg(QString::fromStdString(text::MacToStr(row.mac)),
                     IpText(row.ip), NameText(row.name)));
        DeviceRecord record;
        std::memcpy(record.mac.bytes, row.mac, sizeof row.mac);
        std::memcpy(record.name, row.name, sizeof record.name);
        record.name[sizeof record.name - 1] = '\0';
        std::memcpy(record.ip, row.ip, sizeof row.ip);
        record.sync = row.sync;
        AddOrUpdateDevice(0, record);
        const int index = table_->Find(record.mac);
        if (index >= 0) table_->SetListedPassword(index, row.password);
      });
  // A FIFO or a device in its place would have frozen the window.
  if (!refusal.empty()) ShowMessage(QString::fromStdString(refusal));
}

void TForm1::ReadInterfacesInUse() {
  in_use_ = InterfacesInUse(interfaces_.List(), chosen_interfaces_);
}

void TForm1::PlaceDevice(int index, const uint8_t ip[4]) {
  if (index >= 0) table_->SetInterface(index, AnsweringInterface(in_use_, ip));
}

void TForm1::FormClose() {
  if (!session_.IsLoaded()) return;
  // No callback runs after this; copies already on their way are dropped.
  session_.Stop();
  table_->Clear();
  selectedDevice_ = -1;
  session_.Unload();
}

// ---- Devices and answers ----

void TForm1::AddOrUpdateDevice(int refresh, DeviceRecord record) {
  const ProtocolFunctions* library = Library();
  if (library == nullptr) return;
  const int known = table_->Find(record.mac);
  if (known >= 0) {
    Log(QStringLiteral("exist device = %1").arg(known));
    if (refresh == 0) {
      table_->Merge(known, record);
      // Once per search: repeated device-info datagrams must not make the
      // window broadcast a request for each (a reflector for anyone on the
      // LAN).  The list rows at start all go out.
      if (searches_ == 0 || table_->FirstAskInSearch(known, searches_)) {
        library->get_config(record.mac);
      }
    } else {
      table_->Replace(known, record);
    }
    return;
  }
  const int added = table_->Add(record);
  if (added < 0) return;  // table full: dropped silently
  table_->FirstAskInSearch(added, searches_);
  uint16_t password = 0;
  if (ReadPassword(password)) {
    library->get_config(record.mac);
    library->get_nv(record.mac);
  }
}

void TForm1::OnDeviceInfo(const ethtablo_info& info) {
  if (!Running()) return;
  // Clocks send device-info only when searched for: before the first
  // search such a datagram is someone else's, and would fill the table.
  if (searches_ == 0) return;
  Log(QStringLiteral("new_param"));
  AddOrUpdateDevice(0, RecordFromInfo(info, kSyncUndecided));
  PlaceDevice(table_->Find(info.mac), info.ip);
}

void TForm1::OnDeviceAnswer(const DeviceAnswer& answer) {
  if (!Running()) return;
  const int i = table_->Find(answer.mac);
  if (i < 0) return;
  switch (answer.type) {
    case ETH_ANS_NET:
      Log(QStringLiteral("ETH_ANS_NET ") + MacText(answer.mac));
      table_->StoreNetSettings(i, answer);
      AddOrUpdateDevice(1, table_->Record(i));
      PlaceDevice(i, answer.ip);
      break;
    case ETH_ANS_CONFIG:
      Log(QStringLiteral("ETH_ANS_CONFIG ") + MacText(answer.mac));
      AddOrUpdateDevice(1, table_->Record(i));
      break;
    case ETH_ANS_DATETIME:
      // The clock took the time: its node rests again, which also takes
      // away a red cross of an earlier refusal.
      Log(QStringLiteral("ETH_ANS_DATETIME ") + MacText(answer.mac));
      table_->ShowResting(i);
      break;
    case ETH_BAD_PASS:
      Log(QStringLiteral("ETH_BAD_PASS ") + MacText(answer.mac));
      table_->SetDeviceNode(i, NameText(table_->Record(i).name),
                            kImageBadPassword);
      break;
    default:
      break;
  }
}

// ---- Field readings ----

bool TForm1::ReadPassword(uint16_t& password) {
  const bool ok =
      device_list::StrToPassword(ePass->text().toStdString(), password);
  SetFontColour(ePass, ok ? kBlack : kRed);
  return ok;
}

bool TForm1::ReadAddress(QLineEdit* field, uint8_t address[4]) {
  const bool ok = device_list::StrToIp(field->text().toStdString(), address);
  SetFontColour(field, ok ? kBlack : kRed);
  return ok;
}

bool TForm1::ReadName(char name[wire::kNameField]) {
  // Names travel as windows-1251 bytes in a 32-byte field with its zero,
  // and config.csv ends a name at ';' and a row at CR or LF.
  std::string bytes;
  const bool ok =
      text::Utf8ToCp1251(eName->text().toStdString(), bytes) &&
      bytes.size() <= wire::kMaxNameLength &&
      bytes.find_first_of(std::string_view("\0;\r\n", 4)) == std::string::npos;
  SetFontColour(eName, ok ? kBlack : kRed);
  if (ok) {
    std::memset(name, 0, wire::kNameField);
    std::memcpy(name, bytes.data(), bytes.size());
  }
  return ok;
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
  ++searches_;
  ReadInterfacesInUse();
  library->search();
  for (int i = 0; i < table_->Count(); ++i) {
    table_->SetDeviceNode(i, QStringLiteral("search..."), kImageSearch);
  }
}

void TForm1::DevicesClick() {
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
  std::vector<device_list::DeviceListRow> rows;
  rows.reserve(static_cast<std::size_t>(table_->Count()));
  for (int i = 0; i < table_->Count(); ++i) {
    const DeviceRecord& record = table_->Record(i);
    device_list::DeviceListRow row;
    std::memcpy(row.mac, record.mac.bytes, sizeof row.mac);
    row.sync = record.sync;
    std::memcpy(row.ip, record.ip, sizeof row.ip);
    // A listed clock keeps the password its row came with.
    row.password = table_->ListedPassword(i).value_or(settings_.savePassword);
    std::memcpy(row.name, record.name, sizeof row.name);
    rows.push_back(row);
  }
  if (!device_list::WriteDeviceList(kDeviceListFile, rows)) {
    ShowMessage(QStringLiteral("Не удалось сохранить ") +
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
