// device_table_model.h - the window's device table and the tree it shows.
//
// Holds up to its capacity of DeviceRecords (256 unless the settings raise
// it) in the order they were added, found by MAC through a hash, and for each
// the texts of its seven tree nodes, the state image of its device node and
// the PC's interface it answers on.
// The table alone changes its records: the window tells it what happened
// (a row or an answer came, the operator ticked a box) and it merges.
// The node texts are the tree's own: they are set from a record when told
// and otherwise keep what they show (marks such as "Холл (поиск...)").  A device's
// nodes sit at flat positions 7 * index to 7 * index + 6.  Exposes itself as
// a two-level item model: top-level rows are device nodes, each with six
// child rows.  UI thread only.
#ifndef TVN_CONFIG_WINDOW_DEVICE_TABLE_MODEL_H
#define TVN_CONFIG_WINDOW_DEVICE_TABLE_MODEL_H

#include <QAbstractItemModel>
#include <QString>
#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

#include "config_window/device_record.h"
#include "config_window/state_images.h"

namespace tvn::window {

class DeviceTableModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  // Item data role giving a device node's state image index.
  static constexpr int kStateImageRole = Qt::UserRole + 1;

  explicit DeviceTableModel(int capacity = kMaxDevices,
                            QObject* parent = nullptr);

  int Count() const { return static_cast<int>(devices_.size()); }
  int Capacity() const { return capacity_; }
  // Index of the device with this MAC, or -1.
  int Find(const ethtablo_mac& mac) const;
  const DeviceRecord& Record(int index) const { return devices_.at(index).record; }

  // Appends the device with its seven nodes texted from `record` and its
  // resting image; returns its index, or -1 when the table is full (or
  // already holds the MAC).
  int Add(const DeviceRecord& record);
  // A known device met again (a list row or a device-info answer): the
  // device node rests on the image of the flag stored so far, the record's
  // six nodes show `from`, and the record takes its name and network settings, and
  // its flag unless that is negative.  Version and version date stay.
  void Merge(int index, const DeviceRecord& from);
  // Redraws the device like Merge, then `with` replaces the whole record.
  void Replace(int index, const DeviceRecord& with);
  // The name and network settings of an ETH_ANS_NET answer, into the
  // record only (the caller redraws).
  void StoreNetSettings(int index, const DeviceAnswer& answer);
  // The operator's choice for the console tool.
  void SetSync(int index, int32_t sync);
  // The password of the device's config.csv row; none for a clock the list
  // did not have.
  void SetListedPassword(int index, uint16_t password);
  std::optional<uint16_t> ListedPassword(int index) const {
    return devices_.at(index).listed_password;
  }
  // The interface the device answers on, empty when not known; shown in
  // its interface node.
  void SetInterface(int index, const QString& name);
  // The device node shows the record's name and its resting image.
  void ShowResting(int index);
  void SetDeviceNode(int index, const QString& text, int image);

  // Text of the node at a flat position, the node's state image.
  QString NodeText(int position) const;
  int StateImageOf(int index) const { return devices_.at(index).image; }

  void Clear();

  // QAbstractItemModel
  QModelIndex index(int row, int column,
                    const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Device {
    DeviceRecord record;
    std::array<QString, kNodesPerDevice> texts;
    int image = kImageSynced;
    std::optional<uint16_t> listed_password;
    QString interface_name;  // empty: not known
  };

  void SetNodeTexts(int index, const DeviceRecord& from);
  void NodesChanged(int index, int first_node, int last_node);

  int capacity_;
  std::vector<Device> devices_;
  std::unordered_map<uint64_t, int> index_of_;  // MacKey -> index
  StateImages images_;
};

// A clock name (windows-1251 bytes, zero-ended) as Unicode text.
QString NameText(const char* name);

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_DEVICE_TABLE_MODEL_H
