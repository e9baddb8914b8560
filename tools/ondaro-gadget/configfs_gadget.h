// A USB gadget made through configfs (libcomposite): one configuration holding
// one FunctionFS function, bound to a device controller while it is plugged in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gadget {

// What the device descriptor says. configfs takes only a BCD bcdDevice.
struct DeviceIds {
  std::uint16_t vendor;
  std::uint16_t product;
  std::uint16_t bcd_device;
  std::uint8_t device_class;
};

enum class Speed { full, high };

class ConfigfsGadget {
 public:
  // `name` is the gadget's folder under usb_gadget/ and the FunctionFS
  // instance's name, which its mount at `mount_point` takes as its source.
  ConfigfsGadget(std::string name, std::string mount_point);
  ~ConfigfsGadget() { remove(); }
  ConfigfsGadget(const ConfigfsGadget&) = delete;
  ConfigfsGadget& operator=(const ConfigfsGadget&) = delete;

  // Makes the folders and mounts the function (what an earlier run left goes
  // first); the problem when that fails.
  std::optional<std::string> create(Speed speed);
  // Only while unplugged.
  std::optional<std::string> set_ids(const DeviceIds& ids);
  // Plugs into the controller `udc` (its name under /sys/class/udc), or unplugs.
  std::optional<std::string> plug(const std::string& udc);
  std::optional<std::string> unplug();
  void remove();

  const std::string& function_name() const { return function_; }

 private:
  std::string root_;
  std::string function_;
  std::string mount_point_;
};

// The first device controller of the system, or none.
std::optional<std::string> first_udc();

}  // namespace gadget
