/*
 * Sets up a FunctionFS function through its ep0 file. interface_descriptors builds one binary
 * block holding the full-speed and high-speed sets, and FunctionFs::open writes it, then an empty
 * string table, then opens the endpoint files. That order is the kernel's: it takes descriptors
 * before strings and creates the endpoint files only after both. The open files stay in the object
 * until close, which the destructor and each new open call.
 */
#include "function_fs.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gadget {
namespace {

inline constexpr std::uint8_t vendor_specific_class = 0xFF;
inline constexpr std::uint16_t full_speed_packet = 64;
inline constexpr std::uint16_t high_speed_packet = 512;

// FunctionFS headers are little-endian, so the low byte goes first whatever the host's order: 16
// becomes 16, 0, 0, 0.
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Overwrites four bytes that must already be in the vector; it does not grow it.
void put_le32_at(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Interface 0 and its endpoints, with this packet size.
void put_speed_set(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> endpoints,
                   std::uint16_t packet_size) {
  const std::uint8_t interface[] = {USB_DT_INTERFACE_SIZE,
                                    USB_DT_INTERFACE,
                                    0,  // bInterfaceNumber
                                    0,  // bAlternateSetting
                                    static_cast<std::uint8_t>(endpoints.size()),
                                    vendor_specific_class,
                                    0,   // subclass
                                    0,   // protocol
                                    0};  // no string
  out.insert(out.end(), std::begin(interface), std::end(interface));
  for (const std::uint8_t address : endpoints) {
    // The packet size is split low byte first, as USB descriptors require: 512 is 0x0200 and gives
    // 0x00, 0x02.
    const std::uint8_t endpoint[] = {USB_DT_ENDPOINT_SIZE,
                                     USB_DT_ENDPOINT,
                                     address,
                                     USB_ENDPOINT_XFER_BULK,
                                     static_cast<std::uint8_t>(packet_size & 0xFF),
                                     static_cast<std::uint8_t>(packet_size >> 8),
                                     0};
    out.insert(out.end(), std::begin(endpoint), std::end(endpoint));
  }
}

// No strings, in no language.
std::vector<std::uint8_t> no_strings() {
  std::vector<std::uint8_t> out;
  put_le32(out, FUNCTIONFS_STRINGS_MAGIC);
  // The length of the whole block, these four 32-bit words included; the two zeros after it count
  // the strings and the languages.
  put_le32(out, 16);
  put_le32(out, 0);
  put_le32(out, 0);
  return out;
}

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

bool write_all(int file, std::span<const std::uint8_t> bytes) {
  // One write has to take the whole block, since FunctionFS compares its size with the length in
  // the header. A partial write counts as failure.
  return ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

std::vector<std::uint8_t> interface_descriptors(std::span<const std::uint8_t> endpoints) {
  std::vector<std::uint8_t> out;
  put_le32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  put_le32(out, 0);  // length, below
  // Each speed flag announces one descriptor count after this word, full speed before high speed,
  // and the sets follow in the same order.
  put_le32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP |
                    FUNCTIONFS_CONFIG0_SETUP);
  // The interface descriptor counts as one: two endpoints make 3 for each speed.
  const auto count = static_cast<std::uint32_t>(1 + endpoints.size());
  put_le32(out, count);  // full speed
  put_le32(out, count);  // high speed
  put_speed_set(out, endpoints, full_speed_packet);
  put_speed_set(out, endpoints, high_speed_packet);
  // The length is known only now and replaces the 0 at offset 4, behind the magic. With two
  // endpoints it is 20 header bytes plus two sets of 9 + 2 * 7, so 66.
  put_le32_at(out, 4, static_cast<std::uint32_t>(out.size()));
  return out;
}

std::optional<std::string> FunctionFs::open(std::span<const std::uint8_t> endpoints) {
  // Opening again starts from a reset function. After a failure further down, the files opened so
  // far stay open until the next close.
  close();
  ep0_ = ::open((mount_point_ + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0_ < 0) return failure("cannot open " + mount_point_ + "/ep0");
  if (!write_all(ep0_, interface_descriptors(endpoints))) {
    return failure("FunctionFS refused the descriptors");
  }
  if (!write_all(ep0_, no_strings())) return failure("FunctionFS refused the strings");
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    // Endpoint files count from 1 because ep0 is the control file, so endpoints[0] is ep1 and
    // endpoint(0) returns its file.
    const std::string path = mount_point_ + "/ep" + std::to_string(i + 1);
    // OUT endpoints are read asynchronously, and their reads submitted without waiting.
    const int blocking = (endpoints[i] & USB_DIR_IN) != 0 ? 0 : O_NONBLOCK;
    const int file = ::open(path.c_str(), O_RDWR | O_CLOEXEC | blocking);
    if (file < 0) return failure("cannot open " + path);
    endpoints_.push_back(file);
  }
  return std::nullopt;
}

// Leaves an empty list and -1, so a second call, such as the destructor's, closes nothing twice.
void FunctionFs::close() {
  for (const int file : endpoints_) ::close(file);
  endpoints_.clear();
  if (ep0_ >= 0) ::close(ep0_);
  ep0_ = -1;
}

}  // namespace gadget
