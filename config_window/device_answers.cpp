// device_answers.cpp - the clocks' answers applied to the table.
#include "config_window/device_answers.h"

#include "config_window/device_table_model.h"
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

void DeviceAnswers::BeginSearch() { ++searches_; }

bool DeviceAnswers::FirstAskInSearch(int index) {
  const auto at = static_cast<std::size_t>(index);
  if (asked_in_search_.size() <= at) asked_in_search_.resize(at + 1, -1);
  if (asked_in_search_[at] == searches_) return false;
  asked_in_search_[at] = searches_;
  return true;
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
  if (added < 0) return;  // table full: dropped silently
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
  AddOrUpdateDevice(0, RecordFromInfo(info, kSyncUndecided));
  PlaceDevice(table_.Find(info.mac), info.ip);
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
      break;
    case ETH_BAD_PASS:
      host_.Log(QStringLiteral("ETH_BAD_PASS ") + MacText(answer.mac));
      table_.SetDeviceNode(i, NameText(table_.Record(i).name),
                           kImageBadPassword);
      break;
    default:
      break;
  }
}

}  // namespace tvn::window
