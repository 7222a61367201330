// device_answers.h - what the window does with the clocks' answers: adds a
// clock met in a list row or a device-info answer to the table or updates
// the known one, asks it for its settings (once per search, so repeated
// device-info datagrams cannot make the window a broadcast reflector),
// applies the answers to requests, and notes the interface each clock
// answers on.
//
// The window's DeviceEventSink: the callback adapter hands it every answer
// on the UI thread.  UI thread only.
#ifndef TVN_CONFIG_WINDOW_DEVICE_ANSWERS_H
#define TVN_CONFIG_WINDOW_DEVICE_ANSWERS_H

#include <QString>
#include <unordered_set>
#include <vector>

#include "config_window/callback_adapter.h"
#include "config_window/device_record.h"
#include "config_window/library_binding.h"
#include "config_window/local_interfaces.h"

namespace tvn::window {

class DeviceTableModel;

// Left-out clocks counted at most (anyone on the LAN can send device-info
// datagrams with made-up MACs).
inline constexpr int kMaxLeftOut = 100000;

// What the answers need of the window.
class AnswerHost {
 public:
  // The bound functions while the library runs, otherwise null.
  virtual const ProtocolFunctions* Library() const = 0;
  virtual void Log(const QString& line) = 0;
  // Reads the password field (colouring it); true when it reads.
  virtual bool PasswordReads() = 0;
  // The status line: the last answer or action, with its time.
  virtual void ShowStatus(const QString& text) = 0;
  // Clocks that answered but were left out because the table is full
  // (`left_out` of them, `shown` in the table); 0 takes the notice away.
  virtual void ShowLeftOut(int shown, int left_out) = 0;

 protected:
  ~AnswerHost() = default;
};

class DeviceAnswers final : public DeviceEventSink {
 public:
  // `table` and `host` outlive this object.
  DeviceAnswers(DeviceTableModel& table, AnswerHost& host);

  // Adds a clock to the table and the tree, or updates the known one:
  // `refresh` 0 for a list row or a device-info answer (a known clock is
  // asked for its configuration), 1 to redraw a clock from `record`.
  void AddOrUpdateDevice(int refresh, DeviceRecord record);

  // The interfaces requests leave by, as last read; a clock's interface
  // node names the one its address lies on.
  void SetInterfacesInUse(std::vector<LocalInterface> in_use);
  // A search starts: from now on device-info answers are taken, and each
  // clock is asked once more.
  void BeginSearch();
  int Searches() const { return searches_; }
  // Distinct clocks met that the full table left out.
  int LeftOut() const { return static_cast<int>(left_out_.size()); }
  // The table was emptied.
  void Clear();

  // DeviceEventSink
  void OnDeviceInfo(const ethtablo_info& info) override;
  void OnDeviceAnswer(const DeviceAnswer& answer) override;
  // The search's count goes to the status line once per batch of answers.
  void EndDeviceEvents() override;

 private:
  // True the first time it is called for a device in the current search.
  bool FirstAskInSearch(int index);
  void PlaceDevice(int index, const uint8_t ip[4]);
  void NoteLeftOut(const ethtablo_mac& mac);
  QString Label(int index) const;

  DeviceTableModel& table_;
  AnswerHost& host_;
  std::vector<LocalInterface> in_use_;
  int searches_ = 0;  // "Поиск" clicks so far
  // Per device: the search in which it was last asked (-1: never).
  std::vector<int> asked_in_search_;
  int answered_in_search_ = 0;  // distinct clocks met in this search
  bool search_status_due_ = false;  // the count changed in this batch
  // MacKeys of clocks the full table left out, at most kMaxLeftOut.
  std::unordered_set<uint64_t> left_out_;
};

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_DEVICE_ANSWERS_H
