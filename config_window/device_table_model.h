// device_table_model.h - the window's device table and the tree it shows.
//
// Holds up to 256 DeviceRecords in the order they were added, and for each
// the texts of its six tree nodes and the state image of its device node.
// The node texts are the tree's own: they are set from a record when told
// and otherwise keep what they show (marks such as "search...").  A device's
// nodes sit at flat positions 6 * index to 6 * index + 5.  Exposes itself as
// a two-level item model: top-level rows are device nodes, each with five
// child rows.  UI thread only.
#ifndef TVN_CONFIG_WINDOW_DEVICE_TABLE_MODEL_H
#define TVN_CONFIG_WINDOW_DEVICE_TABLE_MODEL_H

#include <QAbstractItemModel>
#include <QString>
#include <array>
#include <vector>

#include "config_window/device_record.h"
#include "config_window/state_images.h"

namespace tvn::window {

class DeviceTableModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  // Item data role giving a device node's state image index.
  static constexpr int kStateImageRole = Qt::UserRole + 1;

  explicit DeviceTableModel(QObject* parent = nullptr);

  int Count() const { return static_cast<int>(devices_.size()); }
  // Index of the device with this MAC, or -1.
  int Find(const ethtablo_mac& mac) const;
  const DeviceRecord& Record(int index) const { return devices_.at(index).record; }
  DeviceRecord& Record(int index) { return devices_.at(index).record; }

  // Appends the device with its six nodes texted from `record` and its
  // resting image; returns its index, or -1 when the table is full.
  int Add(const DeviceRecord& record);
  // Sets the device node's text to the record's name and the five child
  // texts from the record.
  void SetNodeTexts(int index, const DeviceRecord& from);
  void SetDeviceNode(int index, const QString& text, int image);
  void SetStateImage(int index, int image);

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
  };

  void NodesChanged(int index, int first_node, int last_node);

  std::vector<Device> devices_;
  StateImages images_;
};

// A clock name (windows-1251 bytes, zero-ended) as Unicode text.
QString NameText(const char* name);

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_DEVICE_TABLE_MODEL_H
