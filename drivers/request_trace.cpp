/*
 * Decodes what a driver request asked and writes it, with its outcome, as one line of text. The
 * level is read from the environment, and trace_request then assembles the line around the phrase
 * from what_was_asked. An input record is decoded only once its length is known to cover the
 * fields read.
 */
#include "request_trace.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ezusb.h"

namespace drivers {
namespace {

// Text that does not start with a number reads as 0 and so traces nothing, as does a negative
// number. Trailing text is ignored: "2x" counts as 2.
TraceLevel level_of(const char* setting) {
  if (setting == nullptr) return TraceLevel::none;
  const long level = std::strtol(setting, nullptr, 10);
  if (level <= 0) return TraceLevel::none;
  return level == 1 ? TraceLevel::requests : TraceLevel::bytes;
}

std::string hex(std::uint32_t value) {
  // The prefix, at most eight hex digits and the terminator take 11 bytes, so no 32-bit value is
  // cut short.
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

// The request and what its input record says: the pipe of a bulk transfer,
// the fields of a vendor request, the RAM offset of an anchor download.
std::string what_was_asked(const TracedRequest& request) {
  // Without this test a short record would be read past its end; the line says "(no pipe)"
  // instead.
  const bool has_pipe = request.input_length >= ezusb::pipe_record_size;
  switch (request.code) {
    case ezusb::request_pipe_information:
      return "pipe_information";
    case ezusb::request_device_descriptor:
      return "device_descriptor";
    case ezusb::request_bulk_read:
    case ezusb::request_bulk_write:
      return std::string(request.code == ezusb::request_bulk_read ? "bulk_read" : "bulk_write") +
             (has_pipe ? " pipe " + std::to_string(ezusb::read_le<std::uint32_t>(request.input))
                       : std::string(" (no pipe)"));
    case ezusb::request_vendor:
      if (request.input_length >= ezusb::vendor_request_size) {
        const ezusb::VendorRequest vendor = ezusb::decode_vendor_request(request.input);
        return "vendor " + hex(vendor.request) + " value " + hex(vendor.value) + " index " +
               hex(vendor.index) + (vendor.direction != 0 ? " in" : " out");
      }
      return "vendor (short record)";
    case ezusb::request_anchor_download:
      if (request.input_length >= ezusb::ram_offset_record_size) {
        return "anchor_download offset " + hex(ezusb::read_le<std::uint16_t>(request.input));
      }
      return "anchor_download (no offset)";
    default:
      return "request " + hex(request.code);
  }
}

}  // namespace

TraceLevel request_trace_level() {
  static const TraceLevel level = level_of(std::getenv("ONDARO_DEBUG"));
  return level;
}

void trace_request(const TracedRequest& request, TraceLevel level) {
  std::string line = "ondaro: handle " + std::to_string(request.entry) + " " +
                     what_was_asked(request) + " length " + std::to_string(request.length) + ": " +
                     std::to_string(request.count) + (request.count == 1 ? " byte, " : " bytes, ") +
                     (request.done ? "done, " : "failed, ") + std::to_string(request.microseconds) +
                     " us";
  // The loop reads `count` bytes of `output`, so the caller must pass a count that the buffer
  // really holds.
  if (level == TraceLevel::bytes && request.output != nullptr && request.count > 0) {
    line += ":";
    // Exactly a space, two digits and the terminator: bytes 0x01 and 0xff add " 01 ff".
    char byte[4];
    for (std::uint32_t i = 0; i < request.count; ++i) {
      std::snprintf(byte, sizeof byte, " %02x", request.output[i]);
      line += byte;
    }
  }
  line += "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace drivers
