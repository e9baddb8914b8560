#include "port.h"

#include <cstring>
#include <string>

#include "driver_requests.h"
#include "transfers.h"

namespace device_link {
namespace {

inline constexpr char device_path_prefix[] = "\\\\.\\";

// One buffer serves a query and its reply.
static_assert(reply_packet_size == query_packet_size);

// A port opened: its pipe table and descriptor read, its event made, its bus
// speed asked; the handle slot.
std::int32_t set_up_port(Handle handle) {
  GetPipeInfoGen(handle);
  GetDeviceDescriptorGen(handle);
  InitEventGen();
  DefineUSBGen(handle);
  return slot_from_handle(handle);
}

}  // namespace

std::int32_t OpenDeviceGen(Handle* handle_out, const char* name) {
  if (std::strlen(name) > max_device_name_length) return 0;
  return open_device_named(handle_out, name);
}

std::int32_t open_device_named(Handle* handle_out, const char* name) {
  const std::string path = device_path_prefix + std::string(name);
  *handle_out = platform::open_device(path.c_str());
  return *handle_out == platform::invalid_handle ? 0 : 1;
}

void GetPipeInfoGen(Handle handle) { request_pipe_information(handle); }

void GetDeviceDescriptorGen(Handle handle) { request_device_descriptor(handle); }

void InitEventGen() {
  if (hEventObject != 0) platform::reset_event(hEventObject);
  // Created only while there is none, so later opens reuse the event.
  if (hEventObject == 0) hEventObject = platform::create_event();
  ovUSB.event = hEventObject;
  ovUSB.offset = 0;
  ovUSB.offset_high = 0;
  platform::set_event(hEventObject);
}

std::int32_t DefineUSBGen(Handle handle) {
  std::uint8_t packet[query_packet_size] = {bus_speed_query_code};
  if (SendPIPEGen(handle, packet, query_packet_size, EpCommande) == 0) return 0;
  if (GetPIPEGen(handle, packet, reply_packet_size, EpReponse) == 0) return 0;
  // Any reply byte but full_speed_reply counts as high speed; a failed query has already returned
  // with LNG_BUFFER unchanged.
  LNG_BUFFER = packet[0] == full_speed_reply ? full_speed_packet_size : high_speed_packet_size;
  return LNG_BUFFER;
}

std::int32_t IsBusyGen(Handle handle) {
  std::uint8_t packet[query_packet_size] = {status_query_code};
  SendPIPEGen(handle, packet, query_packet_size, EpCommande);
  // Without this a failed read would leave the query code to be returned as the status.
  std::memset(packet, 0, sizeof packet);
  GetPIPEGen(handle, packet, reply_packet_size, EpReponse);
  return static_cast<std::int8_t>(packet[0]);
}

std::int32_t SetPortCloseGen(Handle handle) {
  platform::close_handle(handle);
  return 1;
}

std::int32_t open_port(const char* name) {
  Handle handle = platform::invalid_handle;
  if (OpenDeviceGen(&handle, name) == 0) return 0;
  return set_up_port(handle);
}

std::int32_t open_port_named(const char* name) {
  Handle handle = platform::invalid_handle;
  if (open_device_named(&handle, name) == 0) return 0;
  return set_up_port(handle);
}

std::uint32_t query_version(Handle handle, std::uint8_t (&reply)[reply_packet_size]) {
  std::memset(reply, 0, sizeof reply);
  reply[0] = version_query_code;
  if (SendPIPEGen(handle, reply, query_packet_size, EpCommande) == 0) return 0;
  std::memset(reply, 0, sizeof reply);
  return GetPIPEGen(handle, reply, reply_packet_size, EpReponse);
}

}  // namespace device_link
