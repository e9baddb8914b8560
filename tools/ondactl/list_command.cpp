// list: the instruments on the USB bus and the names that open them, found by
// the search that the libraries' USB driver runs.
#include <algorithm>
#include <string>
#include <vector>

#include "command.h"
#include "errors.h"
#include "report.h"
#include "usb_device.h"

namespace ondactl {
namespace {

std::string ids_of(const usb::AttachedDevice& device) {
  return usb::ids_text(device.vendor, device.product);
}

bool shows_pipes(const usb::AttachedDevice& device) { return device.ezusb_index.has_value(); }

std::string pipes_of(const usb::AttachedDevice& device) {
  if (shows_pipes(device)) return "firmware running: " + count_of(device.bulk_pipes, "bulk pipe");
  return "waiting for firmware: " +
         (device.bulk_pipes == 0
              ? std::string("no bulk pipes")
              : "not the instrument's pipes (" + count_of(device.bulk_pipes, "bulk pipe") + ")");
}

// JSON strings here hold only the names' and the ids' characters.
std::string quoted(const std::string& text) { return '"' + text + '"'; }

void print_json(const std::vector<usb::AttachedDevice>& devices) {
  std::ostream& out = report_stream();
  out << "[";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const usb::AttachedDevice& device = devices[i];
    std::string names;
    for (const std::string& name : usb::names_of(device)) {
      names += (names.empty() ? "" : ", ") + quoted(name);
    }
    out << (i == 0 ? "\n" : ",\n") << "  {\"names\": [" << names << "], \"bus\": " << device.bus
        << ", \"address\": " << device.address << ", \"ids\": " << quoted(ids_of(device))
        << ", \"speed\": " << quoted(std::string(device.speed))
        << ", \"bulk_pipes\": " << device.bulk_pipes
        << ", \"firmware_running\": " << (shows_pipes(device) ? "true" : "false") << "}";
  }
  out << (devices.empty() ? "]\n" : "\n]\n");
}

// One line a device, in columns: Ezusb-N (or -), usb:VVVV:PPPP:N, usb:BUS:ADDR,
// then its ids, its speed and its pipes.
void print_table(const std::vector<usb::AttachedDevice>& devices) {
  if (devices.empty()) report_stream() << "no instrument on the USB bus\n";
  std::vector<std::vector<std::string>> rows;
  for (const usb::AttachedDevice& device : devices) {
    std::vector<std::string> row = usb::names_of(device);
    if (!shows_pipes(device)) row.insert(row.begin(), "-");
    row.push_back(ids_of(device));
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
    command->add_flag("--json", json_, "print a JSON array, one object a device, for scripts");
    command->footer(
        "Lists every device that Ezusb-N opens (interface 0 vendor-specific with at least three "
        "bulk pipes: its firmware is running) and every FX2 waiting for its firmware (ids " +
        usb::ids_text(usb::fx2_without_firmware.vendor, usb::fx2_without_firmware.product) +
        "), in bus/address order, one a line: the names that open it, its vendor and product "
        "ids, its bus speed and its bulk pipes. The search is the one that the libraries run "
        "when they open a device; nothing is opened.");
    return command;
  }

  bool needs_port() const override { return false; }
  bool needs_library() const override { return false; }
  void prepare(const Model&, const std::string&) override {}

  void run(Session&) override {
    const auto attached = usb::attached_instruments();
    if (!attached.value) throw Failure(attached.problem);
    if (json_) {
      print_json(*attached.value);
    } else {
      print_table(*attached.value);
    }
  }

 private:
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> make_list_command() { return std::make_unique<ListCommand>(); }

}  // namespace ondactl
