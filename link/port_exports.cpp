// Exports of the port and the queries.
#include <cstring>

#include "link_state.h"
#include "ondaro.h"
#include "port.h"
#include "string_rules.h"

using namespace device_link;

namespace {

// The whole reply, read as 16-bit characters.
inline constexpr std::size_t version_characters = reply_packet_size / 2;

}  // namespace

extern "C" {

int32_t VB_DECL SetPortOpen(BSTR name) {
  return holding(ProcessLock::link, [&] {
    char narrow[port_name_buffer_size];
    if (!narrow_vb_string(name, narrow)) return 0;
    return open_port(narrow);
  });
}

int32_t VC_DECL _SetPortOpen(BSTR name) {
  return holding(ProcessLock::link, [&] {
    char narrow[port_name_buffer_size];
    if (!narrow_c_string(name, narrow)) return 0;
    return open_port(narrow);
  });
}

int32_t VB_DECL SetPortClose(int32_t hHandle) { return with_link_locked<SetPortCloseGen>(hHandle); }

int32_t VC_DECL _SetPortClose(int32_t hHandle) {
  return with_link_locked<SetPortCloseGen>(hHandle);
}

int32_t VB_DECL DefineUSB(int32_t hHandle) { return with_link_locked<DefineUSBGen>(hHandle); }

int32_t VC_DECL _DefineUSB(int32_t hHandle) { return with_link_locked<DefineUSBGen>(hHandle); }

int32_t VC_DECL _IsBusy(int32_t hHandle) { return with_link_locked<IsBusyGen>(hHandle); }

int32_t VB_DECL GetVersionSysteme(int32_t hHandle, BSTR* text) {
  return holding(ProcessLock::link, [&] {
    if (text == nullptr) return 0;
    std::uint8_t reply[reply_packet_size];
    if (query_version(handle_from_slot(hHandle), reply) == 0) return 0;
    // The reply's bytes as they came, up to its first zero 16-bit character or
    // all of it: copied, not read as words, so that no host's byte order turns them.
    std::size_t length = 0;
    while (length < version_characters && (reply[2 * length] | reply[2 * length + 1]) != 0) {
      ++length;
    }
    OLECHAR characters[version_characters + 1] = {};
    std::memcpy(characters, reply, 2 * length);
    platform::replace_string(text, characters);
    return 1;
  });
}

int32_t VC_DECL _GetVersion(int32_t hHandle, char* buffer) {
  return holding(ProcessLock::link, [&] {
    if (buffer == nullptr) return 0;
    std::uint8_t reply[reply_packet_size];
    const std::uint32_t count = query_version(handle_from_slot(hHandle), reply);
    if (count == 0) return 0;
    const std::size_t copied = count < sizeof reply ? count : sizeof reply;
    std::memcpy(buffer, reply, copied);
    buffer[copied] = '\0';
    return 1;
  });
}

}  // extern "C"
