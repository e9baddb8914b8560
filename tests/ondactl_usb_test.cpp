// ondactl against instruments on the mocked bus: the list of what is attached,
// and why a real device does not open. The tool runs as a separate process with
// umockdev's preload library, which hands its device requests to this one.
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "mock_usb_bus.h"
#include "ondaro.h"
#include "temp_file.h"
#include "usb_port.h"

// POSIX leaves it to the program to declare this variable. run_on_the_bus walks it up to its
// closing null to hand the test's own variables on to the child.
extern char** environ;

namespace {

using mock_usb::DeviceDescription;

// What one child process left behind. A status of -1 means that it was not started at all, which
// no exit code (0 to 255) and no signal (128 and up) can be mistaken for.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The program that `words` name, its devices those of the mocked bus, with
// `settings` added to the environment.
ToolRun run_on_the_bus(std::vector<std::string> words, std::vector<std::string> settings = {}) {
  // The child writes into these two files instead of pipes, so it cannot stall on a full pipe
  // while this process sits in waitpid.
  const TempFile out(""), err("");
  // The pointers lead into the strings of `words`, so the vector must stay as it is until the
  // spawn. The null after the last one ends the list, as exec requires.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The bus's folder (UMOCKDEV_DIR) is in the environment already.
  std::vector<std::string> environment{"LD_PRELOAD=" ONDACTL_PRELOAD,
                                       "LD_LIBRARY_PATH=" ONDACTL_LIBRARY_PATH};
  // The settings stand before the inherited variables. A name that is in both ends up twice in the
  // child's environment, and glibc's getenv gives the first, so the setting wins.
  environment.insert(environment.end(), settings.begin(), settings.end());
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    // The loader's two variables were set above, so the inherited values are dropped: an
    // LD_PRELOAD already set for this process does not reach the child. Everything else passes
    // through, UMOCKDEV_DIR included.
    if (!text.starts_with("LD_PRELOAD=") && !text.starts_with("LD_LIBRARY_PATH=")) {
      environment.push_back(text);
    }
  }
  // Taken after the last push_back into `environment`: a vector that grows moves its strings, and
  // pointers to the text of short ones would then dangle.
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without O_CREAT the open needs a file that exists, which the TempFile objects provide, and the
  // mode of 0 has no effect. Both redirections happen in the child, so this process keeps its own
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, out.path().c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.path().c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t child = 0;
  ToolRun run;
  // The p in posix_spawnp means a search of PATH, so a bare word such as setpriv works as the
  // first word. The call returns an error number on failure; there is then no child to wait for
  // and the status stays -1.
  if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(child, &status, 0);
    // An exit code of 1 stays 1, while an end by signal 11 gives 139, as a shell reports it. A
    // crash therefore cannot pass for the tool's own failure code.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read after waitpid, when the child has written all it is going to.
  run.out = read_file(out.path());
  run.err = read_file(err.path());
  return run;
}

// ondactl with `arguments`. `prefix` goes before the tool on the command line
// (a program that runs it).
ToolRun ondactl(std::vector<std::string> arguments, std::vector<std::string> prefix = {}) {
  // The order is prefix, tool, arguments: {"setpriv", ..., "--"} with {"--help"} gives setpriv ...
  // -- ondactl --help. With no prefix the tool itself is the program spawned.
  std::vector<std::string> words = std::move(prefix);
  words.push_back(ONDACTL);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return run_on_the_bus(std::move(words));
}

// Python running `script` after `import ondaro` (the built package), with
// `arguments` in sys.argv. A sanitized build preloads its runtime into Python,
// whose allocations it would report.
ToolRun python_on_the_bus(const std::string& script, std::vector<std::string> arguments = {}) {
  std::vector<std::string> words{ONDARO_TEST_PYTHON, "-c",
                                 "import sys\n"
                                 "sys.path.insert(0, '" ONDARO_PYTHON_PACKAGE_DIR
                                 "')\n"
                                 "import ondaro\n" +
                                     script};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return run_on_the_bus(std::move(words), {"ASAN_OPTIONS=detect_leaks=0"});
}

// What is not set here keeps the description's defaults, which the list test shows as ids
// 04b4:8613, high speed and three bulk pipes.
DeviceDescription instrument(std::uint32_t bus, std::uint32_t address, const std::string& version) {
  DeviceDescription description;
  description.bus = bus;
  description.address = address;
  description.firmware.version = version;
  return description;
}

// Keeps the default ids, so it still counts among the 04b4:8613 devices, but without bulk pipes it
// gets no Ezusb number.
DeviceDescription waiting_for_firmware(std::uint32_t bus, std::uint32_t address) {
  DeviceDescription description = instrument(bus, address, "");
  description.bulk_endpoints.clear();
  description.firmware.speed = sim::BusSpeed::full;
  return description;
}

// A device on the bus that is no instrument.
DeviceDescription mass_storage(std::uint32_t bus, std::uint32_t address) {
  // Class 0x08 is USB mass storage. The vendor id and the bulk endpoints stay those of an
  // instrument, so neither of them alone may put a device on the list.
  DeviceDescription description = instrument(bus, address, "");
  description.interface_class = 0x08;
  description.product = 0x1004;
  return description;
}

// GoogleTest builds a new fixture for each test, so every test starts with a bus of its own and
// adds the devices it needs before it runs the tool.
class OndactlUsbTest : public ::testing::Test {
 protected:
  mock_usb::Bus bus;
};

// Plugged in out of order; one not an instrument, one waiting for its firmware,
// one instrument with ids of its own.
class ListTest : public OndactlUsbTest {
 protected:
  // Plugged in as 1:7, 1:3, 2:4, 1:2, 1:9, so a list in plug order would differ from one by bus
  // and address. The storage device has the lowest address and would come first if it were listed.
  void SetUp() override {
    bus.add(instrument(1, 7, "A"));
    bus.add(waiting_for_firmware(1, 3));
    DeviceDescription own_ids = instrument(2, 4, "B");
    own_ids.vendor = 0x1234;
    own_ids.product = 0xABCD;
    bus.add(own_ids);
    bus.add(mass_storage(1, 2));
    bus.add(instrument(1, 9, "D"));
  }
};

// The lines go by bus, then address. Ezusb numbers count devices with bulk pipes, the third number
// of usb:VVVV:PPPP:n counts devices with the same ids. So 1:3 has no Ezusb name but takes index 0
// of 04b4:8613, and 1:7 is both Ezusb-0 and index 1. Other ids start again at 0.
TEST_F(ListTest, EveryInstrumentWithTheNamesThatOpenIt) {
  const ToolRun run = ondactl({"list"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "-        usb:04b4:8613:0  usb:1:3  04b4:8613  full speed  waiting for firmware: no "
            "bulk pipes\n"
            "Ezusb-0  usb:04b4:8613:1  usb:1:7  04b4:8613  high speed  firmware running: 3 bulk "
            "pipes\n"
            "Ezusb-1  usb:04b4:8613:2  usb:1:9  04b4:8613  high speed  firmware running: 3 bulk "
            "pipes\n"
            "Ezusb-2  usb:1234:abcd:0  usb:2:4  1234:abcd  high speed  firmware running: 3 bulk "
            "pipes\n");
}

// The firmware version tells which device a name reached, since each running instrument has a
// letter of its own: Ezusb-1 must answer D, the version of 1:9, whatever the order of plugging in.
TEST_F(ListTest, EachNameListedOpensItsDevice) {
  const struct {
    const char* name;
    const char* version;  // "": the device without pipes, which answers no query
  } cases[] = {
      {"usb:04b4:8613:0", ""},  {"usb:1:3", ""},  {"Ezusb-0", "A"}, {"usb:04b4:8613:1", "A"},
      {"usb:1:7", "A"},         {"Ezusb-1", "D"}, {"usb:1:9", "D"}, {"Ezusb-2", "B"},
      {"usb:1234:abcd:0", "B"}, {"usb:2:4", "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = ondactl({"--device", c.name, "info"});
    // Exit code 1 alone would also fit a failed open. The device line on the output and the
    // complaint about the queries show that the open worked and what came after it failed.
    if (*c.version == '\0') {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.out.find("device:      " + std::string(c.name) + "\n"), std::string::npos)
          << "opened";
      EXPECT_NE(run.err.find("the instrument did not answer every query"), std::string::npos);
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find("version:     " + std::string(c.version) + "\n"), std::string::npos)
          << run.out;
    }
  }
}

// The same order and numbering as in the text form. A device without an Ezusb name has a shorter
// `names` array here, where the text has a dash.
TEST_F(ListTest, AsJson) {
  const ToolRun run = ondactl({"list", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      run.out,
      "{\n"
      "  \"list\": [{\"names\": [\"usb:04b4:8613:0\", \"usb:1:3\"], \"bus\": 1, \"address\": 3, "
      "\"ids\": \"04b4:8613\", \"speed\": \"full\", \"bulk_pipes\": 0, "
      "\"firmware_running\": false}, "
      "{\"names\": [\"Ezusb-0\", \"usb:04b4:8613:1\", \"usb:1:7\"], \"bus\": 1, "
      "\"address\": 7, \"ids\": \"04b4:8613\", \"speed\": \"high\", \"bulk_pipes\": 3, "
      "\"firmware_running\": true}, "
      "{\"names\": [\"Ezusb-1\", \"usb:04b4:8613:2\", \"usb:1:9\"], \"bus\": 1, "
      "\"address\": 9, \"ids\": \"04b4:8613\", \"speed\": \"high\", \"bulk_pipes\": 3, "
      "\"firmware_running\": true}, "
      "{\"names\": [\"Ezusb-2\", \"usb:1234:abcd:0\", \"usb:2:4\"], \"bus\": 2, "
      "\"address\": 4, \"ids\": \"1234:abcd\", \"speed\": \"high\", \"bulk_pipes\": 3, "
      "\"firmware_running\": true}]\n"
      "}\n");
}

// The result is the number of instruments found, 4, not the number of records filled, 2, so a
// caller can tell that its array was too small. The 0xA5 fill makes any write into the third
// record visible.
TEST_F(ListTest, TheExtensionWritesNoMoreRecordsThanAsked) {
  ondaro_instrument records[3];
  std::memset(records, 0xA5, sizeof records);
  char problem[8] = "kept";
  EXPECT_EQ(ondaro_list_instruments(records, 2, problem, sizeof problem), 4);
  EXPECT_STREQ(records[0].ezusb_name, "");
  EXPECT_STREQ(records[0].bus_address_name, "usb:1:3");
  EXPECT_EQ(records[0].firmware_running, 0);
  EXPECT_STREQ(records[1].ezusb_name, "Ezusb-0");
  EXPECT_STREQ(records[1].vendor_product_name, "usb:04b4:8613:1");
  EXPECT_STREQ(records[1].speed, "high");
  EXPECT_EQ(records[1].bulk_pipes, 3u);
  const auto* untouched = reinterpret_cast<const unsigned char*>(&records[2]);
  EXPECT_TRUE(std::all_of(untouched, untouched + sizeof records[2],
                          [](unsigned char byte) { return byte == 0xA5; }));
  // A call that succeeds leaves the caller's message buffer as it was.
  EXPECT_STREQ(problem, "kept");
  // With no array the call just counts, even though the capacity given is 5.
  EXPECT_EQ(ondaro_list_instruments(nullptr, 5, nullptr, 0), 4);
}

// Python's list, written as ondactl writes its record: the same fields, the same values.
TEST_F(ListTest, PythonListsTheSameRecords) {
  const ToolRun python = python_on_the_bus(
      "import dataclasses, json\n"
      "records = [dataclasses.asdict(i) for i in ondaro.list_instruments()]\n"
      "print('{\\n  \"list\": ' + json.dumps(records) + '\\n}')\n");
  EXPECT_EQ(python.status, 0) << python.err;
  const ToolRun tool = ondactl({"--json", "list"});
  EXPECT_EQ(tool.status, 0) << tool.err;
  EXPECT_NE(tool.out.find("Ezusb-2"), std::string::npos) << tool.out;
  EXPECT_EQ(python.out, tool.out);
}

// The bus is not empty, it just has no instrument. That is a result and not a failure: the exit
// code is 0 and the JSON keeps its key with an empty array.
TEST_F(OndactlUsbTest, ListOfNone) {
  bus.add(mass_storage(1, 2));
  const ToolRun text = ondactl({"list"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "no instrument on the USB bus\n");
  const ToolRun json = ondactl({"list", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"list\": []\n}\n");
}

// Each failed open names its cause, whichever command opened the device.
void expect_cause(const ToolRun& run, const std::string& device, const std::string& cause) {
  // The error output is compared whole, so a second message or a missing line end fails as well.
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "ondactl: device '" + device + "' does not open: " + cause + "\n");
}

// Each form of name has its own cause. One device has bulk pipes, so Ezusb-0 is the last of its
// kind and Ezusb-1 is past the end; two share the ids, so their indexes stop at 1 and index 2 does
// not exist.
TEST_F(OndactlUsbTest, NoDeviceMatches) {
  bus.add(instrument(1, 7, "A"));
  bus.add(waiting_for_firmware(1, 3));
  const struct {
    const char* name;
    const char* cause;
  } cases[] = {
      {"Ezusb-1",
       "no such device: the USB bus has 1 that show an EZ-USB instrument's bulk pipes, Ezusb-0"},
      {"usb:04b4:8613:2",
       "no such device: the USB bus has 2 with these ids, usb:04b4:8613:0 to usb:04b4:8613:1"},
      {"usb:04b4:1004", "no device with ids 04b4:1004 on the USB bus"},
      {"usb:1:4", "no device at this bus and address on the USB bus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_cause(ondactl({"--device", c.name, "info"}), c.name, c.cause);
  }
}

// The device is there and has the usual ids, but Ezusb names count bulk pipes, so even number 0
// does not exist. The message has to lead the user to the names that do open it.
TEST_F(OndactlUsbTest, AnInstrumentWaitingForFirmwareIsNoEzusbDevice) {
  bus.add(waiting_for_firmware(1, 3));
  expect_cause(ondactl({"--device", "Ezusb-0", "stop"}), "Ezusb-0",
               "no device on the USB bus shows an EZ-USB instrument's bulk pipes (a "
               "vendor-specific interface 0 with at least three); one that waits for its firmware "
               "opens as usb:VVVV:PPPP or usb:BUS:ADDR");
}

TEST_F(OndactlUsbTest, InterfaceZeroHeldByAnotherProgram) {
  mock_usb::Device& device = bus.add(instrument(1, 7, "A"));
  // Opened in this process while the tool runs in another. The port lives to the end of the test,
  // so the interface stays claimed during both runs below.
  const usb_test::Port holder("usb:1:7");
  ASSERT_NE(holder.handle(), 0);
  // Makes sure that the mocked device has seen the claim before the tool is expected to fail
  // because of it.
  ASSERT_TRUE(device.interface_claimed());
  const std::string cause =
      "interface 0 of the device at usb:1:7 is busy: another program, or another open of it, "
      "holds it";
  expect_cause(ondactl({"--device", "Ezusb-0", "info"}), "Ezusb-0", cause);
  // An Intel HEX file with nothing but its end record. The boot command adds a result code to the
  // message, so its error is searched for the cause and not compared by expect_cause.
  const TempFile firmware(":00000001FF\n");
  const ToolRun boot = ondactl({"--device", "usb:1:7", "boot", firmware.path()});
  EXPECT_EQ(boot.status, 1);
  EXPECT_NE(boot.err.find("ondactl: device 'usb:1:7' does not open: " + cause +
                          " (SendBOOT returned 1)\n"),
            std::string::npos)
      << boot.err;
}

// A device whose pipe table turns the protocol's directions round: a read
// there would send the caller's buffer as a command, a write would fill it.
TEST_F(OndactlUsbTest, NothingMovesAgainstTheDevicesOwnPipeTable) {
  const struct {
    std::vector<std::uint8_t> endpoints;
    std::vector<std::string> words;
    const char* says;
  } cases[] = {
      {{0x82, 0x81, 0x01}, {"receive", "--pipe", "2"}, "gives pipe 2 as OUT: receive takes"},
      {{0x82, 0x81, 0x01}, {"receive", "--block", "--pipe", "2"}, "gives pipe 2 as OUT"},
      {{0x82, 0x81, 0x01}, {"send", "--pipe", "1", "11"}, "gives pipe 1 as IN: send takes"},
      {{0x82, 0x81, 0x01}, {"send", "--block", "--pipe", "0", "11"}, "gives pipe 0 as IN"},
      {{0x81, 0x02, 0x01}, {"info"}, "the instrument did not answer every query"},
  };
  std::uint32_t address = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    DeviceDescription swapped = instrument(1, ++address, "A");
    swapped.bulk_endpoints = c.endpoints;
    mock_usb::Device& device = bus.add(swapped);
    std::vector<std::string> arguments{"--device", "usb:1:" + std::to_string(address)};
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());
    const ToolRun run = ondactl(arguments);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    for (const sim::Request& transfer : device.transfers()) {
      EXPECT_EQ(transfer.kind == sim::RequestKind::bulk_read, (transfer.endpoint & 0x80) != 0);
      EXPECT_NE(transfer.endpoint, 0x01) << "nothing reached the command endpoint";
    }
  }
}

// The sample pipe does not take the first chunk, and the status query still
// answers ready: ondactl and Python both say that the upload was interrupted.
TEST_F(OndactlUsbTest, AChunkThatDoesNotGoOutInterruptsTheUpload) {
  mock_usb::Device& device = bus.add(instrument(1, 7, "A"));
  device.stall_next(0x02);
  const ToolRun tool = ondactl({"--device", "Ezusb-0", "play", "--samples", "1000"});
  EXPECT_EQ(tool.status, 1) << tool.out;
  EXPECT_NE(tool.err.find("upload interrupted: NbreData left at 1000 of 1000"), std::string::npos)
      << tool.err;
  device.stall_next(0x02);
  const ToolRun python = python_on_the_bus(
      "try:\n"
      "    ondaro.open('Ezusb-0').play([0] * 1000)\n"
      "except ondaro.UploadInterrupted as error:\n"
      "    print(error.upload.samples_sent, error)\n");
  EXPECT_EQ(python.status, 0) << python.err;
  EXPECT_TRUE(python.out.starts_with("0 ")) << python.out;
  EXPECT_NE(python.out.find("interrupted"), std::string::npos) << python.out;
  EXPECT_TRUE(device.firmware().waveform().empty());
}

// The device opens, takes the CPU hold and goes away during the first segment:
// neither ondactl nor Python says that it does not open.
TEST_F(OndactlUsbTest, AnUnplugDuringTheLoadIsNoDeviceThatDoesNotOpen) {
  const TempFile firmware(":0400000001020304F2\n:00000001FF\n");
  bus.add(instrument(1, 7, "A")).unplug_during_firmware_load(2);
  bus.add(instrument(1, 8, "B")).unplug_during_firmware_load(2);
  const std::string script =
      "try:\n"
      "    ondaro.boot('usb:1:8', sys.argv[1])\n"
      "except ondaro.DeviceNotOpened as error:\n"
      "    print(error)\n";
  const auto said = [](const std::string& device) {
    return "device '" + device +
           "' opened before the load: it went away or a request of the load failed after it "
           "opened (the writing stopped there); now it does not open: ";
  };
  const ToolRun tool = ondactl({"--device", "usb:1:7", "boot", firmware.path()});
  EXPECT_EQ(tool.status, 1);
  EXPECT_NE(tool.err.find("ondactl: " + said("usb:1:7")), std::string::npos) << tool.err;
  const ToolRun python = python_on_the_bus(script, {firmware.path()});
  EXPECT_EQ(python.status, 0) << python.err;
  EXPECT_TRUE(python.out.starts_with(said("usb:1:8"))) << python.out;
  for (const ToolRun& run : {tool, python}) {
    EXPECT_EQ((run.out + run.err).find("' does not open"), std::string::npos);
  }
}

// What a build without the udev rule installed tells a user without access.
const std::string no_permission_advice =
    "the udev rule 60-ondaro.rules of the sources (drivers/usb/), copied to /etc/udev/rules.d, "
    "gives access to the user at the seat and to the plugdev group: then unplug the instrument "
    "and plug it in again (or run as root)";

// The device node without permission for the tool: as root, the tool runs
// without the capability that passes over file permissions.
TEST_F(OndactlUsbTest, NoPermissionNamesTheUdevRule) {
  bus.add(instrument(1, 7, "A"));
  const char* folder = std::getenv("UMOCKDEV_DIR");
  ASSERT_NE(folder, nullptr);
  const std::string node = std::string(folder) + "/dev/bus/usb/001/007";
  ASSERT_EQ(chmod(node.c_str(), 0), 0) << node;
  std::vector<std::string> without_override;
  if (geteuid() == 0) {
    without_override = {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
    if (ondactl({"--help"}, without_override).status != 0) {
      GTEST_SKIP() << "setpriv cannot drop the capabilities here";
    }
  }
  expect_cause(ondactl({"--device", "Ezusb-0", "info"}, without_override), "Ezusb-0",
               "no permission to open the device at usb:1:7: " + no_permission_advice);
}

// What the packaged udev rule gives a device node: its MODE and GROUP.
struct RuleAccess {
  mode_t mode = 0;
  std::string group;
};

RuleAccess rule_access() {
  const std::string rule = read_file(UDEV_RULE);
  std::smatch mode, group;
  EXPECT_TRUE(std::regex_search(rule, mode, std::regex(R"re(MODE="([0-7]+)")re"))) << rule;
  EXPECT_TRUE(std::regex_search(rule, group, std::regex(R"re(GROUP="([a-z]+)")re"))) << rule;
  EXPECT_NE(rule.find(R"(TAG+="uaccess")"), std::string::npos) << rule;
  return {static_cast<mode_t>(std::stoul(mode[1], nullptr, 8)), group[1]};
}

// A user that is not root, in the rule's group or not, opens the instrument
// whose node has the rule's mode and group: through the group, and only so.
TEST_F(OndactlUsbTest, ANonRootUserOpensTheDeviceThroughTheRulesGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the node away and to change users";
  bus.add(instrument(1, 7, "A"));
  const RuleAccess access = rule_access();
  const group* rule_group = getgrnam(access.group.c_str());
  if (rule_group == nullptr) GTEST_SKIP() << "no group " << access.group << " here";
  const char* folder = std::getenv("UMOCKDEV_DIR");
  ASSERT_NE(folder, nullptr);
  // The mocked bus's folders and sockets, open to the other user as /sys and
  // /dev are, and its top folder writable as /tmp, for the sockets of the
  // other user's udev monitor; the node as the rule leaves it.
  ASSERT_EQ(nftw(
                folder,
                [](const char* path, const struct stat* status, int, FTW*) {
                  return S_ISDIR(status->st_mode)    ? chmod(path, 0755)
                         : S_ISSOCK(status->st_mode) ? chmod(path, 0666)
                                                     : 0;
                },
                16, FTW_PHYS),
            0);
  ASSERT_EQ(chmod(folder, 01777), 0);
  const std::string node = std::string(folder) + "/dev/bus/usb/001/007";
  ASSERT_EQ(chown(node.c_str(), 0, rule_group->gr_gid), 0) << node;
  ASSERT_EQ(chmod(node.c_str(), access.mode), 0) << node;

  const std::vector<std::string> member{"setpriv", "--reuid=nobody", "--regid=nogroup",
                                        "--groups=" + access.group, "--"};
  const ToolRun in_group = ondactl({"--device", "Ezusb-0", "info"}, member);
  EXPECT_EQ(in_group.status, 0) << in_group.err;
  EXPECT_NE(in_group.out.find("version:     A"), std::string::npos) << in_group.out;

  const std::vector<std::string> other{"setpriv", "--reuid=nobody", "--regid=nogroup",
                                       "--clear-groups", "--"};
  const ToolRun outside = ondactl({"--device", "Ezusb-0", "info"}, other);
  EXPECT_EQ(outside.status, 1);
  EXPECT_NE(
      outside.err.find("no permission to open the device at usb:1:7: " + no_permission_advice),
      std::string::npos)
      << outside.err;
}

}  // namespace
