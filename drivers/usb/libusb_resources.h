// libusb objects that free themselves.
#pragma once

#include <libusb.h>

#include <memory>

namespace usb {

// A unique_ptr skips its deleter when null, so an empty Context never reaches libusb_exit, which
// would take null for the default context.
struct ContextExit {
  void operator()(libusb_context* context) const { libusb_exit(context); }
};
using Context = std::unique_ptr<libusb_context, ContextExit>;

// Has to run before the exit of the context that the handle was opened in.
struct HandleClose {
  void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
using DeviceHandle = std::unique_ptr<libusb_device_handle, HandleClose>;

struct ConfigurationFree {
  void operator()(libusb_config_descriptor* configuration) const {
    libusb_free_config_descriptor(configuration);
  }
};
using ConfigurationDescriptor = std::unique_ptr<libusb_config_descriptor, ConfigurationFree>;

}  // namespace usb
