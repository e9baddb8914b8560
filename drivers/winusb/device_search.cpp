// The search on Windows: the devices that SetupAPI lists under our device
// interface, in its order, each opened through WinUSB to see its interface 0.
// usb:BUS:ADDR has no meaning here: Windows gives no bus and address.
#include <algorithm>
#include <vector>

#include "usb_device.h"
#include "winusb_device.h"
#include "winusb_driver.h"

namespace usb {
namespace {

// A listed device opened, with what it shows; no device when it does not open.
struct Opened {
  // Null when the open failed; the device closes with this struct unless it is moved out.
  std::unique_ptr<winusb::Device> device;
  // Present only when the device opened and all its pipe queries succeeded, so a value here
  // implies a device above.
  std::optional<InterfaceZero> interface;
};

// The braces leave the interface empty first, because the device must be known to be open before
// it can be asked.
Opened open_listed(const winusb::ListedDevice& listed) {
  Opened opened{winusb::Device::open(listed.path), std::nullopt};
  if (opened.device) opened.interface = opened.device->interface_zero();
  return opened;
}

// Each wide character becomes one char. The result serves only the error message; opening uses the
// wide path itself.
std::string path_text(const std::wstring& path) { return std::string(path.begin(), path.end()); }

// How many listed devices matched all but the index, and the one picked.
struct Found {
  Opened opened;
  // Points into the list passed to find, which must outlive this struct. Null means no device had
  // the index, whether or not others matched.
  const winusb::ListedDevice* listed = nullptr;
  std::uint32_t matching = 0;
};

// Each listed device is opened, since its pipes decide the match. One that does not open is not
// counted, and one that is not picked closes at the end of its turn.
Found find(const EzusbIndex& selector, const std::vector<winusb::ListedDevice>& devices) {
  Found found;
  for (const auto& listed : devices) {
    Opened opened = open_listed(listed);
    if (!opened.interface || !looks_like_ezusb(*opened.interface)) continue;
    // Counts on after the pick, so that a miss reports the full number: with three instruments,
    // index 1 picks the second and index 5 leaves matching at 3.
    if (found.matching++ == selector.index) {
      found.opened = std::move(opened);
      found.listed = &listed;
    }
  }
  return found;
}

// The ids come from SetupAPI: only the device picked is opened, and its pipes
// are read when a request needs them.
Found find(const VendorProduct& selector, const std::vector<winusb::ListedDevice>& devices) {
  Found found;
  for (const auto& listed : devices) {
    if (listed.vendor != selector.vendor || listed.product != selector.product) continue;
    if (found.matching++ == selector.index) {
      // The open may give null. listed is set all the same, so the caller tells a device that
      // cannot be opened from one that is not there.
      found.opened.device = winusb::Device::open(listed.path);
      found.listed = &listed;
    }
  }
  return found;
}

// With two devices of the same ids and index 5 asked, no_match joins these to "no such device: 2
// WinUSB devices have these ids, usb:04b4:8613:0 to usb:04b4:8613:1".
constexpr MissWording winusb_wording{
    .no_instrument =
        "no device bound to WinUSB with our driver package "
        "(drivers/winusb/ondaro-winusb.inf) shows an EZ-USB instrument's bulk "
        "pipes; one that waits for its firmware opens as usb:VVVV:PPPP",
    .no_ids_where =
        " is bound to WinUSB with our driver package (drivers/winusb/ondaro-winusb.inf)",
    .count_before = "",
    .instruments_after = " WinUSB devices show an EZ-USB instrument's bulk pipes",
    .ids_after = " WinUSB devices have these ids",
    .no_address =
        "usb:BUS:ADDR names a device on Linux only; on Windows use usb:VVVV:PPPP[:N] or Ezusb-N",
};

drivers::Reading<std::unique_ptr<drivers::Driver>> opened_driver(Found found,
                                                                 const TimeLimits& limits) {
  // Only a pick by ids can get here without a device: a pick by Ezusb-N needed the open to read
  // the pipes.
  if (!found.opened.device) {
    return {std::nullopt, "cannot open the WinUSB device " + path_text(found.listed->path) +
                              ": another program, or another open of it, holds it"};
  }
  // The driver takes over the open device. After a pick by ids the interface is still empty here.
  return {std::make_unique<winusb::WinUsbDriver>(std::move(found.opened.device),
                                                 std::move(found.opened.interface), limits),
          {}};
}

}  // namespace

drivers::Reading<std::unique_ptr<drivers::Driver>> open_or_explain(const DeviceSelector& selector,
                                                                   const TimeLimits& limits) {
  // Answered before the search, so this message does not depend on the DLLs or on what is
  // attached.
  if (std::holds_alternative<BusAddress>(selector)) {
    return {std::nullopt, std::string(winusb_wording.no_address)};
  }
  winusb::Listing listing = winusb::listed_devices();
  if (listing.problem) return {std::nullopt, std::move(*listing.problem)};
  return std::visit(
      [&](const auto& chosen) -> drivers::Reading<std::unique_ptr<drivers::Driver>> {
        // std::visit needs the lambda to compile for all three selectors, and find has no overload
        // for BusAddress. The check above has already returned for it, so this branch does not
        // run.
        if constexpr (std::is_same_v<std::decay_t<decltype(chosen)>, BusAddress>) {
          return {std::nullopt, std::string()};
        } else {
          // listing stays alive in the enclosing function, which keeps found.listed valid through
          // opened_driver.
          Found found = find(chosen, listing.devices);
          if (found.listed == nullptr)
            return {std::nullopt, no_match(selector, found.matching, winusb_wording)};
          return opened_driver(std::move(found), limits);
        }
      },
      selector);
}

// Numbers the devices in the same order and by the same tests as the two find functions, so that a
// name built from an entry picks that device while the list and what opens stay the same. The bus
// stays 0, so names_of gives no usb:BUS:ADDR.
drivers::Reading<std::vector<AttachedDevice>> attached_instruments() {
  winusb::Listing listing = winusb::listed_devices();
  if (listing.problem) return {std::nullopt, std::move(*listing.problem)};
  std::vector<AttachedDevice> attached;
  std::uint32_t instruments = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen_ids;  // (vendor << 16 | product, count)
  for (const auto& listed : listing.devices) {
    AttachedDevice device;
    device.vendor = listed.vendor;
    device.product = listed.product;
    device.speed = "unknown";
    // Widened before the shift: a 16-bit vendor would promote to int, which 0x8000 and above would
    // overflow. 04B4:8613 gives 0x04B48613.
    const std::uint32_t ids = std::uint32_t{listed.vendor} << 16 | listed.product;
    auto same = std::find_if(seen_ids.begin(), seen_ids.end(),
                             [ids](const auto& entry) { return entry.first == ids; });
    // The insert may move the vector's storage, so the iterator is taken anew from its result.
    if (same == seen_ids.end()) same = seen_ids.insert(seen_ids.end(), {ids, 0});
    // The count before this device is its index: the first with these ids gets 0, the second 1.
    device.vendor_product_index = same->second++;
    // Held only for this turn of the loop, so the device is closed again before a later open by
    // name.
    const Opened opened = open_listed(listed);
    if (opened.interface) {
      device.bulk_pipes = opened.interface->pipes.size();
      if (looks_like_ezusb(*opened.interface)) device.ezusb_index = instruments++;
    }
    // A device that did not open is listed too, with 0 bulk pipes and no Ezusb-N; its ids still
    // name it.
    attached.push_back(device);
  }
  return {std::move(attached), {}};
}

}  // namespace usb
