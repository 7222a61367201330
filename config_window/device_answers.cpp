// device_answers.cpp - the clocks' answers applied to the table.
#include "config_window/device_answers.h"

#include "config_window/device_table_model.h"
#include "protocol/wire.h"
#include "text/forms.h"

namespace tvn::window {
namespace {

QString MacText(const ethtablo_mac& mac) {
  return QString::fromStdString(text::MacToStr(mac.bytes));
}

}  // namespace

DeviceAnswers::DeviceAnswers(DeviceTableModel& table, AnswerHost& host)
    : table_(table), host_(host) {}

void DeviceAnswers::SetInterfacesInUse(std::vector<LocalInterface> in_use) {
  in_use_ = std::move(in_use);
}

void DeviceAnswers::BeginSearch() {
  ++searches_;
  answered_in_search_ = 0;
}

void DeviceAnswers::Clear() {
  asked_in_search_.clear();
  left_out_.clear();
  host_.ShowLeftOut(0, 0);
}

// A name for the status line: the clock's, or its MAC when it has none.
QString DeviceAnswers::Label(int index) const {
  const DeviceRecord& record = table_.Record(index);
  const QString name = NameText(record.name);
  return name.isEmpty() ? MacText(record.mac) : name;
}

bool DeviceAnswers::FirstAskInSearch(int index) {
  const auto at = static_cast<std::size_t>(index);
  if (asked_in_search_.size() <= at) asked_in_search_.resize(at + 1, -1);
  if (asked_in_search_[at] == searches_) return false;
  asked_in_search_[at] = searches_;
  if (searches_ > 0) ++answered_in_search_;
  return true;
}

void DeviceAnswers::NoteLeftOut(const ethtablo_mac& mac) {
  if (static_cast<int>(left_out_.size()) >= kMaxLeftOut) return;
  if (!left_out_.insert(wire::MacKey(mac)).second) return;
  if (left_out_.size() == 1) {
    host_.Log(QStringLiteral("Список полон: %1 часов, остальные не показаны "
                             "(MaxDevices в tvrn_config.ini)")
                  .arg(table_.Capacity()));
  }
  host_.ShowLeftOut(table_.Count(), LeftOut());
}

void DeviceAnswers::PlaceDevice(int index, const uint8_t ip[4]) {
  if (index >= 0) table_.SetInterface(index, AnsweringInterface(in_use_, ip));
}

void DeviceAnswers::AddOrUpdateDevice(int refresh, DeviceRecord record) {
  const ProtocolFunctions* library = host_.Library();
  if (library == nullptr) return;
  const int known = table_.Find(record.mac);
  if (known >= 0) {
    host_.Log(QStringLiteral("exist device = %1").arg(known));
    if (refresh == 0) {
      table_.Merge(known, record);
      // Once per search; the list rows at start all go out.
      if (searches_ == 0 || FirstAskInSearch(known)) {
        library->get_config(record.mac);
      }
    } else {
      table_.Replace(known, record);
    }
    return;
  }
  const int added = table_.Add(record);
  if (added < 0) {
    NoteLeftOut(record.mac);  // the table is full
    return;
  }
  FirstAskInSearch(added);
  if (host_.PasswordReads()) {
    library->get_config(record.mac);
    library->get_nv(record.mac);
  }
}

void DeviceAnswers::OnDeviceInfo(const ethtablo_info& info) {
  if (host_.Library() == nullptr) return;
  // Clocks send device-info only when searched for: before the first
  // search such a datagram is someone else's, and would fill the table.
  if (searches_ == 0) return;
  host_.Log(QStringLiteral("new_param"));
  const int answered_before = answered_in_search_;
  AddOrUpdateDevice(0, RecordFromInfo(info, kSyncUndecided));
  PlaceDevice(table_.Find(info.mac), info.ip);
  // Said once per batch of answers, not once per clock.
  if (answered_in_search_ != answered_before) search_status_due_ = true;
}

void DeviceAnswers::EndDeviceEvents() {
  if (!search_status_due_) return;
  search_status_due_ = false;
  host_.ShowStatus(QStringLiteral("Поиск: ответили часы - %1").arg(answered_in_search_));
}

void DeviceAnswers::OnDeviceAnswer(const DeviceAnswer& answer) {
  if (host_.Library() == nullptr) return;
  const int i = table_.Find(answer.mac);
  if (i < 0) return;
  switch (answer.type) {
    case ETH_ANS_NET:
      host_.Log(QStringLiteral("ETH_ANS_NET ") + MacText(answer.mac));
      table_.StoreNetSettings(i, answer);
      AddOrUpdateDevice(1, table_.Record(i));
      PlaceDevice(i, answer.ip);
      host_.ShowStatus(Label(i) + QStringLiteral(": настройки приняты"));
      break;
    case ETH_ANS_CONFIG:
      host_.Log(QStringLiteral("ETH_ANS_CONFIG ") + MacText(answer.mac));
      AddOrUpdateDevice(1, table_.Record(i));
      break;
    case ETH_ANS_DATETIME:
      // The clock took the time: its node rests again, which also takes
      // away a red cross of an earlier refusal.
      host_.Log(QStringLiteral("ETH_ANS_DATETIME ") + MacText(answer.mac));
      table_.ShowResting(i);
      host_.ShowStatus(Label(i) + QStringLiteral(": время установлено"));
      break;
    case ETH_BAD_PASS:
      host_.Log(QStringLiteral("ETH_BAD_PASS ") + MacText(answer.mac));
      table_.SetDeviceNode(i, NameText(table_.Record(i).name),
                           kImageBadPassword);
      host_.ShowStatus(Label(i) + QStringLiteral(": неверный пароль"));
      break;
    default:
      break;
  }
}

}  // namespace tvn::window
