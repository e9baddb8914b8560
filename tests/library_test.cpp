// The built libraries, loaded by file name and called by export name, as an
// application does.
#include <dlfcn.h>  // dlerror
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "device_name_problems.h"
#include "export_list.h"
#include "hex_text.h"
#include "loaded_library.h"
#include "ondaro.h"
#include "sim_names.h"
#include "support.h"

namespace {

// Only the name of each export list entry is kept, turned into a string with a trailing comma, so
// the expansion fills the set's initializer. An export added to that list is expected by the tests
// below without another edit.
#define EXPORT_NAME(name, ordinal, flavour) #name,
const std::set<std::string> export_names = {ONDARO_ALL_EXPORTS(EXPORT_NAME)};
#undef EXPORT_NAME

using Library = test::LoadedLibrary;

// Reads the dynamic symbol table with nm; --defined-only leaves out the symbols that the library
// merely imports. When the command cannot be started or prints nothing, the set is empty, which
// then shows up as a mismatch in the comparison.
std::set<std::string> defined_dynamic_symbols(const std::string& path) {
  const std::string command = "nm -D --defined-only --format=just-symbols " + path;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::set<std::string> names;
  std::array<char, 256> line;
  while (pipe != nullptr && std::fgets(line.data(), line.size(), pipe) != nullptr) {
    std::string name(line.data());
    // Cuts the newline that fgets leaves, and any trailing blanks. For a line of blanks alone,
    // npos + 1 wraps to 0 and the whole text goes.
    name.erase(name.find_last_not_of(" \n") + 1);
    names.insert(name);
  }
  if (pipe != nullptr) ::pclose(pipe);
  return names;
}

class BuiltLibrary : public ::testing::TestWithParam<const char*> {};

// Comparing whole sets fails on a missing export and also on a helper symbol that leaks out. The
// lookups then show that the loader finds the same names that nm printed.
TEST_P(BuiltLibrary, ExportsExactlyTheInterface) {
  EXPECT_EQ(defined_dynamic_symbols(GetParam()), export_names);
  Library library(GetParam());
  ASSERT_TRUE(library.loaded()) << ::dlerror();
  for (const std::string& name : export_names) {
    EXPECT_NE(library.get<void>(name.c_str()), nullptr) << name;
  }
}

TEST_P(BuiltLibrary, LoadingAndUnloadingSendsNothing) {
  // /dev/null is not a folder, so no file can be made beneath it, and an open that has to create
  // this capture fails.
  const std::string name = unique_sim_name("port", ",capture=/dev/null/none");
  {
    Library library(GetParam());
    ASSERT_TRUE(library.loaded());
  }
  Library library(GetParam());
  // A simulated instrument exists only from its first open: a fresh load holds none,
  // so opening one whose capture cannot be made fails instead of finding it.
  auto open = library.get<std::int32_t(BSTR)>("SetPortOpen");
  EXPECT_EQ(open(test::narrow(name).get()), 0);
}

// The SetPortOpen flavour takes narrow text and hands the version back as a BSTR; the underscore
// flavour takes wide text and fills a char buffer. Both handles are open at once, and the queries
// are spread over the two.
TEST_P(BuiltLibrary, OpensQueriesAndClosesInBothFlavours) {
  Library library(GetParam());
  ASSERT_TRUE(library.loaded());
  auto open_vb = library.get<std::int32_t(BSTR)>("SetPortOpen");
  auto open_c = library.get<std::int32_t(BSTR)>("_SetPortOpen");
  auto define_usb = library.get<std::int32_t(std::int32_t)>("DefineUSB");
  auto is_busy = library.get<std::int32_t(std::int32_t)>("_IsBusy");
  auto version_string = library.get<std::int32_t(std::int32_t, BSTR*)>("GetVersionSysteme");
  auto version_buffer = library.get<std::int32_t(std::int32_t, char*)>("_GetVersion");
  auto close_vb = library.get<std::int32_t(std::int32_t)>("SetPortClose");
  auto close_c = library.get<std::int32_t(std::int32_t)>("_SetPortClose");

  const std::int32_t vb = open_vb(test::narrow("sim,speed=full,version=E2E 1,status=200").get());
  const std::int32_t c = open_c(test::wide(u"sim,speed=full,version=E2E 1,status=200").get());
  ASSERT_GT(vb, 0);
  ASSERT_GT(c, 0);
  EXPECT_EQ(define_usb(vb), 64);
  // The status byte comes back as a signed value: 200 does not fit in a signed 8-bit number and
  // reads as -56.
  EXPECT_EQ(is_busy(c), 200 - 256);
  test::Bstr text;
  EXPECT_EQ(version_string(vb, text.address()), 1);
  // The string's bytes include a closing zero, so five characters give six bytes. The char buffer
  // below is compared as a plain C string instead.
  EXPECT_EQ(test::bytes_of(text.get()), "E2E 1" + std::string(1, '\0'));
  char buffer[65];
  EXPECT_EQ(version_buffer(c, buffer), 1);
  EXPECT_STREQ(buffer, "E2E 1");
  EXPECT_EQ(close_vb(vb), 1);
  EXPECT_EQ(close_c(c), 1);
  // The same call gave 64 while the port was open; a closed handle gives 0.
  EXPECT_EQ(define_usb(vb), 0);
}

TEST_P(BuiltLibrary, ExplainsWhyANameDoesNotOpenWithinTheCallersBuffer) {
  Library library(GetParam());
  ASSERT_TRUE(library.loaded());
  // The result is the length of the full explanation without its zero, whatever the buffer holds,
  // and 0 means that the name opens.
  auto explain =
      library.get<std::int32_t(const char*, char*, std::uint32_t)>("ondaro_explain_open");
  const struct {
    const char* name;
    std::string cause;  // "": it opens
  } cases[] = {
      {"sim", ""},
      {"sim,colour=red", test::explanation_of("sim,colour=red")},
      {"nosuch", test::explanation_of("nosuch")},
      {nullptr, "no device name given"},
      {"sim,speed=high,status=1,busy=0,link=up,version=0123456789abcdef",
       "the name is longer than the 51 bytes that SetPortOpen takes"},
      // A long name that would not open at any length says why first.
      {"sim,speed=high,status=1,busy=0,link=up,version=0123456789abcdef,reply=0",
       "`reply` takes 1..64, full or none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name == nullptr ? "null" : c.name);
    std::array<char, 200> text;
    // The filler makes untouched bytes recognizable, so a missing terminator or a write past the
    // given size shows.
    text.fill('#');
    EXPECT_EQ(explain(c.name, text.data(), text.size()), static_cast<std::int32_t>(c.cause.size()));
    EXPECT_EQ(std::string(text.data()), c.cause);
  }
  // Cut short to the caller's size, its zero included; nothing past it.
  const auto length = static_cast<std::int32_t>(test::explanation_of("sim,colour=red").size());
  std::array<char, 8> small;
  small.fill('#');
  // A size of 5 leaves room for four characters and the zero; bytes 5 to 7 keep their filler. The
  // result is still the full length, which tells a caller that the text was cut.
  EXPECT_EQ(explain("sim,colour=red", small.data(), 5), length);
  EXPECT_EQ(std::string(small.data()), "unkn");
  EXPECT_EQ(std::string(small.data() + 5, 3), "###");
  // With size 0 not even a terminator is written: the 'u' is left from the call before. A null
  // buffer likewise yields just the length.
  EXPECT_EQ(explain("sim,colour=red", small.data(), 0), length);
  EXPECT_EQ(small[0], 'u');
  EXPECT_EQ(explain("sim,colour=red", nullptr, 100), length);
}

// A folder whose path is longer than any of the 25's buffers, its last part
// UTF-8 beyond ASCII, removed with what the test put in it.
class LongFolder {
 public:
  LongFolder() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char base[] = "/tmp/ondaro-long-XXXXXX";
    base_ = ::mkdtemp(base) != nullptr ? base : "";
    path_ = base_ + "/" + std::string(70, 'd') + "/caf\xc3\xa9 \xe2\x86\x92 run";
    std::filesystem::create_directories(path_);
  }
  // Removes from the base down, which takes the nested folders and the files in them along.
  ~LongFolder() { std::filesystem::remove_all(base_); }
  const std::string& path() const { return path_; }

 private:
  std::string base_;
  std::string path_;
};

// ondaro_open takes the names that SetPortOpen's 51 bytes cut off: a capture
// in a long folder is made, and the port answers as SetPortOpen's would.
TEST_P(BuiltLibrary, OpensANameOfAnyLength) {
  Library library(GetParam());
  ASSERT_TRUE(library.loaded());
  auto open_named = library.get<std::int32_t(const char*)>("ondaro_open");
  auto open = library.get<std::int32_t(BSTR)>("SetPortOpen");
  auto close = library.get<std::int32_t(std::int32_t)>("SetPortClose");
  auto version_buffer = library.get<std::int32_t(std::int32_t, char*)>("_GetVersion");
  const LongFolder folder;
  const std::string capture = folder.path() + "/run1.pcap";
  const std::string name = "sim,version=long name,capture=" + capture;
  ASSERT_GT(name.size(), 100u);

  // This has to come before ondaro_open, which creates the file whose absence is checked next.
  EXPECT_EQ(open(test::narrow(name).get()), 0) << "SetPortOpen keeps its 51 bytes";
  EXPECT_FALSE(std::filesystem::exists(capture));
  const std::int32_t handle = open_named(name.c_str());
  ASSERT_NE(handle, 0);
  char version[65];
  EXPECT_EQ(version_buffer(handle, version), 1);
  EXPECT_STREQ(version, "long name");
  EXPECT_EQ(close(handle), 1);
  EXPECT_GT(std::filesystem::file_size(capture), 0u) << capture;

  EXPECT_EQ(open_named(nullptr), 0);
  // run1.pcap is by now a regular file, so a path that uses it as a folder cannot be created and
  // the open fails.
  EXPECT_EQ(open_named((name + "/nosuch/x.pcap").c_str()), 0);
}

// ondaro_boot takes a firmware path and a device name of any length, with
// SendBOOT's results; SendBOOT still refuses them.
TEST_P(BuiltLibrary, LoadsFirmwareFromAPathOfAnyLength) {
  // The results told apart here: 0 for a finished load, 1 when the device does not open, 2 when
  // the firmware file cannot be opened, 3 when it holds no valid record.
  Library library(GetParam());
  ASSERT_TRUE(library.loaded());
  auto boot_named = library.get<std::int32_t(const char*, const char*)>("ondaro_boot");
  auto boot = library.get<std::int32_t(BSTR, BSTR)>("SendBOOT");
  const LongFolder folder;
  const std::string firmware = folder.path() + "/firmware.hex";
  const std::string refused = folder.path() + "/refused.hex";
  const std::string missing = folder.path() + "/nosuch.hex";
  {
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete before a load reads them.
    std::ofstream(firmware) << hex_text::data_record(0x0000, {0x02, 0x00, 0x06})
                            << hex_text::end_of_file;
    std::ofstream(refused) << "no record\n";
  }
  // 56 bytes, past what SetPortOpen and SendBOOT take.
  const std::string long_name = "sim,speed=high,status=1,busy=0,link=up,version=long boot";

  // The device name is short here, so the path alone causes the refusal.
  EXPECT_EQ(boot(test::narrow("sim").get(), test::narrow(firmware).get()), 1)
      << "SendBOOT keeps its 49 bytes";
  const struct {
    const char* name;
    const char* path;
    std::int32_t result;
  } cases[] = {
      {long_name.c_str(), firmware.c_str(), 0},
      {"sim", missing.c_str(), 2},
      {"sim", refused.c_str(), 3},
      {"nosuch", firmware.c_str(), 1},
      {nullptr, firmware.c_str(), 1},
      {"sim", nullptr, 2},
  };
  for (const auto& c : cases) {
    // Null is replaced for the trace because a std::string must not be built from a null pointer.
    SCOPED_TRACE(std::string(c.name == nullptr ? "(null)" : c.name) + " " +
                 (c.path == nullptr ? "(null)" : c.path));
    EXPECT_EQ(boot_named(c.name, c.path), c.result);
  }
}

// ondaro_get_link_state takes no handle: it describes the port opened last, so each case reads it
// right after its own open. A device that never replies leaves the packet size at 0, yet its pipe
// table is still there.
TEST_P(BuiltLibrary, TellsThePacketSizeAndThePipeTableOfTheLatestOpen) {
  Library library(GetParam());
  ASSERT_TRUE(library.loaded());
  auto open = library.get<std::int32_t(BSTR)>("SetPortOpen");
  auto close = library.get<std::int32_t(std::int32_t)>("SetPortClose");
  auto state_of = library.get<std::int32_t(ondaro_link_state*)>("ondaro_get_link_state");
  EXPECT_EQ(state_of(nullptr), 0);
  const struct {
    std::string name;
    std::int32_t packet_size;
  } cases[] = {{unique_sim_name("state", ",reply=none"), 0},
               {unique_sim_name("state", ",speed=full"), 64},
               {unique_sim_name("state", ""), 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t port = open(test::narrow(c.name).get());
    ASSERT_NE(port, 0);
    ondaro_link_state state;
    // Filled with a nonzero pattern so that a field the call leaves unwritten cannot pass for a
    // zero. This matters for the 13 entries past pipe_count, which must read 0.
    std::memset(&state, 0xA5, sizeof state);
    EXPECT_EQ(state_of(&state), 1);
    EXPECT_EQ(state.packet_size, c.packet_size);
    ASSERT_EQ(state.pipe_count, 3u);
    EXPECT_EQ(std::vector<int>(state.pipe_is_in, state.pipe_is_in + ONDARO_MAX_PIPES),
              std::vector<int>({0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    close(port);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, BuiltLibrary, ::testing::Values(ONDARO_LIBRARY, ONDARINO_LIBRARY),
                         [](const auto& param_info) {
                           // The label follows the position in Values, so the two libraries and
                           // these names must stay in the same order.
                           return std::string(param_info.index == 0 ? "ondaro" : "ondarino");
                         });

}  // namespace
