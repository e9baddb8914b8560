// The built libraries called from several threads at once, as an application
// with one thread per instrument (or several on one) calls them: every result
// must be the one a lone caller gets.
#include <dlfcn.h>  // dlerror
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_name_problems.h"
#include "loaded_library.h"
#include "ondaro.h"
#include "sim_names.h"
#include "support.h"

namespace {

struct LibraryCase {
  const char* name;
  const char* path;
  std::int32_t max_samples;
};

void PrintTo(const LibraryCase& library, std::ostream* out) { *out << library.name; }

const LibraryCase ondaro{"ondaro", ONDARO_LIBRARY, 16000};
const LibraryCase ondarino{"ondarino", ONDARINO_LIBRARY, 10240};

inline constexpr std::uint8_t command_pipe = 1;
inline constexpr std::uint8_t reply_pipe = 2;
inline constexpr std::uint8_t data_pipe = 0;
inline constexpr std::uint8_t status_query_code = 21;
inline constexpr std::int32_t high_speed_packet_size = 512;

// The exports that the threads call, looked up once.
struct Exports {
  explicit Exports(const test::LoadedLibrary& library)
      : open(library.get<std::int32_t(BSTR)>("SetPortOpen")),
        close(library.get<std::int32_t(std::int32_t)>("SetPortClose")),
        define_usb(library.get<std::int32_t(std::int32_t)>("DefineUSB")),
        is_busy(library.get<std::int32_t(std::int32_t)>("_IsBusy")),
        version_buffer(library.get<std::int32_t(std::int32_t, char*)>("_GetVersion")),
        version_string(library.get<std::int32_t(std::int32_t, BSTR*)>("GetVersionSysteme")),
        send_pipe(library.get<std::int32_t(std::int32_t, void*, std::uint32_t, std::int32_t)>(
            "SendPipe")),
        get_pipe(library.get<std::int32_t(std::int32_t, void*, std::uint32_t, std::int32_t)>(
            "_GetPipe")),
        send_block(library.get<std::int32_t(std::int32_t, void*, std::int32_t)>("SendUSBDataX")),
        get_block(library.get<std::int32_t(std::int32_t, void*, std::int32_t)>("_GetUSBDataX")),
        upload(library.get<std::int32_t(std::int32_t, std::int32_t, DATA_GENERATEUR*)>(
            "LanceGenerateur")) {}

  std::int32_t (*open)(BSTR);
  std::int32_t (*close)(std::int32_t);
  std::int32_t (*define_usb)(std::int32_t);
  std::int32_t (*is_busy)(std::int32_t);
  std::int32_t (*version_buffer)(std::int32_t, char*);
  std::int32_t (*version_string)(std::int32_t, BSTR*);
  std::int32_t (*send_pipe)(std::int32_t, void*, std::uint32_t, std::int32_t);
  std::int32_t (*get_pipe)(std::int32_t, void*, std::uint32_t, std::int32_t);
  std::int32_t (*send_block)(std::int32_t, void*, std::int32_t);
  std::int32_t (*get_block)(std::int32_t, void*, std::int32_t);
  std::int32_t (*upload)(std::int32_t, std::int32_t, DATA_GENERATEUR*);

  std::int32_t open_name(const std::string& name) const { return open(test::narrow(name).get()); }
};

// What the threads found wrong, by kind, with how often.
class Mismatches {
 public:
  void check(bool right, const std::string& what) {
    if (right) return;
    const std::lock_guard lock(mutex_);
    ++counts_[what];
  }
  std::string summary() {
    const std::lock_guard lock(mutex_);
    std::ostringstream text;
    for (const auto& [what, count] : counts_) text << what << ": " << count << "\n";
    return text.str();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// One simulated instrument, told apart from the others by its version text
// and status byte.
struct Instrument {
  std::string version;
  std::int32_t status;
  std::string name;
};

Instrument make_instrument(int index, const std::string& options = "") {
  Instrument instrument;
  instrument.status = 10 + index;
  instrument.name =
      unique_sim_name("threads", ",status=" + std::to_string(instrument.status) + options);
  instrument.version = instrument.name.substr(instrument.name.find('=') + 1);
  instrument.version = instrument.version.substr(0, instrument.version.find(','));
  return instrument;
}

// The queries of one instrument, each checked against what it answers alone.
void query_all(const Exports& calls, std::int32_t port, const Instrument& instrument,
               Mismatches& wrong) {
  wrong.check(calls.is_busy(port) == instrument.status, "status byte");
  char buffer[65] = {};
  wrong.check(calls.version_buffer(port, buffer) == 1 && buffer == instrument.version,
              "_GetVersion");
  test::Bstr text;
  wrong.check(calls.version_string(port, text.address()) == 1 &&
                  test::bytes_of(text.get()).starts_with(instrument.version),
              "GetVersionSysteme");
  wrong.check(calls.define_usb(port) == high_speed_packet_size, "DefineUSB");
}

// A status query by raw transfers: the block form out, the buffer form back.
// Only one thread may use the port, or a reply goes to the other's read.
void raw_status_query(const Exports& calls, std::int32_t port, const Instrument& instrument,
                      Mismatches& wrong) {
  std::array<std::uint8_t, 4 + 64> block{};
  const std::uint32_t length = 64;
  std::memcpy(block.data(), &length, sizeof length);
  block[4] = status_query_code;
  wrong.check(calls.send_block(port, block.data(), command_pipe) == 1, "SendUSBDataX");
  std::array<std::uint8_t, 64> reply{};
  const std::int32_t moved = calls.get_pipe(port, reply.data(), 64, reply_pipe);
  wrong.check(moved == 64, "_GetPipe count");
  wrong.check(reply[0] == instrument.status, "_GetPipe status byte");
}

// Raw sample bytes outside an upload: every call moves all of them.
void raw_data(const Exports& calls, std::int32_t port, Mismatches& wrong) {
  std::array<std::uint8_t, 4 + 96> block{};
  const std::uint32_t length = 96;
  std::memcpy(block.data(), &length, sizeof length);
  wrong.check(calls.get_block(port, block.data(), data_pipe) == 96, "_GetUSBDataX count");
  std::uint32_t moved = 0;
  std::memcpy(&moved, block.data(), sizeof moved);
  wrong.check(moved == 96, "_GetUSBDataX block count");
  wrong.check(calls.send_pipe(port, block.data(), 48, data_pipe) == 1, "SendPipe");
}

std::unique_ptr<DATA_GENERATEUR> make_record(std::int32_t count) {
  auto record = std::make_unique<DATA_GENERATEUR>();
  record->NbreData = count;
  for (int i = 0; i < 16000; ++i) record->BufferOut[i] = i % 251;
  return record;
}

void upload_whole(const Exports& calls, std::int32_t port, std::int32_t count, Mismatches& wrong) {
  auto record = make_record(count);
  wrong.check(calls.upload(port, 0, record.get()) == 0, "LanceGenerateur result");
  wrong.check(record->NbreData == 0, "upload interrupted");
}

// Runs each of `work` on a thread of its own, all started together.
void run_together(std::vector<std::function<void()>> work) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (auto& job : work) {
    threads.emplace_back([&go, &job] {
      while (!go.load()) std::this_thread::yield();
      job();
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
}

class Threads : public ::testing::TestWithParam<LibraryCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(library_.loaded()) << dlerror(); }

  test::LoadedLibrary library_{GetParam().path};
  Exports calls_{library_};
  Mismatches wrong_;
};

TEST_P(Threads, OnOneHandleEachCallIsWhole) {
  const Instrument instrument = make_instrument(0);
  const std::int32_t port = calls_.open_name(instrument.name);
  ASSERT_NE(port, 0);
  std::vector<std::function<void()>> work;
  for (int thread = 0; thread < 4; ++thread) {
    work.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        query_all(calls_, port, instrument, wrong_);
        raw_data(calls_, port, wrong_);
      }
    });
  }
  work.emplace_back([&] {
    for (int i = 0; i < 2; ++i) upload_whole(calls_, port, 3000, wrong_);
  });
  run_together(std::move(work));
  EXPECT_EQ(wrong_.summary(), "");
  EXPECT_EQ(calls_.close(port), 1);
}

TEST_P(Threads, OnSeparateInstrumentsNothingCrosses) {
  // Two instruments take whole uploads, each chunk acknowledged a little late
  // by the full generator, while three others answer queries.
  std::vector<Instrument> instruments;
  std::vector<std::int32_t> ports;
  for (int i = 0; i < 5; ++i) {
    instruments.push_back(make_instrument(i, i < 2 ? ",busy=1" : ""));
    ports.push_back(calls_.open_name(instruments.back().name));
    ASSERT_NE(ports.back(), 0);
  }
  std::vector<std::function<void()>> work;
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    work.emplace_back([&, i] {
      if (i < 2) {
        for (int round = 0; round < 2; ++round) {
          upload_whole(calls_, ports[i], GetParam().max_samples, wrong_);
        }
        return;
      }
      for (int query = 0; query < 100; ++query) {
        query_all(calls_, ports[i], instruments[i], wrong_);
        raw_status_query(calls_, ports[i], instruments[i], wrong_);
        raw_data(calls_, ports[i], wrong_);
      }
    });
  }
  run_together(std::move(work));
  EXPECT_EQ(wrong_.summary(), "");
  for (const std::int32_t port : ports) calls_.close(port);
}

TEST_P(Threads, OpeningAndClosingBesideTransfers) {
  std::vector<Instrument> instruments;
  for (int i = 0; i < 4; ++i) instruments.push_back(make_instrument(i));
  const std::int32_t shared = calls_.open_name(instruments[0].name);
  ASSERT_NE(shared, 0);
  std::vector<std::function<void()>> work;
  // Two threads open, query and close their own instrument again and again,
  // 60 opens in all: handle numbers come round only after 64, so no open can
  // take the number of a port that another thread has just closed and still
  // asks...
  constexpr int cycles = 30;
  for (std::size_t i = 1; i < 3; ++i) {
    work.emplace_back([&, i] {
      for (int cycle = 0; cycle < cycles; ++cycle) {
        const std::int32_t port = calls_.open_name(instruments[i].name);
        wrong_.check(port != 0, "SetPortOpen");
        query_all(calls_, port, instruments[i], wrong_);
        wrong_.check(calls_.close(port) == 1, "SetPortClose");
        wrong_.check(calls_.is_busy(port) == 0, "a closed handle answers");
      }
    });
  }
  // ...one transfers on a port that stays open...
  work.emplace_back([&] {
    for (int i = 0; i < 200; ++i) query_all(calls_, shared, instruments[0], wrong_);
  });
  // ...and one queries a port that another thread closes under it: each query
  // gets the instrument's answer until the close, nothing after it.
  const std::int32_t doomed = calls_.open_name(instruments[3].name);
  ASSERT_NE(doomed, 0);
  std::atomic<int> answered{0};
  std::atomic<bool> closed{false};
  work.emplace_back([&] {
    // A few queries after the close, not so many that the number comes round again.
    for (int after = 0; after < 20;) {
      const bool was_closed = closed.load();
      const std::int32_t status = calls_.is_busy(doomed);
      wrong_.check(status == instruments[3].status || status == 0, "status of a closing port");
      if (status != 0) ++answered;
      if (was_closed) {
        wrong_.check(status == 0, "status after the close");
        ++after;
      }
    }
  });
  work.emplace_back([&] {
    while (answered.load() < 20) std::this_thread::yield();
    calls_.close(doomed);
    closed = true;
  });
  run_together(std::move(work));
  EXPECT_EQ(wrong_.summary(), "");
  EXPECT_EQ(calls_.close(shared), 1);
}

// The extensions hold the link lock too: an explanation asked for beside opens,
// closes and uploads is whole, and the link state is one that an open left.
TEST_P(Threads, ExtensionsBesideOpensAndUploads) {
  auto explain =
      library_.get<std::int32_t(const char*, char*, std::uint32_t)>("ondaro_explain_open");
  auto state_of = library_.get<std::int32_t(ondaro_link_state*)>("ondaro_get_link_state");
  const Instrument uploaded = make_instrument(0, ",busy=1");
  const std::int32_t port = calls_.open_name(uploaded.name);
  ASSERT_NE(port, 0);
  const std::string bad = "sim,colour=red";
  const std::string cause = test::explanation_of(bad);
  std::vector<std::function<void()>> work;
  work.emplace_back([&] { upload_whole(calls_, port, 3000, wrong_); });
  work.emplace_back([&] {
    const Instrument reopened = make_instrument(1, ",speed=full");
    for (int cycle = 0; cycle < 50; ++cycle) {
      const std::int32_t own = calls_.open_name(reopened.name);
      wrong_.check(own != 0, "SetPortOpen");
      calls_.close(own);
    }
  });
  for (int thread = 0; thread < 2; ++thread) {
    work.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        char text[128];
        wrong_.check(
            explain(bad.c_str(), text, sizeof text) == static_cast<std::int32_t>(cause.size()) &&
                text == cause,
            "explanation");
        ondaro_link_state state;
        wrong_.check(state_of(&state) == 1 && state.pipe_count == 3 &&
                         (state.packet_size == 64 || state.packet_size == 512),
                     "link state");
      }
    });
  }
  run_together(std::move(work));
  EXPECT_EQ(wrong_.summary(), "");
  EXPECT_EQ(calls_.close(port), 1);
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, Threads, ::testing::Values(ondaro, ondarino));

}  // namespace
