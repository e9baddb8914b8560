// list: the instruments on the USB bus and the names that open them, found by
// the search that the libraries' USB driver runs (ondaro_list_instruments).
#include <algorithm>
#include <string>
#include <vector>

#include "command.h"
#include "errors.h"
#include "json.h"
#include "report.h"

namespace ondactl {
namespace {

bool shows_pipes(const ondaro_instrument& device) { return device.firmware_running != 0; }

std::string pipes_of(const ondaro_instrument& device) {
  if (shows_pipes(device)) return "firmware running: " + count_of(device.bulk_pipes, "bulk pipe");
  return "waiting for firmware: " +
         (device.bulk_pipes == 0
              ? std::string("no bulk pipes")
              : "not the instrument's pipes (" + count_of(device.bulk_pipes, "bulk pipe") + ")");
}

// The names that open a device, one of each form that does.
std::vector<std::string> names_of(const ondaro_instrument& device) {
  std::vector<std::string> names;
  if (device.ezusb_name[0] != '\0') names.emplace_back(device.ezusb_name);
  names.emplace_back(device.vendor_product_name);
  names.emplace_back(device.bus_address_name);
  return names;
}

// Every instrument that the library's search finds, in bus/address order.
std::vector<ondaro_instrument> attached_instruments(const Exports& exports) {
  if (exports.ondaro_list_instruments == nullptr) {
    throw Failure(exports.file +
                  " does not export ondaro_list_instruments: it is older than "
                  "this ondactl");
  }
  std::vector<ondaro_instrument> devices;
  char problem[512] = {};
  // The bus may gain a device between the count and the listing: ask again.
  for (;;) {
    const std::int32_t count = exports.ondaro_list_instruments(
        devices.data(), static_cast<std::uint32_t>(devices.size()), problem, sizeof problem);
    if (count < 0) throw Failure(problem);
    if (static_cast<std::size_t>(count) <= devices.size()) {
      devices.resize(static_cast<std::size_t>(count));
      return devices;
    }
    devices.resize(static_cast<std::size_t>(count));
  }
}

// The fields of Python's ondaro.Instrument.
std::string json_of(const ondaro_instrument& device) {
  std::vector<std::string> names;
  for (const std::string& name : names_of(device)) names.push_back(json_string(name));
  JsonObject record;
  record.add_json("names", json_array(names))
      .add("bus", device.bus)
      .add("address", device.address)
      .add("ids", device.ids)
      .add("speed", device.speed)
      .add("bulk_pipes", device.bulk_pipes)
      .add("firmware_running", shows_pipes(device));
  return record.text();
}

// One line a device, in columns: Ezusb-N (or -), usb:VVVV:PPPP:N, usb:BUS:ADDR,
// then its ids, its speed and its pipes.
void print_table(const std::vector<ondaro_instrument>& devices) {
  if (devices.empty()) report_stream() << "no instrument on the USB bus\n";
  std::vector<std::vector<std::string>> rows;
  for (const ondaro_instrument& device : devices) {
    std::vector<std::string> row = names_of(device);
    if (!shows_pipes(device)) row.insert(row.begin(), "-");
    row.push_back(device.ids);
    row.push_back(std::string(device.speed) + " speed");
    row.push_back(pipes_of(device));
    rows.push_back(std::move(row));
  }
  print_columns(rows);
}

class ListCommand final : public Command {
 public:
  CLI::App* add_to(CLI::App& tool) override {
    CLI::App* command = tool.add_subcommand(
        "list", "List the instruments on the USB bus and the device names that open them");
    command->footer(
        "Lists every device that Ezusb-N opens (interface 0 vendor-specific with at least three "
        "bulk pipes: its firmware is running) and every FX2 waiting for its firmware "
        "(with the ids of an FX2 that nothing was loaded into), in bus/address order, one a line: "
        "the names that open it, its vendor and product "
        "ids, its bus speed and its bulk pipes. The search is the one that the libraries run "
        "when they open a device (ondaro_list_instruments); nothing is opened.");
    return command;
  }

  bool needs_port() const override { return false; }
  void prepare(const Model&, const std::string&) override {}

  void run(Session& session) override {
    const std::vector<ondaro_instrument> devices = attached_instruments(session.exports());
    std::vector<std::string> records;
    for (const ondaro_instrument& device : devices) records.push_back(json_of(device));
    record_command("list", json_array(records));
    if (!reporting_json()) print_table(devices);
  }
};

}  // namespace

std::unique_ptr<Command> make_list_command() { return std::make_unique<ListCommand>(); }

}  // namespace ondactl
