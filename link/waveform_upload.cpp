/*
 * Prepares an upload: the bus speed is queried only while LNG_BUFFER is 0, and the marker's send
 * result is ignored.
 */
#include "waveform_upload.h"

#include "port.h"

namespace device_link {

bool packet_size_known(Handle handle) { return LNG_BUFFER != 0 || DefineUSBGen(handle) != 0; }

void send_upload_marker(Handle handle) {
  std::uint8_t packet[1] = {upload_marker_code};
  SendPIPEGen(handle, packet, sizeof packet, EpCommande);
  WaitTempo(upload_marker_wait_ms);
}

}  // namespace device_link
