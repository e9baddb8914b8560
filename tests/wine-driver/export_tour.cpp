/*
 * Calls the library's exports in a fixed order and writes each result as a line of text. One
 * `Tour` holds the function table, the string functions and the output stream; its helpers build
 * the strings, make the call and start the line, and the sequence below may append bytes, counts
 * or record fields to it. The order matters: the raw reads follow the queries they are meant to
 * collect, both handles are closed before the firmware loads, and the firmware file exists until
 * the last of these.
 */
#include "export_tour.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "firmware_steps.h"

namespace {

// Pipe numbers, passed as the last argument of the raw transfers.
constexpr std::int32_t data_pipe = 0;
constexpr std::int32_t command_pipe = 1;
constexpr std::int32_t reply_pipe = 2;
constexpr const char* nothing = "no-such-device";

// A length-prefixed block of the raw transfers.
struct Block {
  // The calls get the address of the whole block, so the count must stay first with the bytes
  // directly behind it. It is printed after a call because the call may change it.
  std::uint32_t count;
  std::array<std::uint8_t, 64> data;
};

// Keeps references to the exports, the strings and the stream, so all three must outlive it.
class Tour {
 public:
  Tour(const LibraryExports& exports, const TourStrings& strings, std::ostream& out)
      : x(exports), strings_(strings), out_(out) {}

  // Writes "name -> result" and starts the line; the caller may add to it.
  std::ostream& line(const char* name, std::int32_t result) { return start_line(name) << result; }
  // A handle shows only whether there is one.
  void opened(const char* name, std::int32_t handle) {
    start_line(name) << (handle != 0 ? "handle" : "0");
  }
  void bytes(const std::uint8_t* data, std::size_t count) {
    out_ << " [";
    for (std::size_t i = 0; i < count; ++i) {
      // Room for two hex digits and the terminator; a byte never needs more than "ff".
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", data[i]);
      out_ << hex;
    }
    out_ << "]";
  }
  // Appended after an upload, because the call can change the record, as when NbreData comes back
  // as 0.
  void record(const DATA_GENERATEUR& record) {
    out_ << " NbreData " << record.NbreData << " BaseDeTemps " << int{record.BaseDeTemps}
         << " Reload " << record.Reload;
  }

  // Calls `call` with Automation strings of `texts`, freed afterwards.
  template <typename Call>
  std::int32_t with_strings(bool wide, std::string_view first, std::string_view second, Call call) {
    // Both strings are made even if the call needs one, and both stay allocated until it has
    // returned.
    BSTR a = wide ? strings_.wide(first) : strings_.narrow(first);
    BSTR b = wide ? strings_.wide(second) : strings_.narrow(second);
    const std::int32_t result = call(a, b);
    strings_.free(a);
    strings_.free(b);
    return result;
  }
  // `wide` selects the export and the string kind together: `_SetPortOpen` gets 16-bit characters,
  // `SetPortOpen` one byte per character. The second string is empty and ignored.
  std::int32_t open(bool wide, const std::string& device) {
    return with_strings(wide, device, "", [&](BSTR name, BSTR) {
      return wide ? x._SetPortOpen(name) : x.SetPortOpen(name);
    });
  }
  std::int32_t boot(bool wide, const std::string& device, const std::string& path) {
    return with_strings(wide, device, path, [&](BSTR name, BSTR file) {
      return wide ? x._SendBOOT(name, file) : x.SendBOOT(name, file);
    });
  }
  void version(std::int32_t port) {
    // The call gets the address of `text` and may put another string there, so the length is
    // taken, and the string freed, from what the variable holds afterwards. An unchanged "old"
    // would show in the bytes.
    BSTR text = strings_.narrow("old");
    line("GetVersionSysteme", x.GetVersionSysteme(port, &text));
    bytes(reinterpret_cast<const std::uint8_t*>(text), strings_.byte_length(text));
    strings_.free(text);
    std::array<char, 80> buffer;
    buffer.fill('#');
    line("_GetVersion", x._GetVersion(port, buffer.data()));
    out_ << " " << buffer.data();
  }

  const LibraryExports& x;

 private:
  std::ostream& start_line(const char* name) {
    // The line break goes before each line but the first, which leaves the current line open for
    // additions. The last line is ended by `tour_exports`.
    if (lines_++ > 0) out_ << "\n";
    return out_ << name << " -> ";
  }

  const TourStrings& strings_;
  std::ostream& out_;
  int lines_ = 0;
};

// Entries of every kind that the two encodings treat apart: above 255,
// negative, and wider than 16 bits.
void fill(DATA_GENERATEUR& record, std::int32_t count, std::uint8_t time_base,
          std::int32_t reload) {
  record.NbreData = count;
  record.BaseDeTemps = time_base;
  record.Reload = reload;
  // Values range from -300 to 69699: entry 0 is -300, entry 1 is 7619, and entry 9 wraps, 71271 to
  // 1271, giving 971.
  for (std::int32_t i = 0; i < count; ++i) record.BufferOut[i] = (i * 7919) % 70000 - 300;
}

}  // namespace

void tour_exports(const LibraryExports& exports, const TourStrings& strings,
                  const std::string& device, const std::string& firmware_path, std::ostream& out) {
  // The temporary stream closes at the end of this statement, so the file is complete before
  // SendBOOT reads it.
  std::ofstream(firmware_path, std::ios::binary) << firmware_testing::mixed_firmware();
  Tour tour(exports, strings, out);
  const LibraryExports& x = tour.x;

  const std::int32_t port = tour.open(false, device);
  tour.opened("SetPortOpen", port);
  tour.line("DefineUSB", x.DefineUSB(port));
  tour.line("_DefineUSB", x._DefineUSB(port));
  tour.line("_IsBusy", x._IsBusy(port));
  tour.version(port);

  auto record = std::make_unique<DATA_GENERATEUR>();
  fill(*record, 600, 7, 70000);
  tour.line("LanceGenerateur", x.LanceGenerateur(port, 1, record.get()));
  tour.record(*record);
  // Filled again because the upload above may have changed the record, its count included.
  fill(*record, 70, 1, 300);
  tour.line("_LanceGenerateur", x._LanceGenerateur(port, 0, record.get()));
  tour.record(*record);
  tour.line("LanceRapide", x.LanceRapide(port, 1, record.get()));
  tour.line("_LanceRapide", x._LanceRapide(port, 0, record.get()));
  tour.line("StopGenerateur", x.StopGenerateur(port));
  tour.line("_StopGenerateur", x._StopGenerateur(port));

  std::array<std::uint8_t, 64> packet{0xA5, 1, 2, 3, 4};
  tour.line("SendPipe", x.SendPipe(port, packet.data(), 5, data_pipe));
  // Assigning the list also zeroes the other 63 bytes, and all 64 are sent.
  packet = {21};  // the status query, by hand
  tour.line("_SendPipe", x._SendPipe(port, packet.data(), 64, command_pipe));
  // The filling shows in the transcript which bytes the reply did not overwrite.
  packet.fill(0xEE);
  const std::int32_t status_count = x.GetPipe(port, packet.data(), 64, reply_pipe);
  tour.line("GetPipe", status_count);
  tour.bytes(packet.data(), packet.size());
  tour.line("_GetPipe", x._GetPipe(port, packet.data(), 3, data_pipe));
  Block block{4, {9, 8, 7, 6}};
  // The left side of `<<` is evaluated first, so `block.count` is read after the call has
  // returned.
  tour.line("SendUSBDataX", x.SendUSBDataX(port, &block, data_pipe)) << " count " << block.count;
  block = {64, {17}};  // the version query, by hand
  tour.line("_SendUSBDataX", x._SendUSBDataX(port, &block, command_pipe));
  // Only the data is refilled; the count goes into the read as the send left it.
  block.data.fill(0xEE);
  tour.line("GetUSBDataX", x.GetUSBDataX(port, &block, reply_pipe)) << " count " << block.count;
  tour.bytes(block.data.data(), block.data.size());
  block = {2, {1, 2}};
  tour.line("_GetUSBDataX", x._GetUSBDataX(port, &block, data_pipe)) << " count " << block.count;

  // Opened while `port` is still open, so the device has two handles at once.
  const std::int32_t second = tour.open(true, device);
  tour.opened("_SetPortOpen", second);
  tour.line("_IsBusy", x._IsBusy(second));
  tour.line("_SetPortClose", x._SetPortClose(second));
  tour.line("SetPortClose", x.SetPortClose(port));

  tour.line("SendBOOT", tour.boot(false, device, firmware_path));
  // A device that opens with a file that does not exist; the next two calls reverse this.
  tour.line("_SendBOOT", tour.boot(true, device, "missing-firmware.hex"));
  tour.line("SendBOOT", tour.boot(false, nothing, firmware_path));
  tour.line("_SendBOOT", tour.boot(true, nothing, firmware_path));
  tour.opened("SetPortOpen", tour.open(false, nothing));
  tour.opened("_SetPortOpen", tour.open(true, nothing));
  out << "\n";
  std::remove(firmware_path.c_str());
}
