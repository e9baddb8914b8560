// keys: each kind of device name with the keys it takes, what each takes and
// its default, from the driver layer's table of kinds.
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "driver_kinds.h"
#include "errors.h"
#include "json.h"
#include "report.h"

namespace ondactl {
namespace {

// Prints from a table built into the tool, so the run ignores its session. prepare chooses the
// kinds and run only lists them, which means prepare has to come first.
class KeysCommand final : public Command {
 public:
  CLI::App* add_to(CLI::App& tool) override {
    CLI::App* command = tool.add_subcommand(
        "keys", "List each kind of device name with the keys it takes, their values and defaults");
    command->add_option("name", name_,
                        "only the kind of this device name (sim, Ezusb-0, usb:04b4:8613, ...)");
    command->footer(
        "One line a key: the kind of name as it is written, the key, the values it takes, and "
        "what the device does without it. A name is KIND[,KEY=VALUE...]: --device "
        "sim,speed=full,busy=20");
    return command;
  }

  // With both answers false, a run of this command alone loads no library and skips the length
  // check on the device name.
  bool needs_port() const override { return false; }
  bool needs_library() const override { return false; }

  void prepare(const Model&, const std::string&) override {
    if (name_.empty()) {
      kinds_ = drivers::kind_keys();
      return;
    }
    // Looked up here rather than in run, so that an unknown name ends as bad usage before any
    // command has started.
    std::optional<drivers::KindKeys> kind = drivers::keys_of_name(name_);
    if (!kind) throw UsageError("'" + printable(name_) + "' is of no kind of device name");
    kinds_ = {std::move(*kind)};
  }

  // With --json, a record a key under the table's headings.
  void run(Session&) override {
    // The heading row has two uses: it is the table's first line, and its words are the member
    // names of each JSON record.
    std::vector<std::vector<std::string>> rows{{"kind", "key", "values", "default"}};
    std::vector<std::string> records;
    for (const drivers::KindKeys& kind : kinds_) {
      for (const drivers::KeyDescription& key : kind.keys) {
        rows.push_back({std::string(kind.form), std::string(key.name), std::string(key.takes),
                        key.default_value});
        JsonObject record;
        // Pairs each heading with the cell of the row just added, so a new column needs its
        // heading and its cell at the same position.
        for (std::size_t i = 0; i < rows.front().size(); ++i) {
          record.add(rows.front()[i], rows.back()[i]);
        }
        records.push_back(record.text());
      }
    }
    record_command("keys", json_array(records));
    // The records are built in either mode, but the table would spoil the single JSON object.
    if (!reporting_json()) print_columns(rows);
  }

 private:
  std::string name_;
  // Filled by prepare: one kind when a name was given, otherwise all of them.
  std::vector<drivers::KindKeys> kinds_;
};

}  // namespace

std::unique_ptr<Command> make_keys_command() { return std::make_unique<KeysCommand>(); }

}  // namespace ondactl
