// send and receive: one raw bulk transfer on a pipe, in the direction that the
// instrument's pipe table gives the pipe, in the plain form (SendPipe, GetPipe)
// or the length-prefixed block form (SendUSBDataX, GetUSBDataX).
#include <cstring>
#include <iostream>
#include <optional>

#include "command.h"
#include "errors.h"
#include "hex_bytes.h"
#include "json.h"
#include "numbers.h"
#include "protocol_facts.h"
#include "report.h"

namespace ondactl {
namespace {

// Bytes as hexadecimal digits with nothing between them, for --json: "4f6e".
std::string hex_text(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) append_hex(text, byte);
  return text;
}

// A length-prefixed block: a 32-bit byte count, then the data.
class Block {
 public:
  // Three data bytes give a vector of seven: the count 3 in the first four, in the machine's own
  // byte order, then the data. An empty span gives the four count bytes alone.
  explicit Block(std::span<const std::uint8_t> data) : bytes_(4 + data.size()) {
    set_count(static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), bytes_.begin() + 4);
  }
  // Not const, because the exports may write through this pointer. It stays valid as long as the
  // block does, since nothing resizes bytes_ after construction.
  void* address() { return bytes_.data(); }
  // Read back from the buffer each time, so after a call it shows what the library left there.
  // memcpy is used because reading a byte vector through a 32-bit pointer would break the aliasing
  // rules.
  std::uint32_t count() const {
    std::uint32_t count = 0;
    std::memcpy(&count, bytes_.data(), sizeof count);
    return count;
  }
  // Sized by the data given to the constructor and not by the count, so a count that the library
  // changed cannot move the end of this span.
  std::span<const std::uint8_t> data() const { return std::span(bytes_).subspan(4); }

 private:
  void set_count(std::uint32_t count) { std::memcpy(bytes_.data(), &count, sizeof count); }

  std::vector<std::uint8_t> bytes_;
};

// Why nothing moved when the pipe is not in the table that the open read:
// "the instrument has no pipe 5: its pipe table holds pipes 0..2 (0 OUT, 1 OUT,
// 2 IN)". None for a pipe in it.
std::optional<std::string> missing_pipe(const Session& session, std::int32_t pipe) {
  // Without a link state there is no table to judge by, so the caller falls back on its own
  // message, as it does for a pipe that the table holds. The sign is tested before the cast to
  // unsigned.
  const auto state = session.link_state();
  if (!state || (pipe >= 0 && static_cast<std::uint32_t>(pipe) < state->pipe_count)) {
    return std::nullopt;
  }
  std::string text = "the instrument has no pipe " + std::to_string(pipe) + ": ";
  // Returns before the range is built: with no pipes there is no last one to name, and pipe_count
  // - 1 would go below 0.
  if (state->pipe_count == 0) return text + "its pipe table holds none";
  text += "its pipe table holds pipes 0.." + std::to_string(state->pipe_count - 1) + " (";
  for (std::uint32_t i = 0; i < state->pipe_count; ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(i) + (state->pipe_is_in[i] ? " IN" : " OUT");
  }
  return text + ")";
}

// Why `command`, which reads when `reads`, does not go on a pipe that the
// table that the port's open read gives the other direction: against it the library
// moves nothing. None for a pipe that goes its way or is not in the table.
std::optional<std::string> against_pipe_table(const Session& session, std::int32_t pipe, bool reads,
                                              const char* command) {
  const auto state = session.link_state();
  if (!state || pipe < 0 || static_cast<std::uint32_t>(pipe) >= state->pipe_count ||
      (state->pipe_is_in[pipe] != 0) == reads) {
    return std::nullopt;
  }
  return std::string("the instrument's pipe table gives pipe ") + std::to_string(pipe) + " as " +
         (reads ? "OUT" : "IN") + ": " + command + " takes a pipe the other way; nothing moved";
}

// The options both commands share.
struct TransferOptions {
  std::int32_t pipe = 0;
  bool block = false;

  void add_to(CLI::App& command) {
    // The range keeps the index from being negative, which lets missing_pipe and the prepare of
    // receive cast it to unsigned without changing its value.
    add_whole_number_option(command, "--pipe", pipe, 0, 255,
                            "the pipe index in the instrument's pipe table")
        ->type_name("N")
        ->required();
    command.add_flag("--block", block,
                     "use the length-prefixed block form (SendUSBDataX, GetUSBDataX)");
  }
};

constexpr const char* direction_note =
    "The pipe table gives each pipe its direction: send takes an OUT pipe, receive an IN one, and "
    "either refuses a pipe the table gives the other way. The simulated instrument has pipe 0 OUT "
    "(sample data), 1 OUT (commands), 2 IN (replies).";

class SendCommand final : public Command {
 public:
  CLI::App* add_to(CLI::App& tool) override {
    CLI::App* command = tool.add_subcommand(
        "send", "Hand bytes to one bulk transfer on a pipe (SendPipe, or SendUSBDataX)");
    options_.add_to(*command);
    command->add_option("HEXBYTES", hex_, "the bytes in hexadecimal: 11, 0f11, 0f:11, \"0f 11\"")
        ->required();
    command->footer(direction_note);
    return command;
  }

  void prepare(const Model&, const std::string&) override { bytes_ = parse_hex_bytes(hex_); }

  void run(Session& session) override {
    const Exports& exports = session.exports();
    const std::int32_t port = session.port();
    if (auto why = against_pipe_table(session, options_.pipe, false, "send")) throw Failure(*why);
    std::vector<std::uint8_t> after;
    std::int32_t result = 0;
    if (options_.block) {
      Block block(bytes_);
      result = exports.SendUSBDataX(port, block.address(), options_.pipe);
      after.assign(block.data().begin(), block.data().end());
    } else {
      after = bytes_;
      result = exports.SendPipe(port, after.data(), static_cast<std::uint32_t>(after.size()),
                                options_.pipe);
    }
    const std::string call = std::string(options_.block ? "SendUSBDataX" : "SendPipe") +
                             " returned " + std::to_string(result);
    // Only a read writes the buffer, so changed bytes are what came in.
    const bool read = after != bytes_;
    JsonObject record;
    record.add("pipe", options_.pipe)
        .add("length", bytes_.size())
        .add("returned", result)
        .add_json("read", read ? json_string(hex_text(after)) : "null");
    record_command("send", record.text());
    if (result == 0) {
      throw Failure(missing_pipe(session, options_.pipe)
                        .value_or("nothing moved on pipe " + std::to_string(options_.pipe)) +
                    " (" + call + ")");
    }
    print_field("send", count_of(bytes_.size(), "byte") + " on pipe " +
                            std::to_string(options_.pipe) + ": done (" + call + ")");
    if (read && !reporting_json()) {
      report_stream() << "read into the buffer:\n" << format_hex(after) << '\n';
    }
  }

 private:
  TransferOptions options_;
  std::string hex_;
  std::vector<std::uint8_t> bytes_;
};

class ReceiveCommand final : public Command {
 public:
  CLI::App* add_to(CLI::App& tool) override {
    CLI::App* command = tool.add_subcommand(
        "receive", "Take what one bulk transfer on a pipe brings (GetPipe, or GetUSBDataX)");
    options_.add_to(*command);
    add_whole_number_option(*command, "--length", length_, 1, 65536, "bytes asked for (default 64)")
        ->type_name("N");
    command->footer(std::string(direction_note) +
                    " receive refuses the instrument's OUT pipes, on which it would send LENGTH "
                    "zero bytes.");
    return command;
  }

  void prepare(const Model&, const std::string&) override {
    // Judged by protocol::facts and not by the instrument's own table, because prepare is given no
    // session. The check matters because the buffer that run hands over would go out as data on
    // such a pipe.
    const auto pipe = static_cast<std::uint32_t>(options_.pipe);
    if (pipe != protocol::facts.EpGenerateur && pipe != protocol::facts.EpCommande) return;
    throw UsageError("--pipe: pipe " + std::to_string(pipe) + " goes out (" +
                     (pipe == protocol::facts.EpGenerateur ? "sample data" : "commands") +
                     "): receive would send " + count_of(length_, "zero byte") +
                     " to the instrument; its replies come on pipe " +
                     std::to_string(protocol::facts.EpReponse));
  }

  void run(Session& session) override {
    const Exports& exports = session.exports();
    const std::int32_t port = session.port();
    if (auto why = against_pipe_table(session, options_.pipe, true, "receive")) {
      throw Failure(*why);
    }
    const std::vector<std::uint8_t> zeros(length_);
    std::vector<std::uint8_t> buffer;
    std::uint32_t count = 0;
    std::string call;
    if (options_.block) {
      Block block(zeros);
      const auto result = exports.GetUSBDataX(port, block.address(), options_.pipe);
      count = static_cast<std::uint32_t>(result);
      call = "GetUSBDataX returned " + std::to_string(count) + ", the block's count reads " +
             std::to_string(block.count());
      buffer.assign(block.data().begin(), block.data().end());
    } else {
      buffer = zeros;
      count = static_cast<std::uint32_t>(
          exports.GetPipe(port, buffer.data(), static_cast<std::uint32_t>(length_), options_.pipe));
      call = "GetPipe returned " + std::to_string(count);
    }
    buffer.resize(std::min<std::size_t>(count, buffer.size()));
    JsonObject record;
    record.add("pipe", options_.pipe)
        .add("length", length_)
        .add("moved", count)
        .add("data", hex_text(buffer));
    record_command("receive", record.text());
    if (count == 0) {
      throw Failure(missing_pipe(session, options_.pipe)
                        .value_or("nothing came back on pipe " + std::to_string(options_.pipe)) +
                    " (" + call + ")");
    }
    print_field("receive", std::to_string(count) + " of " + count_of(length_, "byte") +
                               " on pipe " + std::to_string(options_.pipe) + " (" + call + ")");
    if (!reporting_json()) report_stream() << format_hex(buffer) << '\n';
  }

 private:
  TransferOptions options_;
  std::size_t length_ = 64;
};

}  // namespace

// The command classes are local to this source, so these two factories are the way for other code
// to create them.
std::unique_ptr<Command> make_send_command() { return std::make_unique<SendCommand>(); }
std::unique_ptr<Command> make_receive_command() { return std::make_unique<ReceiveCommand>(); }

}  // namespace ondactl
