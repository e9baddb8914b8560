/*
 * Drives the kernel's USB gadget tree by making folders, writing attribute files and linking the
 * function into the configuration. create builds the tree and mounts FunctionFS; set_ids then
 * fills in the device descriptor, and plug binds the gadget to a controller. FunctionFS must have
 * its descriptors before plug, or the kernel refuses the binding. Steps that can fail return the
 * problem as text, or nothing on success, and remove undoes whatever part of the tree exists.
 */
#include "configfs_gadget.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace gadget {
namespace {

inline constexpr char gadget_root[] = "/sys/kernel/config/usb_gadget/";

// Reads errno, so it belongs directly after the call that failed.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// configfs attributes take one write each.
std::optional<std::string> write_attribute(const std::string& path, const std::string& value) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return failure("cannot open " + path);
  const bool written = std::fputs((value + "\n").c_str(), file) >= 0;
  // stdio buffers the text, so the kernel may see the value, and refuse it, only when the file is
  // closed. The result of fclose therefore counts as much as that of fputs.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return failure("cannot write " + value + " to " + path);
  return std::nullopt;
}

std::optional<std::string> make_folder(const std::string& path) {
  // A folder that already exists is taken as made.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return failure("cannot make " + path);
  return std::nullopt;
}

std::string hex(unsigned value) {
  // Room for 0x, four digits and the terminator, which fits values up to 0xFFFF.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

}  // namespace

ConfigfsGadget::ConfigfsGadget(std::string name, std::string mount_point)
    : root_(gadget_root + name), function_("ffs." + name), mount_point_(std::move(mount_point)) {}

std::optional<std::string> ConfigfsGadget::create(Speed speed) {
  if (!std::filesystem::exists(gadget_root)) {
    return std::string("no ") + gadget_root + ": configfs not mounted or libcomposite not loaded";
  }
  // An earlier run's link would make the symlink below fail, as that step does not accept an
  // existing one.
  remove();
  // The gadget's folder comes first because the kernel creates configs and functions inside it.
  for (const std::string& folder :
       {root_, root_ + "/configs/c.1", root_ + "/functions/" + function_}) {
    if (auto problem = make_folder(folder)) return problem;
  }
  if (auto problem = write_attribute(root_ + "/max_speed",
                                     speed == Speed::full ? "full-speed" : "high-speed")) {
    return problem;
  }
  if (auto problem = write_attribute(root_ + "/configs/c.1/MaxPower", "100")) return problem;
  const std::string link = root_ + "/configs/c.1/" + function_;
  if (::symlink((root_ + "/functions/" + function_).c_str(), link.c_str()) != 0) {
    return failure("cannot put the function into the configuration");
  }
  if (::mkdir(mount_point_.c_str(), 0755) != 0 && errno != EEXIST) {
    return failure("cannot make " + mount_point_);
  }
  // Dropping the four characters of "ffs." leaves the instance name, which FunctionFS expects as
  // the mount source. The function folder has to exist by then.
  if (::mount(function_.substr(4).c_str(), mount_point_.c_str(), "functionfs", 0, nullptr) != 0) {
    return failure("cannot mount FunctionFS at " + mount_point_ + " (usb_f_fs loaded?)");
  }
  return std::nullopt;
}

std::optional<std::string> ConfigfsGadget::set_ids(const DeviceIds& ids) {
  const std::pair<const char*, std::string> attributes[] = {
      {"idVendor", hex(ids.vendor)},
      {"idProduct", hex(ids.product)},
      {"bcdDevice", hex(ids.bcd_device)},
      {"bcdUSB", hex(0x0200)},
      {"bDeviceClass", hex(ids.device_class)},
      {"bDeviceSubClass", hex(ids.device_class)},
      {"bDeviceProtocol", hex(ids.device_class)},
  };
  // Stops at the first attribute refused; those before it stay written.
  for (const auto& [attribute, value] : attributes) {
    if (auto problem = write_attribute(root_ + "/" + attribute, value)) return problem;
  }
  return std::nullopt;
}

std::optional<std::string> ConfigfsGadget::plug(const std::string& udc) {
  return write_attribute(root_ + "/UDC", udc);
}

std::optional<std::string> ConfigfsGadget::unplug() { return write_attribute(root_ + "/UDC", ""); }

// Folders go in the reverse order of their making; what is not there is skipped.
void ConfigfsGadget::remove() {
  if (!std::filesystem::exists(root_)) return;
  // Results are ignored from here on, so a tree that was only half made, or never plugged in, is
  // still taken down as far as it goes.
  unplug();
  ::umount(mount_point_.c_str());
  ::unlink((root_ + "/configs/c.1/" + function_).c_str());
  // The kernel keeps a configuration or function folder while the link between them exists, so
  // these come after the unlink.
  for (const std::string& folder :
       {root_ + "/configs/c.1", root_ + "/functions/" + function_, root_}) {
    ::rmdir(folder.c_str());
  }
}

std::optional<std::string> first_udc() {
  std::error_code error;
  // With the error code overload, a missing folder gives an empty range instead of an exception,
  // and the result is none.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/udc", error)) {
    return entry.path().filename().string();
  }
  return std::nullopt;
}

}  // namespace gadget
