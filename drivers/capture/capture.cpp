#include "capture.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace drivers {
namespace {

inline constexpr std::uint32_t link_type_usb_linux_mmapped = 220;
inline constexpr std::size_t usbmon_header_size = 64;
inline constexpr std::int32_t status_in_progress = -115;
inline constexpr std::int32_t status_stall = -32;
inline constexpr std::uint8_t transfer_control = 2;
inline constexpr std::uint8_t transfer_bulk = 3;

// Little-endian, `bytes` at most 8.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_zeros(std::vector<std::uint8_t>& out, std::size_t count) {
  out.resize(out.size() + count);
}

void write_all(int file, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;  // a capture that cannot be written must not stop the instrument
    done += static_cast<std::size_t>(n);
  }
}

std::array<std::uint8_t, 8> setup_packet(std::uint8_t request_type, std::uint8_t request,
                                         std::uint16_t value, std::uint16_t index,
                                         std::uint16_t length) {
  return {request_type,
          request,
          static_cast<std::uint8_t>(value),
          static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(index),
          static_cast<std::uint8_t>(index >> 8),
          static_cast<std::uint8_t>(length),
          static_cast<std::uint8_t>(length >> 8)};
}

// The configuration descriptor that the pipe table stands for: one configuration,
// interface 0, and an endpoint descriptor per pipe.
std::vector<std::uint8_t> configuration_descriptor(std::span<const std::uint8_t> table) {
  const std::uint32_t pipes =
      table.size() >= ezusb::pipe_entry_offset(0) ? ezusb::pipe_count(table.data()) : 0;
  std::uint32_t listed = 0;
  while (listed < pipes && listed < ezusb::max_pipes &&
         ezusb::pipe_entry_offset(listed + 1) <= table.size()) {
    ++listed;
  }
  const std::uint32_t total = 9 + 9 + 7 * listed;
  std::vector<std::uint8_t> out;
  out.reserve(total);
  out.insert(out.end(), {9, 2});
  put(out, total, 2);
  out.insert(out.end(), {1, 1, 0, 0x80, 50});
  const bool has_class = table.size() >= ezusb::pipe_entry_offset(0);
  out.insert(out.end(),
             {9, 4, 0, 0, static_cast<std::uint8_t>(listed), has_class ? table[4] : std::uint8_t{0},
              has_class ? table[5] : std::uint8_t{0}, has_class ? table[6] : std::uint8_t{0}, 0});
  for (std::uint32_t pipe = 0; pipe < listed; ++pipe) {
    const std::uint8_t* entry = table.data() + ezusb::pipe_entry_offset(pipe);
    out.insert(out.end(), {7, 5, entry[2], 2, entry[0], entry[1], 0});
  }
  return out;
}

// The capture file, made new; -1 with errno set when it cannot be.
int create_new_file(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

}  // namespace

std::optional<std::string> capture_path_problem(const std::string& path) {
  const int file = create_new_file(path);
  if (file >= 0) {
    ::close(file);
    ::unlink(path.c_str());
    return std::nullopt;
  }
  const int error = errno;
  const std::string folder = std::filesystem::path(path).parent_path().string();
  switch (error) {
    case EEXIST:
      return "capture file '" + path + "' exists already; a capture is written only to a new file";
    case ENOENT:
      return "capture file '" + path + "': its folder '" + folder + "' does not exist";
    case ENOTDIR:
      return "capture file '" + path + "': '" + folder + "' is not a folder";
    case EACCES:
      return "capture file '" + path + "' cannot be made: no permission to write in " +
             (folder.empty() ? std::string("the current folder") : "'" + folder + "'");
    default:
      return "capture file '" + path + "' cannot be made: " + std::strerror(error);
  }
}

struct CaptureDriver::Transfer {
  std::uint64_t id;
  std::uint8_t type;
  std::uint8_t endpoint;
  std::uint32_t length;
  const std::array<std::uint8_t, 8>* setup;  // control transfers only
};

std::unique_ptr<CaptureDriver> CaptureDriver::create(const std::string& path,
                                                     std::unique_ptr<Driver> inner) {
  const int file = create_new_file(path);
  if (file < 0) return nullptr;
  std::vector<std::uint8_t> header;
  put(header, 0xA1B2C3D4, 4);
  put(header, 2, 2);
  put(header, 4, 2);
  put(header, 0, 4);        // time zone
  put(header, 0, 4);        // accuracy
  put(header, 0x40000, 4);  // snap length
  put(header, link_type_usb_linux_mmapped, 4);
  write_all(file, header);
  return std::unique_ptr<CaptureDriver>(new CaptureDriver(file, std::move(inner)));
}

CaptureDriver::~CaptureDriver() { ::close(file_); }

void CaptureDriver::write_record(const Transfer& transfer, char type, std::int32_t status,
                                 std::uint32_t length, std::span<const std::uint8_t> data) {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  const bool with_setup = type == 'S' && transfer.setup != nullptr;
  std::vector<std::uint8_t> record;
  record.reserve(16 + usbmon_header_size + data.size());
  put(record, static_cast<std::uint64_t>(now.tv_sec), 4);
  put(record, static_cast<std::uint64_t>(now.tv_usec), 4);
  put(record, usbmon_header_size + data.size(), 4);
  put(record, usbmon_header_size + data.size(), 4);
  put(record, transfer.id, 8);
  record.push_back(static_cast<std::uint8_t>(type));
  record.push_back(transfer.type);
  record.push_back(transfer.endpoint);
  record.push_back(1);  // device number
  put(record, 1, 2);    // bus number
  record.push_back(with_setup ? 0 : '-');
  const bool in = ezusb::is_in_endpoint(transfer.endpoint);
  char data_flag = 0;
  if (data.empty()) data_flag = type == 'S' ? (in ? '<' : 0) : (in ? 0 : '>');
  record.push_back(static_cast<std::uint8_t>(data_flag));
  put(record, static_cast<std::uint64_t>(now.tv_sec), 8);
  put(record, static_cast<std::uint64_t>(now.tv_usec), 4);
  put(record, static_cast<std::uint32_t>(status), 4);
  put(record, length, 4);
  put(record, data.size(), 4);
  if (with_setup) {
    record.insert(record.end(), transfer.setup->begin(), transfer.setup->end());
  } else {
    put_zeros(record, 8);
  }
  put_zeros(record, 16);  // interval, start frame, transfer flags, descriptor count
  record.insert(record.end(), data.begin(), data.end());
  write_all(file_, record);
}

void CaptureDriver::write_submission(const Transfer& transfer, std::span<const std::uint8_t> data) {
  write_record(transfer, 'S', status_in_progress, transfer.length, data);
}

void CaptureDriver::write_completion(const Transfer& transfer, std::uint32_t count,
                                     std::span<const std::uint8_t> data) {
  const bool done = transfer.type == transfer_control ? count == transfer.length : count > 0;
  write_record(transfer, 'C', done ? 0 : status_stall, count, data);
}

std::uint32_t CaptureDriver::pipe_information(std::span<std::uint8_t> table) {
  const std::uint32_t count = inner_->pipe_information(table);
  const auto descriptor = configuration_descriptor(table.first(count));
  const auto length = static_cast<std::uint16_t>(descriptor.size());
  const auto setup = setup_packet(0x80, 6, 0x0200, 0, length);
  const Transfer transfer{next_id_++, transfer_control, 0x80, length, &setup};
  write_submission(transfer, {});
  write_completion(
      transfer, count > 0 ? length : 0,
      count > 0 ? std::span<const std::uint8_t>(descriptor) : std::span<const std::uint8_t>{});
  return count;
}

std::uint32_t CaptureDriver::device_descriptor(std::span<std::uint8_t> descriptor) {
  const auto setup = setup_packet(0x80, 6, 0x0100, 0, ezusb::device_descriptor_size);
  const Transfer transfer{next_id_++, transfer_control, 0x80, ezusb::device_descriptor_size,
                          &setup};
  write_submission(transfer, {});
  const std::uint32_t count = inner_->device_descriptor(descriptor);
  write_completion(transfer, count, descriptor.first(count));
  return count;
}

std::uint32_t CaptureDriver::vendor_request(const ezusb::VendorRequest& request) {
  const auto setup =
      setup_packet(0x40, request.request, request.value, request.index, request.length);
  const Transfer transfer{next_id_++, transfer_control, 0x00, request.length, &setup};
  write_submission(transfer, std::span(&request.data, request.length > 0 ? 1 : 0));
  const std::uint32_t count = inner_->vendor_request(request);
  write_completion(transfer, count, {});
  return count;
}

std::uint32_t CaptureDriver::bulk_read(std::uint32_t pipe, std::span<std::uint8_t> buffer) {
  const int endpoint = inner_->endpoint_of(pipe);
  const Transfer transfer{next_id_++, transfer_bulk,
                          static_cast<std::uint8_t>(endpoint < 0 ? 0x80 : endpoint),
                          static_cast<std::uint32_t>(buffer.size()), nullptr};
  write_submission(transfer, {});
  const std::uint32_t count = inner_->bulk_read(pipe, buffer);
  write_completion(transfer, count, buffer.first(count));
  return count;
}

std::uint32_t CaptureDriver::bulk_write(std::uint32_t pipe, std::span<const std::uint8_t> data) {
  const int endpoint = inner_->endpoint_of(pipe);
  const Transfer transfer{next_id_++, transfer_bulk,
                          static_cast<std::uint8_t>(endpoint < 0 ? 0x00 : endpoint),
                          static_cast<std::uint32_t>(data.size()), nullptr};
  write_submission(transfer, data);
  const std::uint32_t count = inner_->bulk_write(pipe, data);
  write_completion(transfer, count, {});
  return count;
}

std::uint32_t CaptureDriver::anchor_download(std::uint16_t offset,
                                             std::span<const std::uint8_t> data) {
  const auto length = static_cast<std::uint16_t>(data.size());
  const auto setup = setup_packet(0x40, 0xA0, offset, 0, length);
  const Transfer transfer{next_id_++, transfer_control, 0x00, length, &setup};
  write_submission(transfer, data);
  const std::uint32_t count = inner_->anchor_download(offset, data);
  write_completion(transfer, count, {});
  return count;
}

}  // namespace drivers
