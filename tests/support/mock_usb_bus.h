// A USB bus without hardware: a umockdev testbed whose devices answer the
// usbdevfs requests that libusb makes, the bulk endpoints and the firmware-load
// request from the simulated instrument's firmware model. Real libusb code runs
// against it unchanged.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "firmware.h"
#include "instrument.h"
#include "options.h"

namespace mock_usb {

struct DeviceDescription {
  std::uint32_t bus = 1;
  std::uint32_t address = 2;
  std::uint16_t vendor = 0x04B4;
  std::uint16_t product = 0x8613;
  std::uint8_t interface_class = 0xFF;
  std::vector<std::uint8_t> bulk_endpoints{0x02, 0x01, 0x81};
  sim::Options firmware;         // speed also sets the packet size and the bus speed
  std::string kernel_driver;     // bound to interface 0 when plugged in; empty: none
  bool disconnect_claim = true;  // false: a kernel without USBDEVFS_DISCONNECT_CLAIM
};

// One device on the bus. Its faults are set between calls and act on the
// transfers that follow.
class Device {
 public:
  Device(const DeviceDescription& description, const std::string& sys_path);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  UMockdevIoctlBase* handler() const { return handler_; }
  const std::string& sys_path() const { return sys_path_; }
  const std::vector<std::uint8_t>& descriptors() const { return descriptors_; }

  // Inspect it only between calls, when no request is under way.
  sim::Firmware& firmware() { return firmware_; }
  // How long the firmware's replies are from now on (none: it never replies);
  // under the device's lock, since umockdev's thread may still be finishing
  // the last request.
  void set_reply_length(std::optional<std::uint32_t> length);

  // The next bulk transfer on `endpoint` stalls, moving nothing.
  void stall_next(std::uint8_t endpoint);
  // The next bulk read on `endpoint` babbles: the device sends more than
  // asked, the reply fills the buffer and the transfer ends in an overflow.
  void babble_next(std::uint8_t endpoint);
  // The device is pulled out while its bulk transfer number `count` (from 1,
  // counted from now) is under way: that transfer is cut off, and every request
  // after it fails as on a device that has gone.
  void unplug_during_bulk_transfer(std::uint32_t count);
  // The same for the firmware-load requests (the CPU hold and release and each
  // segment of a download): request number `count` never reaches the firmware.
  void unplug_during_firmware_load(std::uint32_t count);
  void unplug();

  // The bulk transfers that the device was given, in order, with what each
  // moved, in the simulated instrument's terms (pipe: the endpoint's place in
  // the descriptor) so that the waveform tests' transcripts read them. The one
  // that an unplug cuts off is not among them.
  std::vector<sim::Request> transfers() const;

  bool interface_claimed() const;
  // The kernel driver bound to interface 0 now; empty when none is.
  std::string kernel_driver() const;
  std::size_t transfers_under_way() const;
  std::uint32_t halts_cleared() const;

  // The umockdev signal handler; answers every request, so that libusb never waits on one.
  static gboolean on_ioctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer gate);

 private:
  // What umockdev's thread reaches the device through. The device's destructor
  // empties it, waiting for a request under way; umockdev holds its own
  // reference and drops it only after its last call into the handler, which
  // may come after the device has gone.
  struct Gate {
    std::mutex mutex;
    Device* device = nullptr;
  };
  struct Outcome {
    int status;
    int actual_length;
  };
  void handle(UMockdevIoctlClient* client);
  void submit(UMockdevIoctlClient* client);
  void reap(UMockdevIoctlClient* client);
  void discard(UMockdevIoctlClient* client);
  void claim(UMockdevIoctlClient* client);
  void get_driver(UMockdevIoctlClient* client);
  void driver_ioctl(UMockdevIoctlClient* client);
  void disconnect_claim(UMockdevIoctlClient* client);
  Outcome run_control(std::uint8_t* buffer, int length);
  // None while the URB stays pending: an IN endpoint with nothing to send.
  std::optional<Outcome> run_bulk(std::uint8_t endpoint, std::uint8_t* buffer, int length);
  void complete(UMockdevIoctlData* urb, Outcome outcome);
  void cut_off_pending();

  std::string sys_path_;
  std::vector<std::uint8_t> descriptors_;  // device descriptor, then the configuration
  std::vector<std::uint8_t> endpoints_;    // bulk, in descriptor order
  UMockdevIoctlBase* handler_;
  std::shared_ptr<Gate> gate_;
  gulong handler_signal_ = 0;
  mutable std::mutex mutex_;
  sim::Firmware firmware_;
  std::deque<UMockdevIoctlData*> completed_;  // ready to reap, owned
  std::vector<UMockdevIoctlData*> pending_;   // waiting for data that never comes, owned
  std::set<std::uint8_t> stalls_;
  std::set<std::uint8_t> babbles_;
  std::vector<sim::Request> transfers_;
  std::uint32_t unplug_countdown_ = 0;
  std::uint32_t firmware_load_unplug_countdown_ = 0;
  bool disconnect_claim_;
  std::string plugged_kernel_driver_;
  std::string kernel_driver_;
  bool gone_ = false;
  bool claimed_ = false;
  std::uint32_t halts_cleared_ = 0;
};

class Bus {
 public:
  Bus();
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  Device& add(const DeviceDescription& description);
  // Pulls the device out: it stops answering and leaves sysfs, so no search
  // finds it. Its node under /dev stays in the test bed and fails every request
  // with ENODEV, but for reaping what completed before.
  void remove(Device& device);

 private:
  UMockdevTestbed* testbed_;
  std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace mock_usb
