// DIAGnostic:FIRMware:LOAD on each road a library offers: ondaro_boot for names
// and paths of any length, SendBOOT with its 49 bytes to each string. The
// library is a stand-in that keeps what the load was handed, so the limits show
// without a device or the load's waits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "instrument_session.h"
#include "scoped_tmpdir.h"
#include "temp_file.h"

namespace {

namespace fs = std::filesystem;

// What the stand-in load was handed, and what the file held then.
struct Load {
  std::string device;
  std::string path;
  std::string content;
  mode_t mode = 0;
};
std::optional<Load> last_load;

std::int32_t keep(std::string device, std::string path) {
  struct stat status {};
  stat(path.c_str(), &status);
  last_load = Load{std::move(device), path, read_file(path), status.st_mode & 07777};
  return 0;
}

std::int32_t VB_DECL send_boot(BSTR name, BSTR path) {
  // The strings as a Visual Basic caller makes them: one byte per character.
  return keep(reinterpret_cast<const char*>(name), reinterpret_cast<const char*>(path));
}

std::int32_t VC_DECL boot_named(const char* name, const char* path) { return keep(name, path); }

constexpr std::string_view firmware = "# a comment, left out\n\n:00000001FF\n";

class FirmwareRoadTest : public testing::Test {
 protected:
  // TMPDIR relative to the test's folder: short, whatever folder the suite runs under.
  void SetUp() override {
    fs::current_path(tmpdir_.folder());
    last_load.reset();
  }
  void TearDown() override { fs::current_path(old_folder_); }

  // The folder that TMPDIR names, made in the test's own.
  fs::path tmpdir(std::size_t length) {
    const fs::path made = std::string(length, 't');
    fs::create_directory(made);
    tmpdir_.set(made);
    return made;
  }

  const fs::path old_folder_ = fs::current_path();
  ScopedTmpdir tmpdir_;
};

TEST_F(FirmwareRoadTest, EachRoadLoadsWhatItsLimitsTakeAndRefusesTheRest) {
  const std::string block =
      "DIAG:FIRM:LOAD #2" + std::to_string(firmware.size()) + std::string(firmware) + ";:SYST:ERR?";
  const std::string long_device = "sim,capture=" + std::string(60, 'c') + ".pcap";
  struct Case {
    const char* what;
    bool has_ondaro_boot;
    std::string device;
    std::size_t tmpdir_length;
    std::string answer;  // what SYST:ERR? answers
  };
  const Case cases[] = {
      {"SendBOOT, short strings", false, "sim", 1, "0,\"No error\""},
      {"SendBOOT, a long path", false, "sim", 120,
       "-200,\"Execution error;the temporary folder's path is longer than the 49 bytes SendBOOT "
       "takes: set TMPDIR to a shorter one\""},
      {"SendBOOT, a long name", false, long_device, 1,
       "-200,\"Execution error;device name '" + long_device +
           "' is 77 bytes long; SendBOOT takes at most 49\""},
      {"ondaro_boot, both long", true, long_device, 120, "0,\"No error\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    last_load.reset();
    const fs::path temporary = tmpdir(c.tmpdir_length);
    ondactl::Exports exports{};
    exports.SendBOOT = c.has_ondaro_boot ? nullptr : send_boot;
    exports.ondaro_boot = c.has_ondaro_boot ? boot_named : nullptr;
    server::InstrumentSession session(exports, ondactl::model_named("full"), c.device, std::nullopt,
                                      std::nullopt);
    EXPECT_EQ(session.execute(1, block), c.answer + "\n");
    const bool loaded = c.answer == "0,\"No error\"";
    ASSERT_EQ(last_load.has_value(), loaded);
    if (loaded) {
      EXPECT_EQ(last_load->device, c.device);
      EXPECT_EQ(fs::path(last_load->path).parent_path().parent_path(), temporary);
      EXPECT_EQ(last_load->content, ":00000001FF\n");
      EXPECT_EQ(last_load->mode, S_IRUSR | S_IWUSR);
    }
    EXPECT_TRUE(fs::is_empty(temporary));  // the private copy is gone
  }
}

}  // namespace
