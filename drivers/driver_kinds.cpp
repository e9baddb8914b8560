// The kinds of device name in one table, as sigrok's drivers declare theirs:
// the form a user writes, how the kind part of a name is recognised, what its
// settings make of it, and whether its driver is kept for the process (one per
// distinct name) or lives as long as its handle. The capture is put around
// every kind's driver here, and nowhere else.
#include "driver_kinds.h"

#include <algorithm>
#include <functional>

#include "capture.h"
#include "device_name.h"
#include "instrument.h"
#include "kept_drivers.h"
#include "options.h"
#include "usb_device.h"

namespace drivers {
namespace {

// Makes the driver that a name asks for, once its settings are read; or says
// why it cannot.
using Opening = std::function<Reading<std::unique_ptr<Driver>>()>;

struct DriverKind {
  std::string_view form;    // as a user writes it
  std::string_view prefix;  // what every name of the kind starts with, in lower case
  bool (*is_kind)(std::string_view kind);
  // What a name's settings (without `capture`) make of its kind part.
  Reading<Opening> (*read)(std::string_view kind, std::span<const Setting> settings);
  std::vector<KeyDescription> (*keys)();
  bool kept;
};

bool is_sim(std::string_view kind) { return kind == "sim"; }

Reading<Opening> read_sim(std::string_view, std::span<const Setting> settings) {
  auto options = sim::read_options(settings);
  if (!options.value) return {std::nullopt, std::move(options.problem)};
  return {[options = *options.value] {
            return Reading<std::unique_ptr<Driver>>{std::make_unique<sim::Instrument>(options), {}};
          },
          {}};
}

template <auto parse>
bool is_usb(std::string_view kind) {
  return parse(kind).has_value();
}

// A real device takes no key but `capture`.
std::vector<KeyDescription> usb_keys() { return describe_keys<usb::DeviceSelector>({}, {}); }

template <auto parse>
Reading<Opening> read_usb(std::string_view kind, std::span<const Setting> settings) {
  usb::DeviceSelector selector = *parse(kind);
  if (auto problem = apply_settings(selector, {}, settings, kind)) {
    return {std::nullopt, std::move(*problem)};
  }
  return {[selector] { return usb::open_or_explain(selector); }, {}};
}

constexpr DriverKind kinds[] = {
    {"sim", "sim", is_sim, read_sim, sim::option_keys, true},
    {"Ezusb-N", "ezusb-", is_usb<usb::parse_ezusb_name>, read_usb<usb::parse_ezusb_name>, usb_keys,
     false},
    {"usb:VVVV:PPPP[:N]", "usb:", is_usb<usb::parse_vendor_product_name>,
     read_usb<usb::parse_vendor_product_name>, usb_keys, false},
    {"usb:BUS:ADDR", "usb:", is_usb<usb::parse_bus_address_name>,
     read_usb<usb::parse_bus_address_name>, usb_keys, false},
};

// "A, B or C".
template <class Forms>
std::string either(const Forms& forms) {
  std::string text;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (i > 0) text += i + 1 == forms.size() ? " or " : ", ";
    text += forms[i];
  }
  return text;
}

// Names the forms that a kind part which starts like them misses, or else all of them.
std::string unknown_kind(std::string_view kind) {
  std::vector<std::string_view> near;
  for (const DriverKind& known : kinds) {
    if (starts_with_ignoring_case(kind, known.prefix)) near.push_back(known.form);
  }
  if (!near.empty()) return '`' + std::string(kind) + "` is not of the form " + either(near);
  std::vector<std::string_view> all;
  for (const DriverKind& known : kinds) all.push_back(known.form);
  const std::string start = "a device name starts with " + either(all);
  return kind.empty() ? "no kind: " + start : "unknown kind `" + std::string(kind) + "`; " + start;
}

struct Request {
  const DriverKind* kind;
  Opening open;
  std::string_view capture_path;
};

// The first row whose form the kind part fits; null for none.
const DriverKind* kind_of(std::string_view kind_part) {
  const auto kind = std::ranges::find_if(
      kinds, [&](const DriverKind& known) { return known.is_kind(kind_part); });
  return kind == std::end(kinds) ? nullptr : &*kind;
}

Reading<Request> read_name(std::string_view name) {
  auto split = split_device_name(name);
  if (!split.value) return {std::nullopt, std::move(split.problem)};
  const std::string_view kind_part = split.value->kind;
  const DriverKind* kind = kind_of(kind_part);
  if (kind == nullptr) return {std::nullopt, unknown_kind(kind_part)};
  auto opening = kind->read(kind_part, split.value->settings);
  if (!opening.value) return {std::nullopt, std::move(opening.problem)};
  return {Request{kind, std::move(*opening.value), split.value->capture_path}, {}};
}

OpenedDriver open_driver(std::string_view name) {
  if (Driver* kept = take_kept_driver(name)) return {kept, nullptr};
  const auto request = read_name(name);
  if (!request.value) return {};
  auto opened = request.value->open();
  if (!opened.value) return {};
  std::unique_ptr<Driver> driver = std::move(*opened.value);
  Driver& device = *driver;
  if (!request.value->capture_path.empty()) {
    driver = CaptureDriver::create(std::string(request.value->capture_path), std::move(driver));
    if (!driver) return {};
  }
  if (request.value->kind->kept) return {keep_driver(name, std::move(driver), device), nullptr};
  Driver* owned = driver.get();
  return {owned, std::move(driver)};
}

}  // namespace

OpenedDriver open_device(std::string_view name) {
  OpenedDriver opened = open_driver(name);
  if (opened.driver != nullptr) opened.driver->opened();
  return opened;
}

void close_device(OpenedDriver& opened) {
  if (opened.driver != nullptr) opened.driver->closed();
  if (opened.driver != nullptr && !opened.owned) release_kept_driver(opened.driver);
  opened = {};
}

std::optional<std::string> explain_name(std::string_view name) {
  auto request = read_name(name);
  if (request.value) return std::nullopt;
  return std::move(request.problem);
}

std::optional<std::string> explain_open_failure(std::string_view name) {
  if (kept_device(name) != nullptr) return std::nullopt;  // an open takes it again
  auto request = read_name(name);
  if (!request.value) return std::move(request.problem);
  auto opened = request.value->open();
  if (!opened.value) return std::move(opened.problem);
  if (request.value->capture_path.empty()) return std::nullopt;
  return capture_path_problem(std::string(request.value->capture_path));
}

std::vector<KindKeys> kind_keys() {
  std::vector<KindKeys> described;
  for (const DriverKind& kind : kinds) described.push_back({kind.form, kind.keys()});
  return described;
}

std::optional<KindKeys> keys_of_name(std::string_view name) {
  const DriverKind* kind = kind_of(name.substr(0, name.find(',')));
  if (kind == nullptr) return std::nullopt;
  return KindKeys{kind->form, kind->keys()};
}

}  // namespace drivers
