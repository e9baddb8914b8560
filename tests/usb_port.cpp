/*
 * Composes command and sample packets by hand and sends them through SendPipe, commands on
 * EpCommande and samples on EpGenerateur. Both uploads share the two helpers and differ in the
 * status queries, the closing marker and the start command. The firmware load bypasses SendPipe
 * and issues requests on the link handle derived from the slot. Transfer results are not passed
 * back, so a caller has to judge the outcome by other means.
 */
#include "usb_port.h"

#include <algorithm>

#include "driver_requests.h"
#include "transfers.h"
#include "waveform.h"

namespace usb_test {
namespace {

void send_command(std::int32_t handle, std::vector<std::uint8_t> packet) {
  SendPipe(handle, packet.data(), static_cast<std::uint32_t>(packet.size()),
           device_link::EpCommande);
}

void send_chunks(std::int32_t handle, std::span<const std::uint8_t> samples, std::size_t chunk_size,
                 bool with_status_query) {
  // `chunk_size` must be above 0, or the loop would not advance. 150 samples in chunks of 64 go
  // out as 64, 64 and 22; no samples send nothing.
  for (std::size_t done = 0; done < samples.size(); done += chunk_size) {
    auto chunk = samples.subspan(done, std::min(chunk_size, samples.size() - done));
    std::vector<std::uint8_t> bytes(chunk.begin(), chunk.end());
    SendPipe(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
             device_link::EpGenerateur);
    if (with_status_query) _IsBusy(handle);
  }
}

}  // namespace

Port::Port(const std::string& name) {
  BSTR text = ondaro_bstr_from_text(name.c_str());
  handle_ = SetPortOpen(text);
  ondaro_bstr_free(text);
}

Port::~Port() {
  // 0 means that the open gave no handle, so there is nothing to close.
  if (handle_ != 0) SetPortClose(handle_);
}

std::string version_of(std::int32_t handle) {
  // The zeros leave a terminator after a reply of up to 64 characters.
  char text[65] = {};
  if (_GetVersion(handle, text) == 0) return "";
  return text;
}

void upload_full_by_hand(std::int32_t handle, std::span<const std::uint8_t> samples,
                         std::size_t chunk_size) {
  send_command(handle, {device_link::upload_marker_code});
  send_chunks(handle, samples, chunk_size, true);
  send_command(handle, {device_link::upload_marker_code});
  std::uint8_t start[device_link::full_start_command_size];
  device_link::build_full_start_command(start, 1, 3, 1234);
  send_command(handle, {std::begin(start), std::end(start)});
}

void upload_compact_by_hand(std::int32_t handle, std::span<const std::uint8_t> samples,
                            std::size_t chunk_size, std::uint16_t reload) {
  send_command(handle, {device_link::upload_marker_code});
  send_chunks(handle, samples, chunk_size, false);
  // The reload value goes low byte first: 0x0102 is sent as 02 01.
  send_command(handle, {device_link::start_once_code, static_cast<std::uint8_t>(reload),
                        static_cast<std::uint8_t>(reload >> 8), 0, 0});
}

void download_firmware_by_hand(std::int32_t handle, const std::vector<Segment>& segments) {
  const auto cpu = [&](std::uint8_t held) {
    device_link::request_vendor(device_link::handle_from_slot(handle),
                                {0xA0, 0xE600, 0, 1, 0, held});
  };
  // Held before the first segment, so that the CPU does not run code that is half replaced.
  cpu(1);
  for (const Segment& segment : segments) {
    std::vector<std::uint8_t> bytes = segment.bytes;
    device_link::request_anchor_download(device_link::handle_from_slot(handle), segment.address,
                                         bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }
  cpu(0);
}

}  // namespace usb_test
