// Arbitrary bytes as a device name with its options, through both open exports:
// as 8-bit text (SetPortOpen) and as 16-bit text (_SetPortOpen). Each input runs
// in a folder of the program's own, and a name whose narrow text holds a '/' is
// not opened, so every capture file that an input names is made in that folder
// and removed after the input. libFuzzer's own files stay where its arguments
// say (a crash artifact: give -artifact_prefix as an absolute path). The checks
// catch results outside what each export documents, and a handle that still
// reaches something after its close.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kept_drivers.h"
#include "ondaro.h"
#include "port.h"
#include "registry.h"
#include "string_rules.h"

namespace {

std::filesystem::path& work_folder() {
  static std::filesystem::path folder;
  return folder;
}

// The folder libFuzzer started in, and the program's own, as open descriptors.
int origin = -1;
int work = -1;

// The input's files go to the work folder; libFuzzer's, between inputs, to its own.
class InWorkFolder {
 public:
  InWorkFolder() {
    if (fchdir(work) != 0) std::abort();
  }
  ~InWorkFolder() {
    if (fchdir(origin) != 0) std::abort();
  }
  InWorkFolder(const InWorkFolder&) = delete;
  InWorkFolder& operator=(const InWorkFolder&) = delete;
};

void remove_work_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(work_folder(), ignored);
}

// Opens `name` by one flavour and drives the handle it gives, if any.
void open_and_close(BSTR name, bool (*narrow)(BSTR, std::span<char>), std::int32_t (*open)(BSTR)) {
  std::array<char, device_link::port_name_buffer_size> text{};
  if (narrow(name, text) && std::strchr(text.data(), '/') != nullptr) return;

  const std::int32_t handle = open(name);
  if (handle == 0) return;
  // Only simulated instruments open here; each is found by its name.
  if (sim::find_instrument(text.data()) == nullptr) {
    __builtin_trap();
  }
  const std::int32_t packet_size = DefineUSB(handle);
  if (packet_size != 0 && packet_size != 64 && packet_size != 512) __builtin_trap();
  _IsBusy(handle);
  if (SetPortClose(handle) != 1) __builtin_trap();
  if (DefineUSB(handle) != 0) __builtin_trap();  // the closed handle reaches nothing
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern =
      std::string(temporary != nullptr ? temporary : "/tmp") + "/ondaro-device-name-fuzz-XXXXXX";
  origin = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (origin < 0 || mkdtemp(pattern.data()) == nullptr ||
      (work = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
    std::perror("device_name_fuzz: no folder of its own");
    std::exit(1);
  }
  work_folder() = pattern;
  std::atexit(remove_work_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BSTR name = ondaro_bstr_from_bytes(data, static_cast<std::uint32_t>(size));
  if (name == nullptr) return 0;
  const InWorkFolder here;
  open_and_close(name, device_link::narrow_vb_string, SetPortOpen);
  open_and_close(name, device_link::narrow_c_string, _SetPortOpen);
  ondaro_bstr_free(name);

  // Every handle is closed: the instruments and their captures can go.
  drivers::end_kept_drivers();
  for (const auto& entry : std::filesystem::directory_iterator(work_folder())) {
    std::filesystem::remove(entry.path());
  }
  return 0;
}
