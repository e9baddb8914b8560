// The extensions after the 25 exports: a port and a firmware load by names of
// any length; why a device does not open, and the instruments on the bus, as
// the platform finds them out; the link state that the exports share.
#include <cstring>

#include "firmware_download.h"
#include "link_state.h"
#include "ondaro.h"
#include "port.h"

using namespace device_link;

namespace {

static_assert(port_name_buffer_size == 52, "the text below names the longest name");
static_assert(ONDARO_MAX_PIPES == ezusb::max_pipes);

// Copies `source` into the caller's `size` bytes, cut short to fit with its
// zero; returns the length of the whole of it.
std::int32_t put_text(const char* source, char* text, std::uint32_t size) {
  const std::size_t length = std::strlen(source);
  if (text != nullptr && size > 0) {
    const std::size_t copied = length < size ? length : size - 1;
    std::memcpy(text, source, copied);
    text[copied] = '\0';
  }
  return static_cast<std::int32_t>(length);
}

}  // namespace

extern "C" {

int32_t VC_DECL ondaro_open(const char* name) {
  return holding(ProcessLock::link, [&] { return name == nullptr ? 0 : open_port_named(name); });
}

// As SendBOOT: under the firmware lock only, with its Visual Basic results.
int32_t VC_DECL ondaro_boot(const char* name, const char* path) {
  return holding(ProcessLock::firmware, [&] {
    if (name == nullptr) return visual_basic_boot_results.device_not_reached;
    Handle handle = platform::invalid_handle;
    if (open_device_named(&handle, name) == 0) return visual_basic_boot_results.device_not_reached;
    const FirmwareLoad load =
        download_firmware(handle, path == nullptr ? nullptr : platform::open_utf8_file(path));
    platform::close_handle(handle);
    return boot_result(load, visual_basic_boot_results);
  });
}

int32_t VC_DECL ondaro_explain_open(const char* name, char* text, uint32_t size) {
  return holding(ProcessLock::link, [&] {
    if (name == nullptr) return put_text("no device name given", text, size);
    // What keeps the name from opening comes first: ondaro_open takes it at
    // any length, and its callers ask too.
    const char* cause = platform::explain_open_failure(name);
    if (cause != nullptr) return put_text(cause, text, size);
    if (std::strlen(name) >= port_name_buffer_size) {
      return put_text("the name is longer than the 51 bytes that SetPortOpen takes", text, size);
    }
    return put_text("", text, size);
  });
}

int32_t VC_DECL ondaro_list_instruments(ondaro_instrument* records, uint32_t capacity,
                                        char* problem, uint32_t problem_size) {
  return holding(ProcessLock::link, [&] {
    const char* why = nullptr;
    const std::int32_t count =
        platform::list_instruments(records, records == nullptr ? 0 : capacity, &why);
    if (count < 0) put_text(why, problem, problem_size);
    return count;
  });
}

int32_t VC_DECL ondaro_get_link_state(ondaro_link_state* state) {
  return holding(ProcessLock::link, [&] {
    if (state == nullptr) return 0;
    *state = {};
    state->packet_size = LNG_BUFFER;
    state->pipe_count = ezusb::pipe_count(usbII.data());
    if (state->pipe_count > ezusb::max_pipes) state->pipe_count = ezusb::max_pipes;
    for (std::uint32_t pipe = 0; pipe < state->pipe_count; ++pipe) {
      state->pipe_is_in[pipe] = ezusb::is_in_endpoint(ezusb::endpoint_address(usbII.data(), pipe));
    }
    return 1;
  });
}

}  // extern "C"
