// info: what the instrument and the library tell about the connection.
#include <cstdint>
#include <string>

#include "command.h"
#include "errors.h"
#include "json.h"
#include "protocol_facts.h"
#include "report.h"

namespace ondactl {
namespace {

// Queries the instrument first and prints afterwards, so a query without an answer still leaves a
// full report in which that field reads unknown. The run then ends as a failure.
class InfoCommand final : public Command {
 public:
  CLI::App* add_to(CLI::App& tool) override {
    CLI::App* command = tool.add_subcommand(
        "info",
        "Open the port; show the packet size, firmware version and status byte (DefineUSB, "
        "_GetVersion, _IsBusy)");
    command->footer(
        "The library reads the device descriptor when it opens the port, but no export returns "
        "it; a capture (--capture FILE) shows it as a GET_DESCRIPTOR request.");
    return command;
  }

  // The command takes no options of its own, so there is nothing to check before the port opens.
  void prepare(const Model&, const std::string&) override {}

  void run(Session& session) override {
    const Exports& exports = session.exports();
    const Model& model = session.model();
    const std::int32_t port = session.port();
    const std::int32_t packet_size = exports.DefineUSB(port);
    // Zero-filled, so a version of up to 64 characters stays terminated.
    char version[65] = {};
    const std::int32_t version_done = exports._GetVersion(port, version);
    // Keeps the low eight bits of the 32-bit result, so what is printed lies between 0 and 255.
    const auto status = static_cast<std::uint8_t>(exports._IsBusy(port));

    print_field("device", session.device());
    print_field("model", std::string(model.name) + ", " + model.library + ": up to " +
                             std::to_string(model.max_samples) + " samples of " +
                             std::to_string(model.sample_bits) + " bits");
    // Zero stands for no answer; any size other than the full-speed one is reported as high speed.
    if (packet_size == 0) {
      print_field("packet size", "unknown: no answer to the bus-speed query");
    } else {
      print_field("packet size",
                  std::to_string(packet_size) + " bytes (" +
                      (packet_size == protocol::facts.full_speed_packet_size ? "full" : "high") +
                      "-speed USB)");
    }
    print_field("version", version_done == 0 ? "unknown: no answer to the version query" : version);
    print_field("status",
                std::to_string(status) + (status == 0 ? " (busy, or no answer)" : " (ready)"));
    print_field("descriptor",
                "read by the library at open; no export returns it (--capture shows it)");
    // The same values for --json, with null where the report says unknown. The version goes in
    // through add_json because add would quote null as a string.
    JsonObject record;
    record.add("device", session.device())
        .add("model", model.name)
        .add("library", model.library)
        .add("packet_size",
             packet_size == 0 ? std::nullopt : std::optional<std::int64_t>(packet_size))
        .add_json("version", version_done == 0 ? "null" : json_string(version))
        .add("status", status);
    // Recorded before the throw, so a failed run still keeps what was learned. A status of 0 does
    // not count as a failure, since a busy instrument gives it too.
    record_command("info", record.text());
    if (packet_size == 0 || version_done == 0) {
      throw Failure("the instrument did not answer every query");
    }
  }
};

}  // namespace

std::unique_ptr<Command> make_info_command() { return std::make_unique<InfoCommand>(); }

}  // namespace ondactl
