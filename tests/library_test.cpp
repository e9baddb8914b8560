// The built libraries, loaded by file name and called by export name, as an
// application does.
#include <dlfcn.h>  // dlerror
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "device_name_problems.h"
#include "export_list.h"
#include "loaded_library.h"
#include "ondaro.h"
#include "sim_names.h"
#include "support.h"

namespace {

#define EXPORT_NAME(name, ordinal, flavour) #name,
const std::set<std::string> export_names = {ONDARO_ALL_EXPORTS(EXPORT_NAME)};
#undef EXPORT_NAME

using Library = test::LoadedLibrary;

std::set<std::string> defined_dynamic_symbols(const std::string& path) {
  const std::string command = "nm -D --defined-only --format=just-symbols " + path;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::set<std::string> names;
  std::array<char, 256> line;
  while (pipe != nullptr && std::fgets(line.data(), line.size(), pipe) != nullptr) {
    std::string name(line.data());
    name.erase(name.find_last_not_of(" \n") + 1);
    names.insert(name);
  }
  if (pipe != nullptr) ::pclose(pipe);
  return names;
}

class BuiltLibrary : public ::testing::TestWithParam<const char*> {};

TEST_P(BuiltLibrary, ExportsExactlyTheInterface) {
  EXPECT_EQ(defined_dynamic_symbols(GetParam()), export_names);
  Library library(GetParam());
  ASSERT_TRUE(library.loaded()) << ::dlerror();
  for (const std::string& name : export_names) {
    EXPECT_NE(library.get<void>(name.c_str()), nullptr) << name;
  }
}

TEST_P(BuiltLibrary, LoadingAndUnloadingSendsNothing) {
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
  EXPECT_EQ(is_busy(c), 200 - 256);
  test::Bstr text;
  EXPECT_EQ(version_string(vb, text.address()), 1);
  EXPECT_EQ(test::bytes_of(text.get()), "E2E 1" + std::string(1, '\0'));
  char buffer[65];
  EXPECT_EQ(version_buffer(c, buffer), 1);
  EXPECT_STREQ(buffer, "E2E 1");
  EXPECT_EQ(close_vb(vb), 1);
  EXPECT_EQ(close_c(c), 1);
  EXPECT_EQ(define_usb(vb), 0);
}

TEST_P(BuiltLibrary, ExplainsWhyANameDoesNotOpenWithinTheCallersBuffer) {
  Library library(GetParam());
  ASSERT_TRUE(library.loaded());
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
      {"sim,version=0123456789012345678901234567890123456789",
       "the name is longer than the 51 bytes that SetPortOpen takes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name == nullptr ? "null" : c.name);
    std::array<char, 200> text;
    text.fill('#');
    EXPECT_EQ(explain(c.name, text.data(), text.size()), static_cast<std::int32_t>(c.cause.size()));
    EXPECT_EQ(std::string(text.data()), c.cause);
  }
  // Cut short to the caller's size, its zero included; nothing past it.
  const auto length = static_cast<std::int32_t>(test::explanation_of("sim,colour=red").size());
  std::array<char, 8> small;
  small.fill('#');
  EXPECT_EQ(explain("sim,colour=red", small.data(), 5), length);
  EXPECT_EQ(std::string(small.data()), "unkn");
  EXPECT_EQ(std::string(small.data() + 5, 3), "###");
  EXPECT_EQ(explain("sim,colour=red", small.data(), 0), length);
  EXPECT_EQ(small[0], 'u');
  EXPECT_EQ(explain("sim,colour=red", nullptr, 100), length);
}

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
                           return std::string(param_info.index == 0 ? "ondaro" : "ondarino");
                         });

}  // namespace
