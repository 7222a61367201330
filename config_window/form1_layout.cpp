// form1_layout.cpp - the configuration window's design: its controls, their
// places, captions and tab order, and which handler each control starts.
// The other half of TForm1 (form1.cpp) holds the handlers.
#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QTreeView>
#include <algorithm>

#include "config_window/form1.h"
#include "config_window/form_controls.h"

namespace tvn::window {
namespace {

constexpr int kClientWidth = 594;
constexpr int kClientHeight = 243;
// With the event log revealed: down to the log's bottom edge and a margin.
constexpr int kClientHeightWithLog = 256 + 177 + 4;

// '*' for each character of the password field.  Only this: a style sheet
// rule that draws the edits would hide their palette colours, which the
// commands set.  Qt 6.4 takes the character up only when the sheet arrives
// after the edit is in its echo mode, so the form sets it last.
constexpr char kFormStyle[] =
    "QLineEdit#ePass { lineedit-password-character: 42; }";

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

}  // namespace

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
  Devices->setGeometry(0, 1, 225, kTreeHeight);
  Devices->setModel(table_);
  Devices->setHeaderHidden(true);
  Devices->setIndentation(19);
  Devices->setUniformRowHeights(true);
  Devices->setIconSize(QSize(16, 16));
  Devices->setSelectionMode(QAbstractItemView::SingleSelection);
  Devices->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Devices->setEnabled(false);
  Devices->viewport()->installEventFilter(this);

  // Shown only when the full table left clocks out.
  lLeftOut = new QLabel(this);
  lLeftOut->setObjectName(QStringLiteral("lLeftOut"));
  lLeftOut->setGeometry(2, kTreeHeightWithNotice + 2, 223, 17);
  lLeftOut->setToolTip(QStringLiteral(
      "Список вмещает MaxDevices часов (256, если в tvrn_config.ini не "
      "задано иное, до 10000)"));
  lLeftOut->setVisible(false);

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
  ePass->setProperty(kBaseToolTip, ePass->toolTip());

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
  // The names the status line gives a red field.
  eName->setAccessibleName(QStringLiteral("Имя"));
  eIP->setAccessibleName(QStringLiteral("IP"));
  eMASK->setAccessibleName(QStringLiteral("Маска"));
  eGW->setAccessibleName(QStringLiteral("Шлюз"));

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

  // The last answer or action, between the check box and the buttons.
  lStatus = new QLabel(g);
  lStatus->setObjectName(QStringLiteral("lStatus"));
  lStatus->setGeometry(8, 176, 345, 17);
  lStatus->setText(QStringLiteral("Журнал событий: Ctrl+L"));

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

void TForm1::ToggleLog() {
  log_shown_ = !log_shown_;
  setFixedSize(kClientWidth, log_shown_ ? kClientHeightWithLog : kClientHeight);
}

}  // namespace tvn::window
