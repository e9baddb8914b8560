// The instrument's devices as SetupAPI lists them under our device interface,
// and one of them opened through WinUSB: the few SetupAPI and WinUSB calls that
// the driver makes, in the shapes it needs. setupapi.dll and winusb.dll are
// loaded from System32, once, at the first search, so that a DLL of ours
// imports neither and loads where they are missing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "instrument_interface.h"

namespace winusb {

// A present device with our device interface (the INF file gives it), in
// SetupAPI's order; its ids from its hardware id, 0 where that does not say.
struct ListedDevice {
  std::wstring path;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
};

// The devices listed, or why none can be: SetupAPI or WinUSB is missing.
struct Listing {
  std::vector<ListedDevice> devices;
  std::optional<std::string> problem;
};
Listing listed_devices();

// Alternate setting 0 of interface 0 with its bulk pipes.
using usb::InterfaceZero;

// What a request did: the bytes moved, and whether it failed at all (a stall,
// the time limit, a device that has gone).
struct Outcome {
  std::uint32_t moved = 0;
  bool failed = false;
  bool device_gone = false;
};

struct Setup {
  std::uint8_t request_type;
  std::uint8_t request;
  std::uint16_t value;
  std::uint16_t index;
};

class Device {
 public:
  // The device at `path`, opened for WinUSB; null when it does not open (gone,
  // or another program holds it).
  static std::unique_ptr<Device> open(const std::wstring& path);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  std::optional<InterfaceZero> interface_zero();
  // Transfers on `endpoint` (0: the default control pipe) end after `ms` milliseconds.
  void limit_transfers(std::uint8_t endpoint, std::uint32_t ms);
  Outcome control(const Setup& setup, std::span<std::uint8_t> data);
  Outcome device_descriptor(std::span<std::uint8_t> buffer);
  Outcome read(std::uint8_t endpoint, std::span<std::uint8_t> buffer);
  Outcome write(std::uint8_t endpoint, std::span<const std::uint8_t> data);
  // A halted endpoint stays halted until it is reset.
  void reset(std::uint8_t endpoint);

 private:
  Device(void* file, void* usb) : file_(file), usb_(usb) {}
  void* file_;
  void* usb_;
};

}  // namespace winusb
