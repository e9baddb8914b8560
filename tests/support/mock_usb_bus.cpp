/*
 * Plays USB devices on a umockdev test bed by answering usbfs ioctls from a simulated firmware.
 * Bus::add attaches a Device's handler to its node and then lists the device; from there each
 * ioctl passes through on_ioctl to handle, which dispatches it under the device's mutex. A
 * submitted URB runs at once and goes to completed_, or waits in pending_ when it has no outcome
 * yet. Reaping takes from completed_ in order, while a discard or an unplug moves waiting URBs
 * there. Tests steer faults and read the transfer log from outside under the same mutex.
 */
#include "mock_usb_bus.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

#include "instrument.h"

namespace mock_usb {
namespace {

inline constexpr int setup_size = 8;
// A URB's status is a negative errno, as the kernel reports it, while the errno of a failed ioctl
// is handed to umockdev as a positive number.
inline constexpr int status_stall = -EPIPE;
inline constexpr int status_babble = -EOVERFLOW;
inline constexpr int status_cancelled = -ENOENT;
inline constexpr int status_device_gone = -ESHUTDOWN;

// The largest bulk packet that USB allows at each speed, announced in the endpoint descriptors.
std::uint16_t packet_size(const DeviceDescription& description) {
  return description.firmware.speed == sim::BusSpeed::full ? 64 : 512;
}

// Low byte first, the byte order of USB descriptors: 512 becomes 00 02.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The device descriptor of the simulated instrument with the description's ids, then one
// configuration whose interface 0 holds the description's bulk endpoints.
std::vector<std::uint8_t> make_descriptors(const DeviceDescription& description) {
  const auto device = sim::device_descriptor_bytes();
  std::vector<std::uint8_t> out(device.begin(), device.end());
  // Bytes 8 to 11 of a device descriptor hold the vendor and product ids, each low byte first.
  out[8] = static_cast<std::uint8_t>(description.vendor);
  out[9] = static_cast<std::uint8_t>(description.vendor >> 8);
  out[10] = static_cast<std::uint8_t>(description.product);
  out[11] = static_cast<std::uint8_t>(description.product >> 8);
  const auto endpoints = static_cast<std::uint8_t>(description.bulk_endpoints.size());
  // The total covers the configuration (9 bytes), the interface (9) and 7 for each endpoint, so
  // two endpoints give 32. It must agree with what is appended below, since hosts read the
  // configuration by this length.
  const auto total = static_cast<std::uint16_t>(9 + 9 + 7 * endpoints);
  out.reserve(out.size() + total);
  out.insert(out.end(), {9, 2});
  put_u16(out, total);
  // One interface, configuration value 1, no name string, bus powered, 50 units of 2 mA. The value
  // 1 is also what run_control answers for the current configuration and what Bus::add writes to
  // bConfigurationValue.
  out.insert(out.end(), {1, 1, 0, 0x80, 50});
  out.insert(out.end(), {9, 4, 0, 0, endpoints, description.interface_class, 0, 0, 0});
  for (std::uint8_t endpoint : description.bulk_endpoints) {
    out.insert(out.end(), {7, 5, endpoint, 2});
    put_u16(out, packet_size(description));
    out.push_back(0);
  }
  return out;
}

// Two digits for each byte, leading zero included (9 becomes 09), since the test bed's record
// gives binary attributes as unseparated hex.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

std::string three_digits(std::uint32_t number) {
  char text[8];
  std::snprintf(text, sizeof text, "%03u", number);
  return text;
}

usbdevfs_urb& urb_of(UMockdevIoctlData* data) {
  return *reinterpret_cast<usbdevfs_urb*>(data->data);
}

// A control transfer's setup stage: the FX2's firmware-load request (vendor, out).
bool is_firmware_load(const std::uint8_t* setup) { return setup[0] == 0x40 && setup[1] == 0xA0; }

// Counts a transfer towards an unplug: true for the one that the unplug cuts off.
bool unplugs_now(std::uint32_t& countdown) { return countdown > 0 && --countdown == 0; }

// The argument of an ioctl that points to a record of type T.
template <typename T>
UMockdevIoctlData* record_of(UMockdevIoctlClient* client) {
  return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(T), nullptr);
}

// A record that did not resolve (a null or unreachable pointer in the request)
// fails the request, as usbfs fails it; true then.
bool unresolved(UMockdevIoctlData* record, UMockdevIoctlClient* client) {
  if (record != nullptr) return false;
  umockdev_ioctl_client_complete(client, -1, EFAULT);
  return true;
}

void copy_driver_name(const std::string& name, char (&field)[USBDEVFS_MAXDRIVERNAME + 1]) {
  std::snprintf(field, sizeof field, "%s", name.c_str());
}

}  // namespace

// The driver's name is kept twice: kernel_driver_ is the one bound now and empties on a
// disconnect, plugged_kernel_driver_ remembers which one a connect binds again.
Device::Device(const DeviceDescription& description, const std::string& sys_path)
    : sys_path_(sys_path),
      descriptors_(make_descriptors(description)),
      endpoints_(description.bulk_endpoints),
      handler_(umockdev_ioctl_base_new()),
      gate_(std::make_shared<Gate>()),
      firmware_(description.firmware),
      disconnect_claim_(description.disconnect_claim),
      plugged_kernel_driver_(description.kernel_driver),
      kernel_driver_(description.kernel_driver) {
  firmware_.keep_memory_writes(true);  // the firmware-download tests read them
  gate_->device = this;
  // The signal gets its own shared_ptr to the gate, deleted with the closure, so the gate's mutex
  // stays valid for a handler call that outlasts the device.
  handler_signal_ = g_signal_connect_data(
      handler_, "handle-ioctl", G_CALLBACK(on_ioctl), new std::shared_ptr<Gate>(gate_),
      [](gpointer gate, GClosure*) { delete static_cast<std::shared_ptr<Gate>*>(gate); },
      GConnectFlags{});
}

// Emptying the gate comes first: its lock waits for an ioctl under way, and later ones are
// answered with ENODEV without touching the members. Then each URB still queued gives up the
// reference that submit took.
Device::~Device() {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->device = nullptr;
  }
  g_signal_handler_disconnect(handler_, handler_signal_);
  for (UMockdevIoctlData* urb : completed_) g_object_unref(urb);
  for (UMockdevIoctlData* urb : pending_) g_object_unref(urb);
  g_object_unref(handler_);
}

// The next bulk transfer on the endpoint uses up the stall, so two calls before that transfer
// still stall only one.
void Device::stall_next(std::uint8_t endpoint) {
  std::lock_guard lock(mutex_);
  stalls_.insert(endpoint);
}

// Waits for a read on the endpoint that returns data; a read that stalls or finds nothing to send
// leaves it set.
void Device::babble_next(std::uint8_t endpoint) {
  std::lock_guard lock(mutex_);
  babbles_.insert(endpoint);
}

void Device::set_reply_length(std::optional<std::uint32_t> length) {
  std::lock_guard lock(mutex_);
  firmware_.options().reply_length = length;
}

// The count includes the transfer that is cut off: 1 hits the next one, 3 lets two through and
// hits the third, 0 turns the unplug off. Stalled transfers count too, as submit counts before
// run_bulk looks at stalls.
void Device::unplug_during_bulk_transfer(std::uint32_t count) {
  std::lock_guard lock(mutex_);
  unplug_countdown_ = count;
}

// Counts like unplug_during_bulk_transfer, but on firmware-load requests alone. The load that is
// cut off does not reach the simulated memory.
void Device::unplug_during_firmware_load(std::uint32_t count) {
  std::lock_guard lock(mutex_);
  firmware_load_unplug_countdown_ = count;
}

// Waiting URBs end with the device-gone status and join those already completed, so a client can
// still reap them all; other ioctls fail with ENODEV from now on.
void Device::unplug() {
  std::lock_guard lock(mutex_);
  gone_ = true;
  cut_off_pending();
}

bool Device::interface_claimed() const {
  std::lock_guard lock(mutex_);
  return claimed_;
}

std::string Device::kernel_driver() const {
  std::lock_guard lock(mutex_);
  return kernel_driver_;
}

std::vector<sim::Request> Device::transfers() const {
  std::lock_guard lock(mutex_);
  return transfers_;
}

// Counts the reads that found nothing to send and that neither a discard nor an unplug has ended
// yet.
std::size_t Device::transfers_under_way() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::uint32_t Device::halts_cleared() const {
  std::lock_guard lock(mutex_);
  return halts_cleared_;
}

// The gate stays locked for the whole call, which keeps the device alive until handle returns. The
// locks are taken in the order gate, then device mutex. Returning TRUE tells umockdev that the
// ioctl has been answered.
gboolean Device::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer gate) {
  Gate& reached = **static_cast<std::shared_ptr<Gate>*>(gate);
  std::lock_guard lock(reached.mutex);
  if (reached.device == nullptr) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
  } else {
    reached.device->handle(client);
  }
  return TRUE;
}

void Device::handle(UMockdevIoctlClient* client) {
  std::lock_guard lock(mutex_);
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
    reap(client);  // what was completed before the unplug can still be reaped
    return;
  }
  if (gone_) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
      if (unresolved(caps, client)) return;
      // Tells the client that bulk URBs may have any length and that URBs can be reaped after a
      // disconnect, which the early reap branch above makes true.
      const std::uint32_t value =
          USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
      std::memcpy(caps->data, &value, sizeof value);
      g_object_unref(caps);
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    }
    case USBDEVFS_CLAIMINTERFACE:
      claim(client);
      return;
    case USBDEVFS_GETDRIVER:
      get_driver(client);
      return;
    case USBDEVFS_IOCTL:
      driver_ioctl(client);
      return;
    case USBDEVFS_DISCONNECT_CLAIM:
      disconnect_claim(client);
      return;
    case USBDEVFS_RELEASEINTERFACE:
      // A release does not bring the kernel driver back; that takes a USBDEVFS_CONNECT.
      claimed_ = false;
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    case USBDEVFS_CLEAR_HALT:
      // Only counted: an injected stall lasts for one transfer, so there is no halt state to
      // clear.
      ++halts_cleared_;
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    case USBDEVFS_SUBMITURB:
      submit(client);
      return;
    case USBDEVFS_DISCARDURB:
      discard(client);
      return;
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return;
  }
}

// Runs the transfer within the ioctl and queues its URB for reaping. The reference from resolving
// the URB passes to completed_ or pending_, so each early return has to drop it instead.
void Device::submit(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  UMockdevIoctlData* urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  if (unresolved(urb, client)) return;
  usbdevfs_urb& fields = urb_of(urb);
  const int length = fields.buffer_length;
  // The sign is tested before the cast, which would turn -1 into a huge size. A negative length
  // then fails with EINVAL, an unreachable buffer with EFAULT.
  UMockdevIoctlData* buffer =
      length < 0 ? nullptr
                 : umockdev_ioctl_data_resolve(urb, offsetof(usbdevfs_urb, buffer),
                                               static_cast<gsize>(length), nullptr);
  if (buffer == nullptr) {
    g_object_unref(urb);
    umockdev_ioctl_client_complete(client, -1, length < 0 ? EINVAL : EFAULT);
    return;
  }
  auto* bytes = buffer->data;
  g_object_unref(buffer);  // the URB keeps it
  std::optional<Outcome> outcome;
  // A URB that an unplug cuts off stays without outcome and ends with the pending ones.
  if (fields.type == USBDEVFS_URB_TYPE_CONTROL) {
    // The length comes first because is_firmware_load reads the setup bytes.
    const bool loads = length >= setup_size && is_firmware_load(bytes);
    if (loads && unplugs_now(firmware_load_unplug_countdown_)) {
      gone_ = true;
    } else {
      outcome = run_control(bytes, length);
    }
  } else if (fields.type == USBDEVFS_URB_TYPE_BULK &&
             std::ranges::find(endpoints_, fields.endpoint) != endpoints_.end()) {
    if (unplugs_now(unplug_countdown_)) {
      gone_ = true;
    } else {
      outcome = run_bulk(fields.endpoint, bytes, length);
    }
  } else {
    g_object_unref(urb);
    umockdev_ioctl_client_complete(client, -1, ENOENT);
    return;
  }
  if (outcome) {
    complete(urb, *outcome);
  } else {
    pending_.push_back(urb);
  }
  // Comes after the URB is queued, so that the transfer which triggered the unplug is cut off as
  // well. The submit itself still succeeds; the client learns of the loss when it reaps.
  if (gone_) cut_off_pending();
  umockdev_ioctl_client_complete(client, 0, 0);
}

// The buffer holds the 8 setup bytes and then the data stage; the returned length counts data
// only. Answers are cut to the room given, so a host that asks for 9 bytes of a 32-byte
// configuration gets 9.
Device::Outcome Device::run_control(std::uint8_t* buffer, int length) {
  if (length < setup_size) return {-EINVAL, 0};
  const std::uint8_t request_type = buffer[0];
  const std::uint8_t request = buffer[1];
  const auto value = static_cast<std::uint16_t>(buffer[2] | buffer[3] << 8);
  std::span<std::uint8_t> data(buffer + setup_size, static_cast<std::size_t>(length - setup_size));
  auto answer = [&](std::span<const std::uint8_t> bytes) {
    const auto count = std::min(bytes.size(), data.size());
    std::copy_n(bytes.begin(), count, data.begin());
    return Outcome{0, static_cast<int>(count)};
  };
  // A descriptor's first byte is its own length, so this is where the configuration starts within
  // descriptors_.
  const std::size_t device_size = descriptors_[0];
  if (request_type == 0x80 && request == 6 && value == 0x0100) {
    return answer(std::span(descriptors_).first(device_size));
  }
  if (request_type == 0x80 && request == 6 && value == 0x0200) {
    return answer(std::span(descriptors_).subspan(device_size));
  }
  if (request_type == 0x80 && request == 8) {
    const std::uint8_t configuration = 1;
    return answer(std::span(&configuration, 1));
  }
  if (is_firmware_load(buffer)) {
    // In a firmware load the setup's value field is the address to write to.
    return {0, static_cast<int>(firmware_.write_memory(value, data))};
  }
  return {status_stall, 0};  // a request this device does not know
}

// Logs the transfer before its outcome is known, so stalled and unanswered ones are in transfers()
// too, without count or data. No outcome means that the URB has to wait.
std::optional<Device::Outcome> Device::run_bulk(std::uint8_t endpoint, std::uint8_t* buffer,
                                                int length) {
  const bool in = (endpoint & 0x80) != 0;
  // Refers into the vector, so nothing may be appended to transfers_ before the function returns.
  sim::Request& transfer = transfers_.emplace_back();
  transfer.kind = in ? sim::RequestKind::bulk_read : sim::RequestKind::bulk_write;
  // The pipe is the endpoint's position in the description, the second one being 1; submit has
  // checked that the endpoint is there.
  transfer.pipe =
      static_cast<std::uint32_t>(std::ranges::find(endpoints_, endpoint) - endpoints_.begin());
  transfer.endpoint = endpoint;
  transfer.length = static_cast<std::uint32_t>(length);
  transfer.cpu_held = firmware_.cpu_held();
  transfer.time = sim::Firmware::Clock::now();
  // Decided before the firmware is involved, so a stalled write does not reach it and a stalled
  // read takes no reply from it.
  if (stalls_.erase(endpoint) > 0) return Outcome{status_stall, 0};
  std::span<std::uint8_t> data(buffer, static_cast<std::size_t>(length));
  if (!in) {
    firmware_.receive(endpoint, data);
    transfer.count = transfer.length;
    transfer.data.assign(data.begin(), data.end());
    return Outcome{0, length};  // the device takes every packet, whatever its firmware makes of it
  }
  const std::uint32_t sent = firmware_.send(endpoint, data);
  if (sent == 0) return std::nullopt;  // NAK until the host gives up
  transfer.count = sent;
  transfer.data.assign(data.begin(), data.begin() + sent);
  // A babble keeps the bytes and their count and changes only the status.
  return Outcome{babbles_.erase(endpoint) > 0 ? status_babble : 0, static_cast<int>(sent)};
}

// Leaves pending_ alone: a caller that took the URB from there must also remove it, or its one
// reference would be dropped twice.
void Device::complete(UMockdevIoctlData* urb, Outcome outcome) {
  urb_of(urb).status = outcome.status;
  urb_of(urb).actual_length = outcome.actual_length;
  completed_.push_back(urb);
}

void Device::cut_off_pending() {
  for (UMockdevIoctlData* urb : pending_) complete(urb, {status_device_gone, 0});
  pending_.clear();
}

// Hands out the URB completed first. With none completed, both reap requests answer at once:
// EAGAIN while the device is plugged, ENODEV after an unplug.
void Device::reap(UMockdevIoctlClient* client) {
  if (completed_.empty()) {
    umockdev_ioctl_client_complete(client, -1, gone_ ? ENODEV : EAGAIN);
    return;
  }
  UMockdevIoctlData* urb = completed_.front();
  completed_.pop_front();
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
  if (unresolved(pointer, client)) {
    completed_.push_front(urb);  // still there to reap
    return;
  }
  // The client gets back the pointer that it submitted. It has to be set before the reference held
  // since submit is dropped.
  umockdev_ioctl_data_set_ptr(pointer, 0, urb);
  g_object_unref(pointer);
  g_object_unref(urb);
  umockdev_ioctl_client_complete(client, 0, 0);
}

void Device::discard(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  gulong address = 0;
  // The argument of a discard is the URB's address itself, not a pointer to a record, so it is
  // read without resolving and compared with the address each waiting URB came from.
  std::memcpy(&address, arg->data, sizeof address);
  auto found = std::find_if(pending_.begin(), pending_.end(),
                            [&](UMockdevIoctlData* urb) { return urb->client_addr == address; });
  if (found == pending_.end()) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);  // completed already
    return;
  }
  // Completed before the erase, which invalidates the iterator. The client still has to reap the
  // cancelled URB.
  complete(*found, {status_cancelled, 0});
  pending_.erase(found);
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Interface 0 as the kernel's usbfs sees it: claimed through a handle, bound to
// a kernel driver, or free. A claim fails while a kernel driver holds it.
void Device::claim(UMockdevIoctlClient* client) {
  if (claimed_ || !kernel_driver_.empty()) {
    umockdev_ioctl_client_complete(client, -1, EBUSY);
    return;
  }
  claimed_ = true;
  umockdev_ioctl_client_complete(client, 0, 0);
}

// A claimed interface reports usbfs as its driver, and a free one fails with ENODATA, as in the
// kernel.
void Device::get_driver(UMockdevIoctlClient* client) {
  const std::string name = claimed_ ? "usbfs" : kernel_driver_;
  if (name.empty()) {
    umockdev_ioctl_client_complete(client, -1, ENODATA);
    return;
  }
  UMockdevIoctlData* record = record_of<usbdevfs_getdriver>(client);
  if (unresolved(record, client)) return;
  copy_driver_name(name, reinterpret_cast<usbdevfs_getdriver*>(record->data)->driver);
  g_object_unref(record);
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Disconnect unbinds the kernel driver; connect binds it again unless usbfs holds the interface.
void Device::driver_ioctl(UMockdevIoctlClient* client) {
  UMockdevIoctlData* record = record_of<usbdevfs_ioctl>(client);
  if (unresolved(record, client)) return;
  // Copied out because the record is released before the code is used.
  const int code = reinterpret_cast<usbdevfs_ioctl*>(record->data)->ioctl_code;
  g_object_unref(record);
  if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
    const bool bound = !kernel_driver_.empty();
    kernel_driver_.clear();
    umockdev_ioctl_client_complete(client, bound ? 0 : -1, bound ? 0 : ENODATA);
  } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
    if (!claimed_) kernel_driver_ = plugged_kernel_driver_;
    umockdev_ioctl_client_complete(client, 0, 0);
  } else {
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
  }
}

void Device::disconnect_claim(UMockdevIoctlClient* client) {
  // Answers like a kernel without this ioctl, which leaves a client the separate disconnect and
  // claim.
  if (!disconnect_claim_) {
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return;
  }
  UMockdevIoctlData* record = record_of<usbdevfs_disconnect_claim>(client);
  if (unresolved(record, client)) return;
  const auto& fields = *reinterpret_cast<usbdevfs_disconnect_claim*>(record->data);
  // The length is bounded by the field, since the client's name may fill it without a terminator.
  const bool named =
      kernel_driver_ == std::string(fields.driver, strnlen(fields.driver, sizeof fields.driver));
  // With the "if" flag only the named driver is unbound, with the "except" flag any but the named
  // one, with neither whichever is bound. A driver that stays bound makes the claim below fail
  // with EBUSY.
  const bool unbind = (fields.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) != 0       ? named
                      : (fields.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) != 0 ? !named
                                                                                      : true;
  g_object_unref(record);
  if (!claimed_ && unbind) kernel_driver_.clear();
  claim(client);
}

namespace {

// umockdev makes a socket for each device node in its test bed under GLib's
// temporary folder, and a socket's path holds at most 107 bytes: under a longer
// TMPDIR the test beds go into a short folder of their own. GLib reads TMPDIR
// once, at the first test bed, and keeps it; the process's TMPDIR stays as it is.
std::string& short_folder() {
  static std::string folder;
  return folder;
}

void remove_short_folder() { ::rmdir(short_folder().c_str()); }

// The folder is chosen once, at the first call. An empty result means that TMPDIR is left alone,
// because it is unset, short enough, or no short folder could be made; otherwise TMPDIR points to
// the short folder only while the test bed is created.
UMockdevTestbed* new_testbed() {
  static const std::string original = [] {
    // Both sizes include a terminator, 17 + 27 = 44. With the 108 bytes of sun_path on Linux, a
    // TMPDIR of up to 63 characters is kept and one of 64 is replaced.
    constexpr std::size_t below_the_folder =
        sizeof "/umockdev.XXXXXX" + sizeof "/ioctl/dev/bus/usb/001/002";
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || std::strlen(folder) + below_the_folder < sizeof(sockaddr_un::sun_path))
      return std::string();
    char made[] = "/tmp/ondaro-bus-XXXXXX";
    if (::mkdtemp(made) == nullptr) return std::string();
    // This call constructs the static string before atexit registers the function that reads it.
    // Exit handlers and static destructors run in reverse order, so the folder is removed while
    // its name still exists.
    short_folder() = made;
    std::atexit(remove_short_folder);
    return std::string(folder);
  }();
  if (original.empty()) return umockdev_testbed_new();
  ::setenv("TMPDIR", short_folder().c_str(), 1);
  UMockdevTestbed* testbed = umockdev_testbed_new();
  ::setenv("TMPDIR", original.c_str(), 1);
  return testbed;
}

}  // namespace

Bus::Bus() : testbed_(new_testbed()) {
  if (testbed_ == nullptr) throw std::runtime_error("no umockdev testbed");
}

// The devices go first, disconnecting their handlers while the test bed still exists.
Bus::~Bus() {
  devices_.clear();
  g_object_unref(testbed_);
}

// Bus 1 and address 2 give the node /dev/bus/usb/001/002 and the name 1-2. The returned reference
// stays valid until the bus is destroyed, as each device has its own allocation.
Device& Bus::add(const DeviceDescription& description) {
  const std::string node =
      "/dev/bus/usb/" + three_digits(description.bus) + "/" + three_digits(description.address);
  const std::string name =
      std::to_string(description.bus) + "-" + std::to_string(description.address);
  const std::string dev_path =
      "/devices/pci0000:00/usb" + std::to_string(description.bus) + "/" + name;
  // umockdev names a device by its path as the code under test sees it, below /sys.
  auto& device = *devices_.emplace_back(std::make_unique<Device>(description, "/sys" + dev_path));
  // The handler goes first, so that the device answers from the moment it appears.
  if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), device.handler(), nullptr)) {
    throw std::runtime_error("cannot attach the ioctl handler to " + node);
  }
  const bool full_speed = description.firmware.speed == sim::BusSpeed::full;
  // umockdev's record format: P is the sysfs path, N the node without its /dev/ prefix, E a
  // property, A a text attribute, H a binary one in hex. The doubled backslash leaves an escaped
  // line feed in the text, which ends the attribute's value as in sysfs. Speeds are in Mbit/s.
  const std::string record =
      "P: " + dev_path + "\n" + "N: " + node.substr(5) + "\n" +
      "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n" + "E: DEVNAME=" + node + "\n" +
      "E: BUSNUM=" + three_digits(description.bus) + "\n" +
      "E: DEVNUM=" + three_digits(description.address) + "\n" +
      "A: busnum=" + std::to_string(description.bus) + "\\n\n" +
      "A: devnum=" + std::to_string(description.address) + "\\n\n" +
      "A: bConfigurationValue=1\\n\n" + "A: speed=" + (full_speed ? "12" : "480") + "\\n\n" +
      "H: descriptors=" + hex(device.descriptors()) + "\n";
  if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), nullptr)) {
    throw std::runtime_error("cannot add " + node);
  }
  return device;
}

// Unplugs first, so that waiting transfers end before the device leaves sysfs. The Device object
// stays in devices_, so its log and completed URBs remain available.
void Bus::remove(Device& device) {
  device.unplug();
  umockdev_testbed_remove_device(testbed_, device.sys_path().c_str());
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  // The path is looked up below the test bed's root folder, where the mocked /sys lies.
  const bool listed = g_file_test((root + device.sys_path()).c_str(), G_FILE_TEST_EXISTS);
  g_free(root);
  if (listed) throw std::runtime_error("the bus still lists " + device.sys_path());
}

}  // namespace mock_usb
