/*
 * Answers driver requests from the firmware model, turning pipe numbers into endpoints and capping
 * bulk transfers on the way. Bulk and memory requests open their history entry before the firmware
 * acts, so that it holds the state they met, and fill in the result afterwards. The two descriptor
 * requests are recorded once answered, as they change nothing in the firmware. With history off,
 * `record` gives null and the answers stay the same.
 */
#include "instrument.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>

namespace sim {
namespace {

using protocol::facts;

// Atomic, so that one thread may set the default while another makes an instrument; each
// constructor reads it once.
std::atomic<bool> history_by_default{false};

std::size_t within_transfer(std::size_t length) {
  return std::min<std::size_t>(length, max_transfer_size);
}

}  // namespace

// Two-byte fields go low byte first, and the leading 18 is the length of the whole array.
std::array<std::uint8_t, ezusb::device_descriptor_size> device_descriptor_bytes() {
  return {18,   1,    0x00, 0x02,  // bLength, DEVICE, bcdUSB 2.00
          0xFF, 0xFF, 0xFF, 64,    // vendor-specific class, EP0 packet size
          0xB4, 0x04, 0x13, 0x86,  // idVendor 0x04B4, idProduct 0x8613
          0x00, 0x01, 0,    0,     // bcdDevice 1.00, no strings
          0,    1};                // no serial, one configuration
}

Instrument::Instrument(const Options& options)
    : firmware_(options), keep_history_(history_by_default.load()) {}

void Instrument::keep_history_by_default(bool keep) { history_by_default.store(keep); }

void Instrument::keep_history(bool keep) {
  keep_history_ = keep;
  // The swap with an empty vector gives the memory back, which `clear()` would not do.
  if (!keep) std::vector<Request>().swap(requests_);
}

// The pointer leads into `requests_`, where the next entry may move the storage: use it only
// within the request that made it.
Request* Instrument::record(RequestKind kind, std::uint32_t length) {
  if (!keep_history_) return nullptr;
  Request& request = requests_.emplace_back();
  request.kind = kind;
  request.length = length;
  request.cpu_held = firmware_.cpu_held();
  request.time = Firmware::Clock::now();
  return &request;
}

std::uint32_t Instrument::pipe_information(std::span<std::uint8_t> table) {
  // The speed is read anew for each request, so a change through `options()` shows in the next
  // pipe table.
  const std::uint16_t packet_size =
      static_cast<std::uint16_t>(options().speed == BusSpeed::full ? facts.full_speed_packet_size
                                                                   : facts.high_speed_packet_size);
  std::array<ezusb::PipeEntry, std::size(pipe_endpoints)> pipes{};
  for (std::size_t pipe = 0; pipe < pipes.size(); ++pipe) {
    pipes[pipe] = {packet_size, pipe_endpoints[pipe], 0, ezusb::pipe_type_bulk, max_transfer_size};
  }
  const std::uint32_t count =
      ezusb::write_interface_information(facts.interface_class, 0, 0, pipes, table);
  if (Request* request =
          record(RequestKind::pipe_information, static_cast<std::uint32_t>(table.size()))) {
    request->count = count;
    request->data.assign(table.begin(), table.begin() + count);
  }
  return count;
}

std::uint32_t Instrument::device_descriptor(std::span<std::uint8_t> descriptor) {
  const auto bytes = device_descriptor_bytes();
  // A short buffer gets the leading part: 8 bytes of room receive the first 8 and a count of 8.
  const auto count = static_cast<std::uint32_t>(std::min(bytes.size(), descriptor.size()));
  std::copy_n(bytes.begin(), count, descriptor.begin());
  if (Request* request =
          record(RequestKind::device_descriptor, static_cast<std::uint32_t>(descriptor.size()))) {
    request->count = count;
    request->data.assign(bytes.begin(), bytes.begin() + count);
  }
  return count;
}

// The only vendor request that the chip answers by itself; it stalls any other.
std::optional<std::uint32_t> Instrument::vendor_request(const ezusb::VendorRequest& vendor) {
  // Recorded ahead of the check, so a refused request appears in the history too, with a count of
  // 0.
  Request* request = record(RequestKind::vendor, vendor.length);
  if (request != nullptr) {
    request->address = vendor.value;
    request->data = {vendor.data};
  }
  // No value means refused, whereas an accepted request of length 0 returns a count of 0;
  // `answer_request` tells the two apart by this.
  if (vendor.request != facts.firmware_load_request || vendor.direction != 0) return std::nullopt;
  std::uint32_t count = 0;
  // The request carries a single data byte, so any length from 1 up writes just that one.
  if (vendor.length >= 1) {
    count = firmware_.write_memory(vendor.value, std::span(&vendor.data, 1));
  }
  if (request != nullptr) request->count = count;
  return count;
}

std::uint32_t Instrument::bulk_read(std::uint32_t pipe, std::span<std::uint8_t> buffer) {
  Request* request = record(RequestKind::bulk_read, static_cast<std::uint32_t>(buffer.size()));
  const int endpoint = reachable_endpoint(pipe);
  std::uint32_t count = 0;
  if (endpoint >= 0) {
    count = firmware_.send(static_cast<std::uint8_t>(endpoint),
                           buffer.first(within_transfer(buffer.size())));
  }
  if (request != nullptr) {
    request->pipe = pipe;
    // The field is unsigned and cannot hold -1, so an unreachable pipe is recorded as endpoint 0.
    request->endpoint = static_cast<std::uint8_t>(std::max(endpoint, 0));
    request->count = count;
    request->data.assign(buffer.begin(), buffer.begin() + count);
  }
  return count;
}

std::uint32_t Instrument::bulk_write(std::uint32_t pipe, std::span<const std::uint8_t> data) {
  Request* request = record(RequestKind::bulk_write, static_cast<std::uint32_t>(data.size()));
  if (request != nullptr) {
    request->pipe = pipe;
    // The history keeps all the data offered, even beyond the transfer limit or for an unreachable
    // pipe; `count` says how much was taken.
    request->data.assign(data.begin(), data.end());
  }
  const int endpoint = reachable_endpoint(pipe);
  if (endpoint < 0) return 0;
  const std::uint32_t count = firmware_.receive(static_cast<std::uint8_t>(endpoint),
                                                data.first(within_transfer(data.size())));
  if (request != nullptr) {
    request->endpoint = static_cast<std::uint8_t>(endpoint);
    request->count = count;
  }
  return count;
}

// Always returns a value, so even a download of 0 bytes counts as done.
std::optional<std::uint32_t> Instrument::anchor_download(std::uint16_t offset,
                                                         std::span<const std::uint8_t> data) {
  Request* request = record(RequestKind::anchor_download, static_cast<std::uint32_t>(data.size()));
  const std::uint32_t count = firmware_.write_memory(offset, data);
  if (request != nullptr) {
    request->address = offset;
    request->data.assign(data.begin(), data.end());
    request->count = count;
  }
  return count;
}

// Only the bulk requests ask this. With the link down they move 0 bytes, while descriptors and
// memory writes still work.
int Instrument::reachable_endpoint(std::uint32_t pipe) {
  return options().link_up ? endpoint_of(pipe) : -1;
}

// Leaves the link out of account; the three pipes are 0 to 2, so 3 already gives -1.
int Instrument::endpoint_of(std::uint32_t pipe) {
  if (pipe >= std::size(pipe_endpoints)) return -1;
  return pipe_endpoints[pipe];
}

}  // namespace sim
