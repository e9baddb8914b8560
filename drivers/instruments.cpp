// What the driver layer finds out without a handle: why a name does not open,
// and which instruments are on the bus.
#include <cstdio>
#include <string>

#include "driver_kinds.h"
#include "platform.h"
#include "usb_device.h"

namespace platform {
namespace {

// The last answer, kept for the caller until the next call (under the link lock).
std::string& last_text() {
  static std::string text;
  return text;
}

template <std::size_t size>
void put(char (&field)[size], const std::string& text) {
  std::snprintf(field, size, "%s", text.c_str());
}

ondaro_instrument record_of(const usb::AttachedDevice& device) {
  ondaro_instrument record{};
  if (device.ezusb_index)
    put(record.ezusb_name, usb::name_of(usb::EzusbIndex{*device.ezusb_index}));
  put(record.vendor_product_name,
      usb::name_of(usb::VendorProduct{device.vendor, device.product, device.vendor_product_index}));
  put(record.bus_address_name, usb::name_of(usb::BusAddress{device.bus, device.address}));
  put(record.ids, usb::ids_text(device.vendor, device.product));
  put(record.speed, std::string(device.speed));
  record.bus = device.bus;
  record.address = device.address;
  record.vendor = device.vendor;
  record.product = device.product;
  record.bulk_pipes = static_cast<std::uint32_t>(device.bulk_pipes);
  record.firmware_running = device.ezusb_index.has_value() ? 1 : 0;
  return record;
}

}  // namespace

const char* explain_open_failure(const char* name) {
  // Under the handle table's lock, as an open runs: the kept drivers are asked.
  lock(ProcessLock::drivers);
  auto cause = drivers::explain_open_failure(name);
  unlock(ProcessLock::drivers);
  if (!cause) return nullptr;
  last_text() = std::move(*cause);
  return last_text().c_str();
}

std::int32_t list_instruments(ondaro_instrument* records, std::uint32_t capacity,
                              const char** problem) {
  auto attached = usb::attached_instruments();
  if (!attached.value) {
    last_text() = std::move(attached.problem);
    *problem = last_text().c_str();
    return -1;
  }
  const auto& devices = *attached.value;
  for (std::size_t i = 0; i < devices.size() && i < capacity; ++i)
    records[i] = record_of(devices[i]);
  return static_cast<std::int32_t>(devices.size());
}

}  // namespace platform
