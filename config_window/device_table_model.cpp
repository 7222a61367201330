// device_table_model.cpp - device table storage and its item model.
#include "config_window/device_table_model.h"

#include <cstring>

#include "text/cp1251.h"

namespace tvn::window {
namespace {

// Internal id of a child index: its device's row plus one; 0 marks a device
// node.
quintptr ChildId(int device) { return static_cast<quintptr>(device) + 1; }

// In the style of the record's child lines; "?" until the clock reported
// an address the window could place.
QString InterfaceText(const QString& name) {
  return QStringLiteral("iface = ") +
         (name.isEmpty() ? QStringLiteral("?") : name);
}

}  // namespace

QString NameText(const char* name) {
  // strnlen stops at the 32-byte field, so a name without a closing zero is not read past its end.
  const std::string utf8 =
      text::Cp1251ToUtf8(std::string_view(name, strnlen(name, 32)));
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

DeviceTableModel::DeviceTableModel(int capacity, QObject* parent)
    : QAbstractItemModel(parent), capacity_(capacity) {
  // Add refuses clocks beyond the capacity, so reserving it here spares both containers any
  // regrowth later.
  devices_.reserve(static_cast<std::size_t>(capacity));
  index_of_.reserve(static_cast<std::size_t>(capacity));
}

// The key is made from the MAC alone; -1 means the clock is not in the table.
int DeviceTableModel::Find(const ethtablo_mac& mac) const {
  const auto found = index_of_.find(wire::MacKey(mac));
  return found == index_of_.end() ? -1 : found->second;
}

int DeviceTableModel::Add(const DeviceRecord& record) {
  // A full table and a known MAC both give -1. DeviceAnswers calls Find first, so there -1 can
  // only mean full.
  if (Count() >= capacity_ || Find(record.mac) >= 0) return -1;
  const int index = Count();
  // Views must be told before the storage changes. The new row goes to the end, hence the same
  // first and last number.
  beginInsertRows(QModelIndex(), index, index);
  Device device;
  device.record = record;
  device.texts[0] = NameText(record.name);
  // Nodes 1 to 5 come from the record; the interface node follows separately because the record
  // does not hold it.
  for (int child = 1; child < kInterfaceNode; ++child) {
    device.texts[child] = QString::fromStdString(ChildText(record, child));
  }
  device.texts[kInterfaceNode] = InterfaceText(device.interface_name);
  device.image = RestingImage(record.sync);
  devices_.push_back(std::move(device));
  // The number stored is the clock's position in devices_, so what Find returns can be used as an
  // index directly.
  index_of_.emplace(wire::MacKey(record.mac), index);
  endInsertRows();
  return index;
}

void DeviceTableModel::Merge(int index, const DeviceRecord& from) {
  Device& device = devices_.at(index);
  DeviceRecord& stored = device.record;
  // Set ahead of SetNodeTexts, whose change signal for the device node is what makes views fetch
  // the image again.
  device.image = RestingImage(stored.sync);
  SetNodeTexts(index, from);
  std::memcpy(stored.ip, from.ip, sizeof stored.ip);
  std::memcpy(stored.mask, from.mask, sizeof stored.mask);
  std::memcpy(stored.gateway, from.gateway, sizeof stored.gateway);
  std::memcpy(stored.name, from.name, sizeof stored.name);
  // A device-info record carries kSyncUndecided (-1) and must not wipe out a flag already known; a
  // list row with 0 or 1 does replace it.
  if (from.sync >= 0) stored.sync = from.sync;
}

// The MAC lookup is not updated, so `with` must carry the MAC this row already has. Given the
// clock's own record it serves as a redraw, which also puts the resting image back.
void DeviceTableModel::Replace(int index, const DeviceRecord& with) {
  Device& device = devices_.at(index);
  device.image = RestingImage(device.record.sync);
  SetNodeTexts(index, with);
  device.record = with;
}

// Changes the record only: node texts stay old and no view is told. DeviceAnswers follows it with
// AddOrUpdateDevice(1, ...), which rebuilds the texts through Replace.
void DeviceTableModel::StoreNetSettings(int index, const DeviceAnswer& answer) {
  DeviceRecord& stored = devices_.at(index).record;
  std::memcpy(stored.ip, answer.ip, sizeof stored.ip);
  std::memcpy(stored.mask, answer.mask, sizeof stored.mask);
  std::memcpy(stored.gateway, answer.gateway, sizeof stored.gateway);
  static_assert(sizeof stored.name == sizeof answer.name);
  std::memcpy(stored.name, answer.name, sizeof stored.name);
}

// The picture does not follow by itself; ShowResting brings it in line with the new flag.
void DeviceTableModel::SetSync(int index, int32_t sync) {
  devices_.at(index).record.sync = sync;
}

// From now on RowsToSave writes this password for the clock in place of the common one.
void DeviceTableModel::SetListedPassword(int index, uint16_t password) {
  devices_.at(index).listed_password = password;
}

// Undoes what SetDeviceNode put on the node, taking both text and image from the record again.
void DeviceTableModel::ShowResting(int index) {
  const DeviceRecord& record = devices_.at(index).record;
  SetDeviceNode(index, NameText(record.name), RestingImage(record.sync));
}

// Builds the texts from `from`, which need not be the stored record yet: Merge and Replace call
// this before they copy the fields.
void DeviceTableModel::SetNodeTexts(int index, const DeviceRecord& from) {
  Device& device = devices_.at(index);
  device.texts[0] = NameText(from.name);
  for (int child = 1; child < kInterfaceNode; ++child) {
    device.texts[child] = QString::fromStdString(ChildText(from, child));
  }
  NodesChanged(index, 0, kInterfaceNode - 1);
}

void DeviceTableModel::SetInterface(int index, const QString& name) {
  Device& device = devices_.at(index);
  // An unchanged name sends no signal, so repeated answers from a clock cause no redraw.
  if (device.interface_name == name) return;
  device.interface_name = name;
  device.texts[kInterfaceNode] = InterfaceText(name);
  NodesChanged(index, kInterfaceNode, kInterfaceNode);
}

// Touches only what the node shows; the record keeps its name and flag.
void DeviceTableModel::SetDeviceNode(int index, const QString& text,
                                     int image) {
  Device& device = devices_.at(index);
  device.texts[0] = text;
  device.image = image;
  NodesChanged(index, 0, 0);
}

// Positions count all nodes in tree order, 7 to a clock: position 16 is clock 16 / 7 = 2, node 16
// % 7 = 2, its "ip = ..." line. The at() calls throw when the position lies past the end.
QString DeviceTableModel::NodeText(int position) const {
  return devices_.at(position / kNodesPerDevice)
      .texts.at(position % kNodesPerDevice);
}

void DeviceTableModel::Clear() {
  // A reset makes views drop every index they hold, and the lookup is emptied together with the
  // rows it points to.
  beginResetModel();
  devices_.clear();
  index_of_.clear();
  endResetModel();
}

void DeviceTableModel::NodesChanged(int index, int first_node,
                                    int last_node) {
  // One dataChanged range must lie under a single parent, so the device node and its children are
  // signalled apart. Nodes 0 to 5 give one signal for the device and one for child rows 0 to 4.
  if (first_node == 0) {
    const QModelIndex node = createIndex(index, 0, quintptr{0});
    emit dataChanged(node, node);
  }
  if (last_node > 0) {
    // Node numbers count the device node as 0, while child rows start at 0, hence the minus one
    // below.
    const int first_child = first_node > 0 ? first_node : 1;
    emit dataChanged(createIndex(first_child - 1, 0, ChildId(index)),
                     createIndex(last_node - 1, 0, ChildId(index)));
  }
}

QModelIndex DeviceTableModel::index(int row, int column,
                                    const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) {
    return row < Count() ? createIndex(row, 0, quintptr{0}) : QModelIndex();
  }
  // Only device nodes have children, so a parent that is itself a child gets an invalid index.
  if (parent.internalId() != 0 || row >= kNodesPerDevice - 1) return {};
  return createIndex(row, 0, ChildId(parent.row()));
}

QModelIndex DeviceTableModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  // The id is all that is needed to find the parent: id 3 belongs to the device in row 2.
  return createIndex(static_cast<int>(child.internalId() - 1), 0,
                     quintptr{0});
}

int DeviceTableModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return Count();
  return parent.internalId() == 0 ? kNodesPerDevice - 1 : 0;
}

int DeviceTableModel::columnCount(const QModelIndex&) const { return 1; }

QVariant DeviceTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const bool device_node = index.internalId() == 0;
  const int device =
      device_node ? index.row() : static_cast<int>(index.internalId() - 1);
  // An index made before Clear may name a device that is gone; it gets an empty value instead of a
  // read past the end.
  if (device >= Count()) return {};
  const Device& d = devices_[device];
  switch (role) {
    case Qt::DisplayRole:
      // Child row 0 is text 1, because text 0 belongs to the device node.
      return d.texts[device_node ? 0 : index.row() + 1];
    case Qt::DecorationRole:
      if (device_node) return images_.Image(d.image);
      return {};
    // Gives the image's number where the decoration role gives the picture.
    case kStateImageRole:
      if (device_node) return d.image;
      return {};
    default:
      return {};
  }
}

}  // namespace tvn::window
