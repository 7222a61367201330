// config_window_fixture.cpp - shared set-up of the window's Qt tests.
#include "tests/support/config_window_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTest>
#include <QTreeView>
#include <cstring>
#include <stdexcept>

#include "protocol/wire.h"

namespace tvn::window::testing {
namespace {

template <typename Function>
void Bind(const DynamicLibrary& library, const char* name, Function& slot) {
  void* address = library.Symbol(name);
  if (address == nullptr) throw std::runtime_error(name);
  // Copying the bits avoids a direct cast from an object pointer to a function pointer, which C++
  // supports only conditionally.
  std::memcpy(&slot, &address, sizeof slot);
}

}  // namespace

StandIn::StandIn(const std::string& path) {
  if (!library_.Open(path)) throw std::runtime_error("cannot load " + path);
  Bind(library_, "standin_calls", calls_);
  Bind(library_, "standin_init_interfaces", init_interfaces_);
  Bind(library_, "standin_reset", reset_);
  Bind(library_, "standin_deliver_info", deliver_info_);
  Bind(library_, "standin_deliver_answer", deliver_answer_);
  Reset();
}

StandIn::~StandIn() = default;

QStringList StandIn::Calls() const {
  // Skipping empty parts makes an empty call text an empty list instead of a list with one empty
  // string.
  return QString::fromLatin1(calls_()).split(QLatin1Char('\n'),
                                             Qt::SkipEmptyParts);
}

QByteArray StandIn::InterfacesAtInit() const {
  return QByteArray(init_interfaces_());
}

void StandIn::Reset(int32_t init_result) const { reset_(init_result); }

void StandIn::DeliverInfo(const ethtablo_info& info) const {
  deliver_info_(&info);
}

void StandIn::DeliverAnswer(const std::vector<uint8_t>& datagram) const {
  deliver_answer_(datagram.data(), datagram.size());
}

LocalInterface MakeInterface(const char* name, const char* address,
                             bool loopback) {
  LocalInterface local;
  local.name = QString::fromUtf8(name);
  local.up = true;
  local.broadcast = !loopback;
  local.loopback = loopback;
  const QString text = QString::fromLatin1(address);
  const uint32_t ip =
      QHostAddress(text.section(QLatin1Char('/'), 0, 0)).toIPv4Address();
  const int length = text.section(QLatin1Char('/'), 1, 1).toInt();
  // A length of 24 shifts by 8 and gives 255.255.255.0. Length 0, which is also what an address
  // without a slash yields, is handled apart because shifting a 32-bit value by 32 is undefined.
  const uint32_t mask = length == 0 ? 0 : ~uint32_t{0} << (32 - length);
  local.addresses.push_back({ip, mask});
  return local;
}

WindowUnderTest::WindowUnderTest() : previous_dir_(QDir::currentPath()) {
  interfaces.list = {MakeInterface("lan0", "192.168.1.100/24")};
  if (!dir_.isValid() || !QDir::setCurrent(dir_.path())) {
    throw std::runtime_error("no scratch directory");
  }
}

WindowUnderTest::~WindowUnderTest() {
  // The form closes while the scratch directory is still current, so relative paths it uses on
  // closing resolve there and not in the caller's directory.
  Close();
  QDir::setCurrent(previous_dir_);
}

void WindowUnderTest::WriteFile(const QString& file,
                                const QByteArray& bytes) const {
  QFile out(Path(file));
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
    throw std::runtime_error("cannot write test file");
  }
}

QByteArray WindowUnderTest::ReadFile(const QString& file) const {
  QFile in(Path(file));
  return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

TForm1& WindowUnderTest::Start(const QString& library,
                               WindowSettings settings) {
  // Ends the form of an earlier Start, so a test can restart the window; references returned
  // before are then dangling.
  Close();
  form_ = std::make_unique<TForm1>(
      settings, library, messages,
      system_interfaces_ ? SystemInterfaces()
                         : static_cast<const InterfaceLister&>(interfaces),
      clock != nullptr ? *clock : tvn::local_clock::SystemWallClock());
  form_->show();
  return *form_;
}

void WindowUnderTest::Close() {
  if (form_ == nullptr) return;
  // Destroying a widget sends it no close event, so close() comes first to run the form's own
  // closing path.
  form_->close();
  form_.reset();
}

QString LibraryFileName(const char* path) {
  return QFileInfo(QString::fromUtf8(path)).fileName();
}

ethtablo_mac Mac(uint16_t index) {
  // The index fills the last two bytes, high byte first: 0x0102 gives 00:1A:2B:3C:01:02, so
  // different indexes give different addresses.
  return {{0x00, 0x1A, 0x2B, 0x3C, static_cast<uint8_t>(index >> 8),
           static_cast<uint8_t>(index & 0xFF)}};
}

ethtablo_info MakeInfo(uint16_t mac_index, const char* name, uint8_t ip_last,
                       uint16_t version, uint16_t versionDate) {
  ethtablo_info info{};
  info.mac = Mac(mac_index);
  // The record was zeroed above and the last byte is left out of the copy, so a name that is too
  // long is cut and still ends in a zero byte.
  std::strncpy(info.name, name, sizeof info.name - 1);
  const uint8_t ip[4] = {192, 168, 1, ip_last};
  const uint8_t mask[4] = {255, 255, 255, 0};
  const uint8_t gateway[4] = {192, 168, 1, 1};
  std::memcpy(info.ip, ip, 4);
  std::memcpy(info.mask, mask, 4);
  std::memcpy(info.gateway, gateway, 4);
  info.version = version;
  info.versionDate = versionDate;
  return info;
}

std::vector<uint8_t> MakeAnswer(uint16_t mac_index, uint8_t type,
                                const char* name, uint8_t ip_last) {
  // The buffer starts at the largest datagram size because the builders write through a bare
  // pointer; it is then cut to the length they return.
  std::vector<uint8_t> datagram(wire::kMaxDatagram, 0);
  if (type == ETH_ANS_NET) {
    wire::NetSettings net;
    std::strncpy(net.name, name, sizeof net.name - 1);
    // These addresses lie in 10.0.0.x while MakeInfo uses 192.168.1.x, so a test can tell which
    // message a value came from. Other answer types ignore the name and address arguments.
    const uint8_t ip[4] = {10, 0, 0, ip_last};
    const uint8_t mask[4] = {255, 0, 0, 0};
    const uint8_t gateway[4] = {10, 0, 0, 1};
    std::memcpy(&net.ip, ip, 4);
    std::memcpy(&net.mask, mask, 4);
    std::memcpy(&net.gateway, gateway, 4);
    datagram.resize(wire::BuildNetAnswer(datagram.data(), Mac(mac_index), net));
  } else {
    datagram.resize(
        wire::BuildHeaderOnlyAnswer(datagram.data(), type, Mac(mac_index)));
  }
  return datagram;
}

void ClickNode(TForm1& form, int row, int child) {
  QAbstractItemModel* model = form.Devices->model();
  QModelIndex node = model->index(row, 0);
  if (child >= 0) {
    // A child of a collapsed node has no visible rectangle to click. Scrolling also has to precede
    // visualRect, whose result is in viewport coordinates and changes with the scroll position.
    form.Devices->expand(node);
    node = model->index(child, 0, node);
  }
  form.Devices->scrollTo(node);
  const QPoint at = form.Devices->visualRect(node).center();
  QTest::mouseClick(form.Devices->viewport(), Qt::LeftButton, {}, at);
}

void StandInWindowTest::init() {
  standin_ = std::make_unique<StandIn>(standin_path_);
  window_ = std::make_unique<WindowUnderTest>();
}

void StandInWindowTest::cleanup() {
  window_.reset();
  standin_.reset();
}

}  // namespace tvn::window::testing
