// boot: check an Intel HEX file and load it as firmware, with a progress line
// while the load runs (its waits alone take a second).
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>

#include "background_call.h"
#include "command.h"
#include "device_name.h"
#include "errors.h"
#include "firmware_check.h"
#include "firmware_image.h"
#include "json.h"
#include "numbers.h"
#include "open_failure.h"
#include "private_file.h"
#include "protocol_facts.h"
#include "report.h"
#include "signals.h"
#include "terminal.h"

namespace ondactl {
namespace {

using Clock = std::chrono::steady_clock;

// What the firmware file holds, or standard input for "-", up to
// firmware_file_limit.
std::string read_firmware_file(const std::string& path) {
  std::error_code error;
  // Opening a directory for reading can succeed on POSIX systems and fail only at the first read,
  // so it is told apart beforehand. An error of this query counts as "not a directory" and leaves
  // the report to the open below.
  if (std::filesystem::is_directory(path, error)) {
    throw Failure("firmware file '" + path + "' is a directory; nothing was sent");
  }
  std::ifstream file;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) {
      throw Failure("cannot open firmware file '" + path + "': " + std::strerror(errno) +
                    "; nothing was sent");
    }
  }
  std::streambuf& in = path == "-" ? *std::cin.rdbuf() : *file.rdbuf();
  std::string content;
  std::array<char, 65536> chunk{};
  // Stops as soon as the limit is passed, so an endless input costs at most one chunk of 65536
  // bytes beyond it. Content of exactly the limit is accepted, after one more read finds the end.
  while (content.size() <= firmware_file_limit) {
    const std::streamsize n = in.sgetn(chunk.data(), chunk.size());
    if (n <= 0) break;
    content.append(chunk.data(), static_cast<std::size_t>(n));
  }
  if (content.size() > firmware_file_limit) {
    throw Failure("firmware file '" + path + "' is larger than " +
                  std::to_string(firmware_file_limit) +
                  " bytes, more than any firmware that the download can write; nothing was sent");
  }
  return content;
}

// Whether SendBOOT, which opens the file again, finds there what was read: not
// in a pipe (process substitution) or standard input, which are read once.
bool reads_again(const std::string& path) {
  // is_regular_file follows links, so a link to a file counts. A path such as /dev/fd/63 leads to
  // a pipe and gives false, as does a path that cannot be examined; the caller then makes a copy.
  std::error_code error;
  return path != "-" && std::filesystem::is_regular_file(path, error);
}

class BootCommand final : public Command {
 public:
  CLI::App* add_to(CLI::App& tool) override {
    CLI::App* command =
        tool.add_subcommand("boot", "Check an Intel HEX file and load it as firmware (SendBOOT)");
    command
        ->add_option("FIRMWARE", firmware_,
                     "the Intel HEX file, a raw image (.bix) or an EEPROM image (.iic)")
        ->required();
    command->add_flag("--binary", binary_, "read FIRMWARE as a raw image, whatever its name");
    address_option_ =
        add_whole_number_option(
            *command, "--address",
            [this](std::int64_t address) { address_ = static_cast<std::uint16_t>(address); }, 0,
            0xFFFF, "where a raw image (--binary, or a .bix file) is written from (default 0)")
            ->type_name("A");
    command->add_flag("--strict", strict_,
                      "refuse a file that the check finds anything wrong with, comment and blank "
                      "lines included; nothing is sent");
    command->footer(
        "Before anything is sent, the file is read strictly: record checksums, record types, "
        "addresses, lines that are not records. The check says what the download will write, "
        "and warns of what it skips or reads otherwise than written: segments that start at " +
        hex(protocol::facts.boot_ram_limit, 4) +
        " or above, extended addresses (the download places every record at its 16-bit "
        "address), lines after the end record, bad checksums (the download checks none). Comment "
        "(#) and blank lines, which the download refuses, are left out of a temporary copy that "
        "the library loads instead, as fxload reads the file; --strict refuses them. The load "
        "(ondaro_boot, which takes names and paths of any length) opens the device itself, "
        "holds the CPU, writes the image and releases the CPU; an interrupt waits for the "
        "release. With a library older than ondaro_boot, SendBOOT loads it: the device name "
        "then takes at most 49 bytes, and a longer firmware path is handed over relative to the "
        "current folder, or as a temporary copy.");
    return command;
  }

  // SendBOOT opens the device by its name, so no port has to be open beforehand; run() even closes
  // the session's.
  bool needs_port() const override { return false; }

  void prepare(const Model&, const std::string&) override {
    const ImageForm form = image_form(firmware_, binary_);
    if (address_option_->count() > 0 && form != ImageForm::raw) {
      throw UsageError("--address: '" + firmware_ +
                       "' is not read as a raw image; --binary reads it as one");
    }
    std::string content = read_firmware_file(firmware_);
    if (form != ImageForm::intel_hex) {
      // SendBOOT reads Intel HEX alone: the image goes to it as records.
      ImageRecords records = form == ImageForm::raw
                                 ? records_of_raw_image(content, address_, firmware_)
                                 : records_of_eeprom_image(content, firmware_);
      image_ = std::move(records.described);
      content = std::move(records.hex);
    } else {
      refuse_binary(content);
      // Comment and blank lines, which fxload skips and the download refuses, are
      // left out of a copy unless --strict asks for the file as written.
      WithoutComments stripped = without_comments(content);
      if (!strict_ && stripped.lines_left_out > 0) {
        left_out_ = stripped.lines_left_out;
        content = std::move(stripped.content);
      }
    }
    plan_ = check_firmware(content);
    if (strict_ && !plan_.problems.empty()) {
      for (const std::string& problem : plan_.problems) print_warning(where() + problem);
      throw Failure("firmware file '" + firmware_ + "' fails the strict check (" +
                    count_of(plan_.problems.size(), "problem") + "); nothing was sent");
    }
    checked_ = std::move(content);
  }

  void run(Session& session) override {
    // ondaro_boot is SendBOOT for names and paths of any length, with its
    // results: the messages name SendBOOT either way.
    const bool limited = session.exports().ondaro_boot == nullptr;
    if (limited) check_fits("device name", session.device(), boot_string_limit, "SendBOOT");
    load_path_ = left_out_ > 0 || !image_.empty() ? copy_path(checked_, limited)
                                                  : path_for_load(checked_, limited);
    if (left_out_ > 0) {
      print_field("copy", firmware_ + ": " + count_of(left_out_, "comment or blank line") +
                              " left out of the copy handed to SendBOOT (--strict refuses them)");
    }
    if (!image_.empty()) {
      print_field("image", firmware_ + ": " + image_ +
                               ", handed to SendBOOT as Intel HEX records in a temporary file");
    }
    print_field("firmware", firmware_ + ": " + plan_text());
    for (const std::string& problem : plan_.problems) print_warning(where() + problem);
    check_output_written();

    session.close_port();
    // Whether the device opened before the load: after a failed load, what
    // tells a device that never opened from one that went away during it.
    opened_before_ = !open_failure_cause(session.exports(), session.device()).has_value();
    // The progress line is for a person at a terminal; --json is for a program.
    const bool progress = standard_error_is_terminal() && !reporting_json();
    if (progress)
      std::cerr << "loading " << firmware_ << " into " << session.device() << std::flush;
    const auto start = Clock::now();
    // The worker thread takes the interrupt mask of this one, which holds them.
    BackgroundCall loading(
        [&] { return boot_device(session.exports(), session.device(), load_path_); });
    bool interrupt_shown = false;
    while (!loading.ended_within(std::chrono::milliseconds(100))) {
      if (!interrupt_shown && interrupt_waiting()) {
        if (progress) {
          std::cerr << " (interrupted: the CPU release comes first)";
        } else {
          print_warning("interrupted: the CPU release comes first");
        }
        interrupt_shown = true;
      }
      if (progress) std::cerr << '.' << std::flush;
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    if (progress) {
      std::cerr << ' ' << std::fixed << std::setprecision(2) << took.count() << " s\n";
    }
    report(session, loading.result(), session.device());
  }

 private:
  std::string where() const { return firmware_ + ": "; }

  // A file that no text file is: sigrok's .fw files are raw images, which
  // --binary reads.
  void refuse_binary(std::string_view content) const {
    const auto at = first_binary_byte(content);
    if (!at) return;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(content[*at]));
    const bool raw_by_name = firmware_.size() > 3 && firmware_.ends_with(".fw");
    throw Failure("firmware file '" + firmware_ + "' is not an Intel HEX file: byte " +
                  std::to_string(*at) + " is " + byte + ", which no text file holds " +
                  (raw_by_name ? "(a raw image, as sigrok's .fw files are: boot --binary " +
                                     firmware_ + " loads it from address 0)"
                               : "(a binary image? boot --binary loads a raw one, and a .iic "
                                 "file is read as an EEPROM image)") +
                  "; nothing was sent");
  }

  // SendBOOT's 1: the device did not open, or a request of the load did not
  // reach it. A device that opens now was reached and failed a request; one
  // that opened before the load and does not open now went away during it.
  std::string load_failure(const Exports& exports, const std::string& device) const {
    const auto cause = open_failure_cause(exports, device);
    if (!cause) {
      return "a request of the load did not reach device '" + device +
             "': the writing stopped there, the CPU release was still tried";
    }
    if (!opened_before_) return "device '" + device + "' does not open: " + *cause;
    return "device '" + device +
           "' opened before the load: it went away or a request of the load failed after it "
           "opened (the writing stopped there); now it does not open: " +
           *cause;
  }

  std::string plan_text() const {
    // The order of the tests matters: when the check gave up early the counts cover only part of
    // the file, and after a refusal they are zero, so neither case prints them.
    if (!plan_.known) return "not fully checked (see the warnings)";
    if (plan_.refused) return "the download will refuse it and send nothing";
    return count_of(plan_.records, "record") + "; the download writes " +
           count_of(plan_.bytes_written, "byte") + " in " +
           count_of(plan_.segments_written, "segment") +
           (plan_.problems.empty() ? "" : ", with " + count_of(plan_.problems.size(), "warning"));
  }

  // The path that the load takes: the one given; for SendBOOT's buffer
  // (`limited`), it or one relative to the current folder; else a temporary copy
  // of what was checked.
  std::string path_for_load(const std::string& content, bool limited) {
    if (reads_again(firmware_)) {
      if (!limited || firmware_.size() <= boot_string_limit) return firmware_;
      std::error_code error;
      const std::string relative = std::filesystem::proximate(firmware_, error).string();
      if (!error && relative.size() <= boot_string_limit) return relative;
    }
    return copy_path(content, limited);
  }

  // A copy in a folder of its own, removed with the command.
  std::string copy_path(const std::string& content, bool limited) {
    try {
      copy_.emplace("ondactl-", "firmware.hex", content);
    } catch (const PrivateFileError& error) {
      if (error.step() == PrivateFileError::Step::folder)
        throw Failure("cannot make a temporary folder for the firmware");
      throw Failure("cannot write a temporary copy of the firmware: " + std::string(error.what()));
    }
    if (limited) {
      check_fits("temporary firmware path", copy_->path(), boot_string_limit, "SendBOOT");
    }
    return copy_->path();
  }

  void report(const Session& session, std::int32_t result, const std::string& device) const {
    std::vector<std::string> warnings;
    for (const std::string& problem : plan_.problems) warnings.push_back(json_string(problem));
    JsonObject record;
    record.add("device", device)
        .add("firmware", firmware_)
        .add("lines_left_out", left_out_)
        .add("loaded", result == 0)
        .add("returned", result)
        .add("records", plan_.records)
        .add("bytes_written", plan_.bytes_written)
        .add("segments_written", plan_.segments_written)
        .add_json("warnings", json_array(warnings));
    record_command("boot", record.text());
    const std::string returned = " (SendBOOT returned " + std::to_string(result) + ")";
    switch (result) {
      case 0:
        print_field("boot", "loaded " + firmware_ + " into " + device + returned);
        return;
      case 1:
        throw Failure(load_failure(session.exports(), device) + returned);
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
  bool strict_ = false;
  bool binary_ = false;
  std::uint16_t address_ = 0;
  CLI::Option* address_option_ = nullptr;
  std::string image_;  // what a firmware image that is not Intel HEX holds
  FirmwarePlan plan_;
  std::string checked_;  // the content checked, copied when a copy is loaded
  std::string load_path_;
  std::size_t left_out_ = 0;  // comment and blank lines that the copy leaves out
  bool opened_before_ = false;
  std::optional<PrivateFile> copy_;
};

}  // namespace

std::unique_ptr<Command> make_boot_command() { return std::make_unique<BootCommand>(); }

}  // namespace ondactl
