// window_answer_fuzz.cpp - the configuration window's handling of what the
// library delivers, without showing the window.
//
// The input is a script of steps: received datagrams (run through the
// engine's delivery, then through the recording stand-in library on a
// thread of its own into the window's callback adapter, as in the field),
// interleaved with the operator's commands and field edits.  Qt runs
// offscreen; the application and the window are made once.  The window's
// device table carries over between inputs (up to its 256 clocks); every
// 4096 inputs a fresh window starts so that new clocks are met again.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTreeView>
#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/config_window_fixture.h"
#include "tests/support/stepped_clock.h"
#include "protocol/engine_internal.h"
#include "config_window/form1.h"
#include "protocol/wire.h"

namespace {

using tvn::window::TForm1;
using tvn::window::testing::RecordedMessages;
using tvn::window::testing::StandIn;

struct World {
  QTemporaryDir dir;  // current directory: config.csv is saved there
  StandIn standin{STANDIN_RECORDER_PATH};
  RecordedMessages messages;
  // A clock that stands still but for sleeps: the same input gives the same
  // steps.  "Сейчас" only queues its request for the timer at the turn of
  // the second, so a script of many such clicks waits for nothing.
  tvn::local_clock::testing::SteppedClock clock{
      1700000000 * tvn::local_clock::testing::SteppedClock::kNanosPerSecond +
      250000000};
  std::unique_ptr<TForm1> form;
  int inputs = 0;
};

World* g_world = nullptr;

void StartWindow() {
  g_world->form.reset();
  g_world->standin.Reset();
  g_world->form = std::make_unique<TForm1>(
      tvn::window::WindowSettings{}, QStringLiteral(STANDIN_RECORDER_PATH),
      g_world->messages, tvn::window::SystemInterfaces(), g_world->clock);
  g_world->form->FormShow();
  if (!g_world->form->Running()) __builtin_trap();
}

// The engine's callbacks hand over to the stand-in, which calls the
// window's callbacks on a thread of its own.
void TVN_CALLBACK RelayInfo(void* standin, const ethtablo_info* info) {
  static_cast<StandIn*>(standin)->DeliverInfo(*info);
}

void TVN_CALLBACK RelayAnswer(void* standin, const uint8_t* answer) {
  static_cast<StandIn*>(standin)->DeliverAnswer(
      std::vector<uint8_t>(answer, answer + tvn::wire::kMaxDatagram));
}

// Reads the script.
class Script {
 public:
  Script(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ == size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Up to `wanted` bytes.
  std::pair<const uint8_t*, std::size_t> Bytes(std::size_t wanted) {
    const std::size_t n = std::min(wanted, size_ - at_);
    const uint8_t* from = data_ + at_;
    at_ += n;
    return {from, n};
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void Datagram(Script& script) {
  const std::size_t wanted = script.Byte() | (script.Byte() & 1) << 8;
  const auto [bytes, size] = script.Bytes(wanted);
  if (size == 0) return;
  uint8_t buffer[tvn::wire::kMaxDatagram];
  std::memcpy(buffer, bytes, size);
  tvn::engine::DeliverDatagram(buffer, size,
                               {&g_world->standin, &RelayInfo, &RelayAnswer});
}

void EditField(TForm1& form, Script& script) {
  QLineEdit* const fields[] = {form.ePass, form.eName, form.eIP, form.eMASK,
                               form.eGW};
  QLineEdit* field = fields[script.Byte() % 5];
  const auto [bytes, size] = script.Bytes(script.Byte() % 48);
  field->setText(QString::fromUtf8(reinterpret_cast<const char*>(bytes),
                                   static_cast<qsizetype>(size)));
}

void ClickNode(TForm1& form, Script& script) {
  QAbstractItemModel* model = form.Devices->model();
  const int rows = model->rowCount();
  if (rows == 0) return;
  QModelIndex node = model->index(script.Byte() % rows, 0);
  const int child = script.Byte() % 7 - 1;
  if (child >= 0) node = model->index(child, 0, node);
  form.Devices->setCurrentIndex(node);
  form.DevicesClick();
}

void Step(TForm1& form, Script& script) {
  switch (script.Byte() % 12) {
    case 0: case 1: case 2: case 3:
      Datagram(script);
      break;
    case 4:
      form.bSearchClick();
      break;
    case 5:
      ClickNode(form, script);
      break;
    case 6:
      EditField(form, script);
      break;
    case 7:
      form.bNetClick();
      break;
    case 8:
      form.bNowClick();
      break;
    case 9:
      form.bConfigClick();
      break;
    case 10:
      form.cbSync->setChecked(!form.cbSync->isChecked());
      form.cbSyncClick();
      break;
    case 11:
      form.tbBright->setValue(script.Byte() % 10);
      form.tbBrightChange();
      break;
  }
  // The adapter's queued hand-over runs here, as the event loop would.
  QCoreApplication::processEvents();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt gets no libFuzzer options to interpret.
  static int argc = 1;
  static char name[] = "window_answer_fuzz";
  static char* argv[] = {name, nullptr};
  static QApplication application(argc, argv);
  g_world = new World;
  if (!g_world->dir.isValid() || !QDir::setCurrent(g_world->dir.path()))
    __builtin_trap();
  StartWindow();
  // Leaks are looked for at exit while the application still lives: the
  // order in which Qt's libraries tear down their per-thread caches after
  // that (it changes with the set of Qt libraries loaded) would otherwise
  // show Qt's font caches as lost.
  std::atexit([] { __lsan_do_leak_check(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (++g_world->inputs % 4096 == 0) StartWindow();
  TForm1& form = *g_world->form;
  Script script(data, size);
  while (!script.empty()) Step(form, script);
  // Keep what grows with every input from piling up.
  form.Memo1->clear();
  g_world->messages.texts.clear();
  g_world->standin.Reset();
  return 0;
}
