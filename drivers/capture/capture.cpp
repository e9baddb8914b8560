#include "capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <concepts>
#include <cstring>
#include <vector>

#include "protocol_facts.h"

namespace drivers {
namespace {

inline constexpr std::uint32_t link_type_usb_linux_mmapped = 220;
inline constexpr std::size_t usbmon_header_size = 64;
inline constexpr std::int32_t status_in_progress = -115;
inline constexpr std::int32_t status_stall = -32;
inline constexpr std::uint8_t transfer_control = 2;
inline constexpr std::uint8_t transfer_bulk = 3;

// One little-endian word at `at`, whatever the host's byte order, so that every
// host writes the same file; returns what follows it.
template <std::unsigned_integral Word>
std::uint8_t* put(std::uint8_t* at, Word value) {
  ezusb::write_le(at, value);
  return at + sizeof value;
}

// All of `bytes`, or false when the file takes no more (a full disk, an I/O error).
bool write_all(int file, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(file, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A descriptor of 0, 1 or 2 would take the place of a standard stream that the
// process closed, and a later open of that stream would write into the capture.
int above_standard_streams(int file) {
#ifndef _WIN32
  if (file >= 0 && file <= STDERR_FILENO) {
    const int moved = ::fcntl(file, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(file);
    return moved;
  }
#endif
  return file;
}

#ifndef _WIN32
inline constexpr int open_without_waiting = O_NONBLOCK | O_NOCTTY;
inline constexpr int no_link_followed = O_NOFOLLOW;
#else
inline constexpr int open_without_waiting = 0;
inline constexpr int no_link_followed = 0;
#endif

// Writes that wait for the file system again, once the open is done.
bool blocking_again([[maybe_unused]] int file) {
#ifndef _WIN32
  const int flags = ::fcntl(file, F_GETFL);
  return flags >= 0 && ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK) == 0;
#else
  return true;
#endif
}

#ifdef _WIN32
// Without it the C runtime opens a text file, which turns each 0x0A into two bytes.
inline constexpr int binary_file = O_BINARY;
#else
inline constexpr int binary_file = 0;
#endif

// Only a regular file takes a capture, and only the one at `path` itself: a
// link there is not followed. The open must not wait, as it would on a FIFO
// without a reader or on some devices, while the caller holds the link's lock;
// once fstat says that a regular file was opened, its writes block again.
int open_file(const std::string& path, int flags) {
  const int file =
      ::open(path.c_str(),
             flags | O_CLOEXEC | open_without_waiting | no_link_followed | binary_file, 0644);
  if (file < 0) return -1;
  struct stat status {};
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || !blocking_again(file)) {
    ::close(file);
    errno = EEXIST;
    return -1;
  }
  return above_standard_streams(file);
}

// Leaves the file read-only, which tells whoever reads it that requests are
// missing (a mode change takes no space on a full disk).
void mark_cut_short([[maybe_unused]] int file) {
#ifndef _WIN32
  struct stat status {};
  if (::fstat(file, &status) != 0) return;
  [[maybe_unused]] const int read_only =
      ::fchmod(file, status.st_mode & 07777 & ~(S_IWUSR | S_IWGRP | S_IWOTH));
#endif
}

// What stands at `path` when it is not a regular file, as a user names it.
std::optional<std::string> not_a_file(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return std::nullopt;
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
#ifdef S_ISSOCK
  if (S_ISSOCK(status.st_mode)) return "a socket";
#endif
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "a device";
  if (S_ISDIR(status.st_mode)) return "a folder";
  return "not a regular file";
}

// The pcap header that every capture starts with.
std::array<std::uint8_t, 24> file_header() {
  std::array<std::uint8_t, 24> header{};
  std::uint8_t* at = put<std::uint32_t>(header.data(), 0xA1B2C3D4);
  at = put<std::uint16_t>(at, 2);
  at = put<std::uint16_t>(at, 4);
  at = put<std::uint32_t>(at, 0);        // time zone
  at = put<std::uint32_t>(at, 0);        // accuracy
  at = put<std::uint32_t>(at, 0x40000);  // snap length
  put(at, link_type_usb_linux_mmapped);
  return header;
}

// A new file with the pcap header, or -1 with errno set when it exists or
// cannot be made or written; then no file is left that claims to be a capture.
int create_capture_file(const std::string& path) {
  const int file = open_file(path, O_WRONLY | O_CREAT | O_EXCL);
  if (file < 0) return -1;
  if (write_all(file, file_header())) return file;
  const int error = errno;
  ::close(file);
  ::unlink(path.c_str());
  errno = error;
  return -1;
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
  out.reserve(total);  // g++ -O3 warns of the growth otherwise (stringop-overflow)
  out.insert(out.end(), {9, 2, static_cast<std::uint8_t>(total),
                         static_cast<std::uint8_t>(total >> 8), 1, 1, 0, 0x80, 50});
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

#ifdef _WIN32
inline constexpr char path_separators[] = "/\\";
#else
inline constexpr char path_separators[] = "/";
#endif

// The folder part of a path, as a message names it; empty for a bare file name.
std::string folder_of(const std::string& path) {
  const std::size_t last = path.find_last_of(path_separators);
  if (last == std::string::npos) return {};
  return path.substr(0, last == 0 ? 1 : last);
}

#ifndef _WIN32
// Whether a file with the capture's header could be made in `folder` now (0), or
// the error its making would meet: a file without a name (or, where the file
// system makes none, one of the process's own name, removed through the folder)
// takes the header, so that a full disk or a file-size limit shows.
int header_error(int folder) {
  int probe = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  std::string probe_name;
  if (probe < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    static std::atomic<std::uint32_t> probes = 0;  // ondactl asks without the link's lock
    probe_name = ".capture-probe-" + std::to_string(::getpid()) + "-" + std::to_string(++probes);
    probe = ::openat(folder, probe_name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                     0600);
  }
  if (probe < 0) return errno;
  const int error = write_all(probe, file_header()) ? 0 : errno;
  ::close(probe);
  if (!probe_name.empty()) ::unlinkat(folder, probe_name.c_str(), 0);
  return error;
}

// The error that making the capture file at `path` would meet, or 0, found
// without making, opening or removing anything at `path`: the folder is reached
// once, through a descriptor that opens nothing in it, so that a folder swapped
// for another meanwhile is not the one asked about half-way.
int creation_error(const std::string& path, const std::string& folder) {
  const int directory =
      ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return errno;
  const std::size_t name_start = path.find_last_of(path_separators);
  const std::string name = name_start == std::string::npos ? path : path.substr(name_start + 1);
  struct stat status {};
  int error = 0;
  if (::fstatat(directory, name.empty() ? "." : name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    error = EEXIST;
  } else if (errno != ENOENT) {
    error = errno;
  } else {
    error = header_error(directory);
  }
  ::close(directory);
  return error;
}
#else
// The error that making the capture file at `path` would meet, or 0: it is made
// as a capture makes it, and removed again.
int creation_error(const std::string& path, const std::string&) {
  const int file = create_capture_file(path);
  if (file < 0) return errno;
  ::close(file);
  ::unlink(path.c_str());
  return 0;
}
#endif

}  // namespace

std::optional<std::string> capture_path_problem(const std::string& path) {
  const std::string folder = folder_of(path);
  const int error = creation_error(path, folder);
  if (error == 0) return std::nullopt;
  switch (error) {
    case EEXIST:
      if (const auto what = not_a_file(path)) {
        return "capture file '" + path + "' is " + *what +
               "; a capture is written only to a new regular file";
      }
      return "capture file '" + path + "' exists already; a capture is written only to a new file";
    case ENOENT: {
      // A folder of a file system that makes no files (/proc, /sys) says so too.
      struct stat folder_status {};
      if (::stat(folder.empty() ? "." : folder.c_str(), &folder_status) == 0 &&
          S_ISDIR(folder_status.st_mode)) {
        return "capture file '" + path + "' cannot be made: its folder '" + folder +
               "' exists but takes no new files (a file system such as /proc or /sys)";
      }
      return "capture file '" + path + "': its folder '" + folder + "' does not exist";
    }
    case ENOTDIR:
      return "capture file '" + path + "': '" + folder + "' is not a folder";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
      return "capture file '" + path + "' cannot be written: " + std::strerror(error);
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
  const int file = create_capture_file(path);
  if (file < 0) return nullptr;
  auto driver = std::unique_ptr<CaptureDriver>(new CaptureDriver(path, std::move(inner)));
  driver->take(file);
  return driver;
}

CaptureDriver::CaptureDriver(std::string path, std::unique_ptr<Driver> inner)
    : path_(std::move(path)), inner_(std::move(inner)) {}

CaptureDriver::~CaptureDriver() { close_file(); }

void CaptureDriver::opened() {
  if (users_++ == 0 && file_ < 0 && !stopped_) reopen();
  inner_->opened();
}

void CaptureDriver::closed() {
  inner_->closed();
  if (users_ > 0 && --users_ == 0) close_file();
}

void CaptureDriver::take(int file) {
  struct stat status {};
  if (::fstat(file, &status) != 0) {
    ::close(file);
    stopped_ = true;
    return;
  }
  file_ = file;
  whole_size_ = status.st_size;
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

// The same file again, as it was left: one that took its name since is not
// ours to write (a new file may get the old one's inode number, not its size
// too), and one deleted since is made anew. What stands at the path is asked
// first, so that a link, a FIFO or a device put in the file's place is never
// opened: opening some devices does something.
void CaptureDriver::reopen() {
#ifndef _WIN32
  struct stat standing {};
  if (::lstat(path_.c_str(), &standing) == 0 &&
      (standing.st_dev != device_ || standing.st_ino != inode_ ||
       standing.st_size != whole_size_)) {
    stopped_ = true;
    return;
  }
#endif
  int file = open_file(path_, O_WRONLY | O_APPEND);
  if (file < 0 && errno == ENOENT) {
    file = create_capture_file(path_);
    if (file < 0) {
      stopped_ = true;
    } else {
      take(file);
    }
    return;
  }
  struct stat status {};
  if (file < 0 || ::fstat(file, &status) != 0 || status.st_dev != device_ ||
      status.st_ino != inode_ || status.st_size != whole_size_) {
    if (file >= 0) ::close(file);
    stopped_ = true;
    return;
  }
  file_ = file;
}

void CaptureDriver::close_file() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
}

CaptureDriver::Time CaptureDriver::now() {
  timeval time{};
  ::gettimeofday(&time, nullptr);
  return {time.tv_sec, static_cast<std::int32_t>(time.tv_usec)};
}

void CaptureDriver::add_record(const Transfer& transfer, char type, Time time, std::int32_t status,
                               std::uint32_t length, std::span<const std::uint8_t> data) {
  const bool with_setup = type == 'S' && transfer.setup != nullptr;
  const bool in = ezusb::is_in_endpoint(transfer.endpoint);
  char data_flag = 0;
  if (data.empty()) data_flag = type == 'S' ? (in ? '<' : 0) : (in ? 0 : '>');
  const std::size_t captured = usbmon_header_size + data.size();

  const std::size_t start = records_.size();
  records_.resize(start + 16 + captured);
  std::uint8_t* at = records_.data() + start;
  at = put(at, static_cast<std::uint32_t>(time.seconds));
  at = put(at, static_cast<std::uint32_t>(time.microseconds));
  at = put(at, static_cast<std::uint32_t>(captured));
  at = put(at, static_cast<std::uint32_t>(captured));
  at = put(at, transfer.id);
  *at++ = static_cast<std::uint8_t>(type);
  *at++ = transfer.type;
  *at++ = transfer.endpoint;
  *at++ = 1;                       // device number
  at = put<std::uint16_t>(at, 1);  // bus number
  *at++ = with_setup ? 0 : '-';
  *at++ = static_cast<std::uint8_t>(data_flag);
  at = put(at, static_cast<std::uint64_t>(time.seconds));
  at = put(at, static_cast<std::uint32_t>(time.microseconds));
  at = put(at, static_cast<std::uint32_t>(status));
  at = put(at, length);
  at = put(at, static_cast<std::uint32_t>(data.size()));
  if (with_setup) {
    at = std::copy(transfer.setup->begin(), transfer.setup->end(), at);
  } else {
    at = std::fill_n(at, 8, std::uint8_t{0});
  }
  at = std::fill_n(at, 16, std::uint8_t{0});  // interval, start frame, transfer flags, descriptors
  std::copy(data.begin(), data.end(), at);
}

void CaptureDriver::write_request(const Transfer& transfer, Time submitted,
                                  std::span<const std::uint8_t> sent, bool done,
                                  std::uint32_t count, std::span<const std::uint8_t> received) {
  if (file_ < 0) return;
  records_.clear();
  add_record(transfer, 'S', submitted, status_in_progress, transfer.length, sent);
  add_record(transfer, 'C', now(), done ? 0 : status_stall, count, received);
  if (write_all(file_, records_)) {
    whole_size_ += static_cast<off_t>(records_.size());
    return;
  }
  // A torn record would make the rest of the file unreadable, and the file
  // would take more once space comes back: cut it back and write no more.
  // The instrument goes on; a capture that cannot be written must not stop it.
  [[maybe_unused]] const int truncated = ::ftruncate(file_, whole_size_);
  mark_cut_short(file_);
  close_file();
  stopped_ = true;
}

std::uint32_t CaptureDriver::pipe_information(std::span<std::uint8_t> table) {
  const Time submitted = now();
  const std::uint32_t count = inner_->pipe_information(table);
  const auto descriptor = configuration_descriptor(table.first(count));
  const auto length = static_cast<std::uint16_t>(descriptor.size());
  const auto setup = setup_packet(0x80, 6, 0x0200, 0, length);
  const Transfer transfer{next_id_++, transfer_control, 0x80, length, &setup};
  write_request(
      transfer, submitted, {}, count > 0, count > 0 ? length : 0,
      count > 0 ? std::span<const std::uint8_t>(descriptor) : std::span<const std::uint8_t>{});
  return count;
}

std::uint32_t CaptureDriver::device_descriptor(std::span<std::uint8_t> descriptor) {
  const auto setup = setup_packet(0x80, 6, 0x0100, 0, ezusb::device_descriptor_size);
  const Transfer transfer{next_id_++, transfer_control, 0x80, ezusb::device_descriptor_size,
                          &setup};
  const Time submitted = now();
  const std::uint32_t count = inner_->device_descriptor(descriptor);
  write_request(transfer, submitted, {}, count == transfer.length, count, descriptor.first(count));
  return count;
}

std::optional<std::uint32_t> CaptureDriver::vendor_request(const ezusb::VendorRequest& request) {
  const auto setup =
      setup_packet(0x40, request.request, request.value, request.index, request.length);
  const Transfer transfer{next_id_++, transfer_control, 0x00, request.length, &setup};
  const Time submitted = now();
  const auto count = inner_->vendor_request(request);
  write_request(transfer, submitted, std::span(&request.data, request.length > 0 ? 1 : 0),
                count.has_value(), count.value_or(0), {});
  return count;
}

template <typename Move>
std::uint32_t CaptureDriver::bulk(std::uint32_t pipe, std::uint8_t direction, std::size_t length,
                                  std::span<const std::uint8_t> sent,
                                  std::span<const std::uint8_t> received, Move move) {
  const int endpoint = inner_->endpoint_of(pipe);
  const Transfer transfer{next_id_++, transfer_bulk,
                          static_cast<std::uint8_t>(endpoint < 0 ? direction : endpoint),
                          static_cast<std::uint32_t>(length), nullptr};
  const Time submitted = now();
  const std::uint32_t count = move();
  write_request(transfer, submitted, sent, count > 0, count,
                received.first(std::min<std::size_t>(count, received.size())));
  return count;
}

std::uint32_t CaptureDriver::bulk_read(std::uint32_t pipe, std::span<std::uint8_t> buffer) {
  return bulk(pipe, 0x80, buffer.size(), {}, buffer,
              [&] { return inner_->bulk_read(pipe, buffer); });
}

std::uint32_t CaptureDriver::bulk_write(std::uint32_t pipe, std::span<const std::uint8_t> data) {
  return bulk(pipe, 0x00, data.size(), data, {}, [&] { return inner_->bulk_write(pipe, data); });
}

std::optional<std::uint32_t> CaptureDriver::anchor_download(std::uint16_t offset,
                                                            std::span<const std::uint8_t> data) {
  const auto length = static_cast<std::uint16_t>(data.size());
  const auto setup = setup_packet(0x40, protocol::facts.firmware_load_request, offset, 0, length);
  const Transfer transfer{next_id_++, transfer_control, 0x00, length, &setup};
  const Time submitted = now();
  const auto count = inner_->anchor_download(offset, data);
  write_request(transfer, submitted, data, count.has_value(), count.value_or(0), {});
  return count;
}

}  // namespace drivers
