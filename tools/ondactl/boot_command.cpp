// boot: load firmware from an Intel HEX file, with a progress line while the
// load runs (its waits alone take a second).
#include <chrono>
#include <future>
#include <iomanip>
#include <iostream>

#include "command.h"
#include "device_name.h"
#include "errors.h"
#include "report.h"

namespace ondactl {
namespace {

using Clock = std::chrono::steady_clock;

class BootCommand final : public Command {
 public:
  CLI::App* add_to(CLI::App& tool) override {
    CLI::App* command =
        tool.add_subcommand("boot", "Load firmware from an Intel HEX file (SendBOOT)");
    command->add_option("FIRMWARE", firmware_, "the Intel HEX file")->required();
    command->footer(
        "SendBOOT opens the device itself, holds the CPU, writes the image and releases the "
        "CPU. It takes the device name and the file path at most 49 bytes each: a relative path "
        "helps.");
    return command;
  }

  bool needs_port() const override { return false; }

  void prepare(const Model&, const std::string& device) override {
    check_fits("device name", device, boot_string_limit, "SendBOOT");
    check_fits("firmware path", firmware_, boot_string_limit, "SendBOOT");
  }

  void run(Session& session) override {
    const Bstr name(session.device());
    const Bstr path(firmware_);
    const SendBootFunction send_boot = session.exports().SendBOOT;
    session.close_port();
    std::cerr << "loading " << firmware_ << " into " << session.device() << std::flush;
    const auto start = Clock::now();
    auto loading =
        std::async(std::launch::async, [&] { return send_boot(name.get(), path.get()); });
    while (loading.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      std::cerr << '.' << std::flush;
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    std::cerr << ' ' << std::fixed << std::setprecision(2) << took.count() << " s\n";
    report(loading.get(), session.device());
  }

 private:
  using SendBootFunction = decltype(Exports::SendBOOT);

  void report(std::int32_t result, const std::string& device) const {
    const std::string returned = " (SendBOOT returned " + std::to_string(result) + ")";
    switch (result) {
      case 0:
        print_field("boot", "loaded " + firmware_ + " into " + device + returned);
        return;
      case 1:
        throw Failure("device '" + device + "' did not open or could not be reached" + returned);
      case 2:
        throw Failure("firmware file '" + firmware_ + "' could not be opened; nothing was sent" +
                      returned);
      case 3:
        throw Failure("firmware file '" + firmware_ +
                      "' was refused as Intel HEX; nothing was sent" + returned);
      default:
        throw Failure("the load failed" + returned);
    }
  }

  std::string firmware_;
};

}  // namespace

std::unique_ptr<Command> make_boot_command() { return std::make_unique<BootCommand>(); }

}  // namespace ondactl
