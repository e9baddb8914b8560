// The capture file of a simulated instrument, read back as pcap and, where
// tshark is installed, as tshark decodes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "capture_file.h"
#include "driver_kinds.h"
#include "ondaro.h"
#include "registry.h"
#include "sim_names.h"
#include "support.h"

namespace {

using test::Capture;
using test::CapturedRecord;

class CaptureFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Relative and short: the whole device name must fit in 51 characters. One
    // path per test: the instrument of a name, and its capture, are kept for
    // the whole process.
    static int tests = 0;
    path_ = "capture-" + std::to_string(::getpid()) + "-" + std::to_string(++tests) + ".pcap";
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // Opens, asks the status, sends one data chunk and closes.
  void run_session(const std::string& name) {
    const std::int32_t handle = SetPortOpen(test::narrow(name).get());
    ASSERT_GT(handle, 0);
    EXPECT_EQ(_IsBusy(handle), 1);
    std::array<std::uint8_t, 3> samples{0x10, 0x20, 0x30};
    EXPECT_EQ(SendPipe(handle, samples.data(), 3, 0), 1);
    SetPortClose(handle);
  }

  // The capture, each record holding exactly the data its header announces.
  Capture read_back() const {
    Capture capture = test::read_capture(path_);
    for (const CapturedRecord& record : capture.records) {
      EXPECT_EQ(record.bytes.size(), 64 + record.captured);
    }
    return capture;
  }

  std::filesystem::path path_;
};

// The descriptors of this process open on `path`.
std::vector<int> descriptors_on(const std::filesystem::path& path) {
  const auto target = std::filesystem::absolute(path);
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto link = std::filesystem::read_symlink(entry.path(), error);
    if (!error && link == target) found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// A capture that ends with a whole request: no torn record, and every
// submission followed by its completion.
void expect_whole(const Capture& capture) {
  EXPECT_EQ(capture.magic, 0xA1B2C3D4u);
  EXPECT_EQ(capture.left_over, 0u) << "a torn record at the end";
  ASSERT_FALSE(capture.records.empty());
  ASSERT_EQ(capture.records.size() % 2, 0u);
  for (std::size_t i = 0; i < capture.records.size(); i += 2) {
    EXPECT_EQ(capture.records[i].type, 'S');
    EXPECT_EQ(capture.records[i + 1].type, 'C');
    EXPECT_EQ(capture.records[i].id, capture.records[i + 1].id);
  }
}

// A capture that stopped at a write the file system cut short is read-only.
bool cut_short(const std::filesystem::path& path) {
  using std::filesystem::perms;
  return (std::filesystem::status(path).permissions() & perms::owner_write) == perms::none;
}

TEST_F(CaptureFile, RecordsEveryRequestAsSubmissionAndCompletion) {
  run_session("sim,capture=" + path_.string());
  EXPECT_FALSE(cut_short(path_));
  const Capture capture = read_back();
  EXPECT_EQ(capture.magic, 0xA1B2C3D4u);
  EXPECT_EQ(capture.link_type, 220u);
  // pipe information, device descriptor, bus-speed query and reply, status query
  // and reply, data chunk: seven requests, each a submission and a completion.
  ASSERT_EQ(capture.records.size(), 14u);
  for (std::size_t i = 0; i < capture.records.size(); i += 2) {
    EXPECT_EQ(capture.records[i].type, 'S');
    EXPECT_EQ(capture.records[i + 1].type, 'C');
    EXPECT_EQ(capture.records[i].id, capture.records[i + 1].id);
  }

  const CapturedRecord& descriptor = capture.records[3];
  EXPECT_EQ(capture.records[2].setup, (std::array<std::uint8_t, 8>{0x80, 6, 0, 1, 0, 0, 18, 0}));
  EXPECT_EQ(descriptor.data.size(), 18u);
  EXPECT_EQ(descriptor.status, 0);

  const CapturedRecord& query = capture.records[4];
  EXPECT_EQ(query.transfer, 3);
  EXPECT_EQ(query.endpoint, 0x01);
  ASSERT_EQ(query.data.size(), 64u);
  EXPECT_EQ(query.data[0], 15);
  const CapturedRecord& reply = capture.records[7];
  EXPECT_EQ(reply.endpoint, 0x81);
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.data.size(), 64u);

  const CapturedRecord& chunk = capture.records[12];
  EXPECT_EQ(chunk.endpoint, 0x02);
  EXPECT_EQ(chunk.data, (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
  EXPECT_EQ(capture.records[13].length, 3u);
}

TEST_F(CaptureFile, ATransferThatMovesNothingIsAStall) {
  const std::string name = "sim,link=down,capture=" + path_.string();
  const std::int32_t handle = SetPortOpen(test::narrow(name).get());
  ASSERT_GT(handle, 0);
  const Capture capture = read_back();
  ASSERT_EQ(capture.records.size(), 6u) << "the bus-speed query fails at its send";
  EXPECT_EQ(capture.records[5].status, -32);
  EXPECT_EQ(capture.records[5].length, 0u);
}

TEST_F(CaptureFile, AnExistingFileIsNeverOverwritten) {
  std::ofstream(path_) << "keep me";
  const std::string name = "sim,capture=" + path_.string();
  EXPECT_EQ(SetPortOpen(test::narrow(name).get()), 0);
  EXPECT_EQ(sim::find_instrument(name), nullptr);
  std::ifstream kept(path_);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "keep me");
}

// The file is open only while a handle uses the instrument; the next open of
// the same name appends, without a second header.
TEST_F(CaptureFile, ClosesWithItsLastHandleAndAppendsAtTheNextOpen) {
  const std::string name = "sim,capture=" + path_.string();
  const std::int32_t first = SetPortOpen(test::narrow(name).get());
  const std::int32_t second = SetPortOpen(test::narrow(name).get());
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_EQ(descriptors_on(path_).size(), 1u);
  SetPortClose(first);
  EXPECT_EQ(descriptors_on(path_).size(), 1u) << "a handle still uses it";
  SetPortClose(second);
  EXPECT_TRUE(descriptors_on(path_).empty());

  run_session(name);
  EXPECT_TRUE(descriptors_on(path_).empty());
  const Capture capture = read_back();
  expect_whole(capture);
  // Two opens of four requests each, then one of seven.
  ASSERT_EQ(capture.records.size(), 2u * (4 + 4 + 7));
  for (std::size_t i = 2; i < capture.records.size(); i += 2) {
    EXPECT_EQ(capture.records[i].id, capture.records[i - 2].id + 1);
  }
}

// Each distinct name keeps its simulated instrument, but not a descriptor: with
// room for only a few more, many more captures open and close.
TEST_F(CaptureFile, ManyCapturesNeedNoMoreDescriptorsThanOpenHandles) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = open_descriptors() + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 100; ++i) {
    const std::string path = path_.string() + "." + std::to_string(i);
    const std::int32_t handle = SetPortOpen(test::narrow("sim,capture=" + path).get());
    std::filesystem::remove(path);
    ASSERT_GT(handle, 0) << "open " << i;
    SetPortClose(handle);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// With the standard streams closed, the capture still takes a descriptor above
// them (an error message written to stderr must not land in it), and it is not
// handed on to programs that the process runs.
TEST_F(CaptureFile, TakesNoStandardStreamAndClosesOnExec) {
  // The three streams are closed for the open and put back after it, so that
  // no later test of the process gets a file where a stream belongs.
  std::array<int, 3> saved{};
  for (int stream = 0; stream <= STDERR_FILENO; ++stream) {
    saved[static_cast<std::size_t>(stream)] = ::dup(stream);
    ASSERT_GE(saved[static_cast<std::size_t>(stream)], 0);
  }
  for (int stream = 0; stream <= STDERR_FILENO; ++stream) ::close(stream);
  const std::string name = "sim,capture=" + path_.string();
  const std::int32_t handle = SetPortOpen(test::narrow(name).get());
  const std::vector<int> found = descriptors_on(path_);
  const bool stdin_left_closed = ::fcntl(STDIN_FILENO, F_GETFD) == -1;
  for (int stream = 0; stream <= STDERR_FILENO; ++stream) {
    ::dup2(saved[static_cast<std::size_t>(stream)], stream);
    ::close(saved[static_cast<std::size_t>(stream)]);
  }
  ASSERT_GT(handle, 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_GT(found[0], STDERR_FILENO);
  EXPECT_NE(::fcntl(found[0], F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(stdin_left_closed) << "the capture took the place of stdin";
  SetPortClose(handle);
}

TEST_F(CaptureFile, AFileDeletedBetweenOpensStartsAgainWithAHeader) {
  const std::string name = "sim,capture=" + path_.string();
  run_session(name);
  std::filesystem::remove(path_);
  run_session(name);
  const Capture capture = read_back();
  expect_whole(capture);
  ASSERT_EQ(capture.records.size(), 14u);
  EXPECT_EQ(capture.records.front().id, 8u) << "request numbers go on";
}

TEST_F(CaptureFile, AFileThatTookItsNameBetweenOpensIsLeftAlone) {
  const std::string name = "sim,capture=" + path_.string();
  run_session(name);
  std::filesystem::remove(path_);
  std::ofstream(path_) << "keep me";
  run_session(name);  // the instrument goes on, uncaptured
  std::ifstream kept(path_);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "keep me");
}

// Watches a folder or a file for what is done to it, by inotify.
class Watch {
 public:
  Watch(const std::filesystem::path& path, std::uint32_t events)
      : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(inotify_, path.c_str(), events), 0) << path;
  }
  ~Watch() { ::close(inotify_); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The names of the events seen since the last call ("" for the watched file
  // itself), each with its mask.
  std::vector<std::pair<std::string, std::uint32_t>> events() {
    std::vector<std::pair<std::string, std::uint32_t>> seen;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = ::read(inotify_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        seen.emplace_back(event->len > 0 ? event->name : "", event->mask);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  }

 private:
  int inotify_;
};

// The explanation makes, opens and removes nothing at the path: it would race
// every other open of it, and a folder swapped meanwhile would lose a file.
TEST_F(CaptureFile, TheExplanationDoesNothingAtThePath) {
  Watch folder(std::filesystem::absolute(path_).parent_path(),
               IN_CREATE | IN_OPEN | IN_MODIFY | IN_DELETE);
  const std::string name = "sim,capture=" + path_.string();
  char text[200];
  EXPECT_EQ(ondaro_explain_open(name.c_str(), text, sizeof text), 0) << text;
  EXPECT_EQ(drivers::capture_path_problem(path_.string()), std::nullopt);
  for (const auto& [file, mask] : folder.events()) {
    EXPECT_NE(file, path_.filename().string()) << "event " << std::hex << mask << " at the path";
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path_)));
}

// A program explains a capture path while another opens captures there, as
// ondactl explains while a server opens: no open fails because of it.
TEST_F(CaptureFile, AnExplanationMeanwhileFailsNoOpen) {
  std::atomic<bool> done = false;
  std::thread explaining([&] {
    while (!done) drivers::capture_path_problem(path_.string());
  });
  int failed = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::int32_t handle =
        SetPortOpen(test::narrow(unique_sim_name("x", ",capture=" + path_.string())).get());
    if (handle <= 0) ++failed;
    SetPortClose(handle);
    std::filesystem::remove(path_);
  }
  done = true;
  explaining.join();
  EXPECT_EQ(failed, 0) << "of 1000 opens";
}

// The explanation answers 0 exactly for the names that open now: kept
// instruments, whose capture file exists already, among them.
TEST_F(CaptureFile, TheExplanationSaysWhatOpens) {
  const std::string kept = path_.string() + ".kept";
  const std::string deleted = path_.string() + ".deleted";
  const std::string fifo = path_.string() + ".fifo";
  for (const auto& made : {kept, deleted, fifo}) run_session("sim,capture=" + made);
  std::filesystem::remove(deleted);
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(path_) << "not a capture";
  const std::string names[] = {
      "sim",
      "sim,status=7",
      "sim,colour=red",
      "sim,status=",
      "nosuch",
      "",
      "sim,capture=" + path_.string(),  // exists, and no instrument is kept for the name
      "sim,capture=no-folder/c.pcap",
      "sim,capture=" + kept,     // kept: appends to its file
      "sim,capture=" + deleted,  // kept: makes its file again
      "sim,capture=" + fifo,     // kept: opens uncaptured
      "sim,status=3,capture=" + kept,
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    char text[200];
    const bool explained_open = ondaro_explain_open(name.c_str(), text, sizeof text) == 0;
    const std::int32_t handle = SetPortOpen(test::narrow(name).get());
    EXPECT_EQ(handle > 0, explained_open) << text;
    SetPortClose(handle);
  }
  for (const auto& made : {kept, deleted, fifo}) std::filesystem::remove(made);
}

// Between two opens of a kept name, something else takes its capture's place:
// a link to the capture file moved away, a link to another file, a new file.
// None of them is opened, so none is written; the instrument opens uncaptured.
TEST_F(CaptureFile, OnlyTheCapturesOwnFileIsOpenedAgain) {
  const std::string other = path_.string() + ".other";
  const struct {
    const char* what;
    std::function<void(const std::string& path)> put_in_place;
  } cases[] = {
      {"a link to the capture, moved",
       [&](const std::string& path) {
         std::filesystem::rename(path, other);
         std::filesystem::create_symlink(std::filesystem::absolute(other), path);
       }},
      {"a link to another file",
       [&](const std::string& path) {
         std::ofstream(other) << "keep me";
         std::filesystem::remove(path);
         std::filesystem::create_symlink(std::filesystem::absolute(other), path);
       }},
      {"a new file",
       [&](const std::string& path) {
         std::filesystem::remove(path);
         std::ofstream(path) << "keep me";
       }},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = path_.string() + "." + std::to_string(++number);
    const std::string name = "sim,capture=" + path;
    run_session(name);
    c.put_in_place(path);
    const std::string target = std::filesystem::canonical(path).string();
    const std::uintmax_t size = std::filesystem::file_size(target);
    Watch file(target, IN_OPEN | IN_MODIFY);
    run_session(name);
    EXPECT_EQ(file.events().size(), 0u) << "opened";
    EXPECT_EQ(std::filesystem::file_size(target), size);
    std::filesystem::remove(path);
    std::filesystem::remove(other);
  }
}

// What may stand in a capture's place that is not a regular file.
struct NotAFile {
  const char* what;
  const char* suffix;
  std::function<void(const std::string& path)> make;
};

void make_fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }

// A socket file, as bind leaves it.
void make_socket(const std::string& path) {
  const int bound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bound, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  EXPECT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(bound);
}

// A device node, reached as the open reaches it: through a link.
void make_device(const std::string& path) { std::filesystem::create_symlink("/dev/null", path); }

const NotAFile not_a_file[] = {
    {"a FIFO", ".fifo", make_fifo},
    {"a socket", ".socket", make_socket},
    {"a device", ".device", make_device},
};

// Between two opens of a kept instrument's name, something that is not a
// regular file takes its capture's place. Before, the open waited on it (on a
// FIFO without a reader, for ever) while holding the lock that every call of
// every instrument takes. Now it waits on nothing: another instrument answers
// meanwhile, and this one opens uncaptured and leaves the object alone.
TEST_F(CaptureFile, WhatIsNotARegularFileTakesNoCaptureAndStopsNoCall) {
  ASSERT_NE(std::signal(SIGPIPE, SIG_IGN), SIG_ERR);  // should a FIFO get a reader below
  const std::int32_t other = SetPortOpen(test::narrow("sim").get());
  ASSERT_GT(other, 0);
  for (const NotAFile& object : not_a_file) {
    SCOPED_TRACE(object.what);
    const std::string path = path_.string() + object.suffix;
    const std::string name = "sim,capture=" + path;
    run_session(name);
    std::filesystem::remove(path);
    object.make(path);

    auto opening = std::async(std::launch::async, [&] {
      const std::int32_t handle = SetPortOpen(test::narrow(name).get());
      if (handle > 0) SetPortClose(handle);
      return handle;
    });
    // Time for the open to reach the capture's file.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto other_answers = std::async(std::launch::async, [&] { return _IsBusy(other); });
    const bool answered =
        other_answers.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "another instrument's call waited on the capture's open";
    const bool opened = opening.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    EXPECT_TRUE(opened) << "the open waits on the capture's file";
    if (!opened) ::close(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));  // let it go
    EXPECT_GT(opening.get(), 0) << "the instrument opens, uncaptured";
    EXPECT_EQ(other_answers.get(), 1);
    EXPECT_FALSE(std::filesystem::is_regular_file(path)) << "replaced by a capture";
    std::filesystem::remove(path);
  }
  SetPortClose(other);
}

// The first open of a name with such an object in its capture's place fails,
// and the explanation says what stands there.
TEST_F(CaptureFile, WhatIsNotARegularFileIsNamedWhenTheOpenFails) {
  for (const NotAFile& object : not_a_file) {
    SCOPED_TRACE(object.what);
    const std::string path = path_.string() + object.suffix;
    object.make(path);
    const std::string name = "sim,status=2,capture=" + path;
    EXPECT_EQ(SetPortOpen(test::narrow(name).get()), 0);
    EXPECT_EQ(drivers::explain_open_failure(name),
              "capture file '" + path + "' is " + object.what +
                  "; a capture is written only to a new regular file");
    std::filesystem::remove(path);
  }
}

// The status query and its reply: two requests of 224 bytes each in the file.
inline constexpr std::uintmax_t status_exchange_bytes = 2 * (2 * (16 + 64) + 64);

// A capture goes on past 2 GiB, 32-bit hosts included: its file is made 2 GiB
// long by a sparse hole and its descriptor set at the end, as 2 GiB of requests
// would have left them, and the next requests are still written whole there.
// (The test's own calls take 64-bit offsets.)
TEST_F(CaptureFile, GoesOnPastTwoGibibytes) {
  const std::string name = "sim,capture=" + path_.string();
  const std::int32_t handle = SetPortOpen(test::narrow(name).get());
  ASSERT_GT(handle, 0);
  constexpr std::int64_t hole = (std::int64_t{1} << 31) + 100;
  ASSERT_EQ(::truncate64(path_.c_str(), hole), 0) << std::strerror(errno);
  const std::vector<int> capture = descriptors_on(path_);
  ASSERT_EQ(capture.size(), 1u);
  ASSERT_EQ(::lseek64(capture[0], hole, SEEK_SET), hole);
  EXPECT_EQ(_IsBusy(handle), 1);
  SetPortClose(handle);
  struct stat64 status {};
  ASSERT_EQ(::stat64(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, hole + static_cast<std::int64_t>(status_exchange_bytes));
  EXPECT_NE(status.st_mode & S_IWUSR, 0u) << "cut short";
  // The query's submission, whole, where the hole ends.
  const int file = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  ASSERT_GE(file, 0);
  std::array<std::uint8_t, 16 + 64> record{};
  EXPECT_EQ(::pread64(file, record.data(), record.size(), hole),
            static_cast<ssize_t>(record.size()));
  ::close(file);
  EXPECT_EQ(record[8], 64 + 64) << "its captured length";
  EXPECT_EQ(record[16 + 8], 'S');
  EXPECT_EQ(record[16 + 10], 0x01) << "on the command pipe";
}

// A full disk, made by the file-size limit: the write that crosses it is cut
// short by the kernel. The capture is cut back to the last whole request and
// stops, so that it is not appended to once space comes back; the instrument
// answers throughout.
TEST_F(CaptureFile, AShortWriteLeavesTheLastWholeRequestAndStops) {
  ASSERT_NE(std::signal(SIGXFSZ, SIG_IGN), SIG_ERR);
  const std::string name = "sim,capture=" + path_.string();
  const std::int32_t handle = SetPortOpen(test::narrow(name).get());
  ASSERT_GT(handle, 0);
  const std::uintmax_t opened = std::filesystem::file_size(path_);
  rlimit unlimited{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  // Half-way through the reply request of the fourth status query.
  const std::uintmax_t last_whole = opened + 3 * status_exchange_bytes + status_exchange_bytes / 2;
  rlimit limit = unlimited;
  limit.rlim_cur = last_whole + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(_IsBusy(handle), 1);
  EXPECT_EQ(std::filesystem::file_size(path_), last_whole);

  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(_IsBusy(handle), 1);
  SetPortClose(handle);
  EXPECT_EQ(std::filesystem::file_size(path_), last_whole) << "appended after the torn write";
  expect_whole(read_back());
  EXPECT_TRUE(cut_short(path_));
}

// A file that takes no byte, by the file-size limit: the open fails, and the
// explanation says why (an empty file could still be made).
TEST_F(CaptureFile, AFileThatTakesNoHeaderIsExplained) {
  ASSERT_NE(std::signal(SIGXFSZ, SIG_IGN), SIG_ERR);
  rlimit unlimited{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  rlimit limit = unlimited;
  limit.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string name = "sim,capture=" + path_.string();
  const std::int32_t handle = SetPortOpen(test::narrow(name).get());
  const auto problem = drivers::explain_open_failure(name);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(problem, "capture file '" + path_.string() + "' cannot be written: File too large");
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// A file system of 64 KiB, filled by the capture itself.
class CaptureOnASmallFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/capture-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    if (::mount("tmpfs", folder, "tmpfs", 0, "size=64k") != 0) {
      const int error = errno;
      std::filesystem::remove(folder_);
      folder_.clear();
      GTEST_SKIP() << "cannot mount a 64 KiB tmpfs (" << std::strerror(error)
                   << "); the file-size limit test covers the short write";
    }
  }
  void TearDown() override {
    if (folder_.empty()) return;
    ::umount2(folder_.c_str(), MNT_DETACH);
    std::filesystem::remove(folder_);
  }

  std::filesystem::path folder_;
};

TEST_F(CaptureOnASmallFileSystem, AFullDiskLeavesAValidCaptureThatStops) {
  const auto filler = folder_ / "filler";
  std::ofstream(filler) << std::string(16 * 1024, 'x');
  const auto path = folder_ / "c.pcap";
  const std::int32_t handle = SetPortOpen(test::narrow("sim,capture=" + path.string()).get());
  ASSERT_GT(handle, 0);
  // 400 status queries would take about 180 KB.
  for (int i = 0; i < 400; ++i) ASSERT_EQ(_IsBusy(handle), 1);
  const std::uintmax_t full = std::filesystem::file_size(path);
  EXPECT_LT(full, 64u * 1024);
  std::filesystem::remove(filler);  // space comes back
  for (int i = 0; i < 20; ++i) EXPECT_EQ(_IsBusy(handle), 1);
  SetPortClose(handle);
  EXPECT_EQ(std::filesystem::file_size(path), full) << "appended after the disk filled";
  const Capture capture = test::read_capture(path.string());
  expect_whole(capture);
  EXPECT_TRUE(cut_short(path));
}

// A disk so full that it still takes an empty file, but not the header.
TEST_F(CaptureOnASmallFileSystem, AFullDiskAtTheOpenIsExplained) {
  std::ofstream filler(folder_ / "filler");
  const std::string block(4096, 'x');
  while (filler << block << std::flush) {
  }
  const auto path = folder_ / "c.pcap";
  const std::string name = "sim,capture=" + path.string();
  EXPECT_EQ(SetPortOpen(test::narrow(name).get()), 0);
  EXPECT_EQ(drivers::explain_open_failure(name),
            "capture file '" + path.string() + "' cannot be written: No space left on device");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(CaptureFile, TsharkDecodesIt) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
  run_session("sim,capture=" + path_.string());
  const std::string command = "tshark -r " + path_.string() +
                              " -T fields -e usb.urb_type -e usb.transfer_type"
                              " -e usb.endpoint_address -e usb.capdata 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  std::array<char, 512> line;
  while (std::fgets(line.data(), line.size(), pipe) != nullptr) lines.emplace_back(line.data());
  ASSERT_EQ(::pclose(pipe), 0);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[4].substr(0, lines[4].find('\t', lines[4].find('\t') + 1)), "'S'\t0x03");
  EXPECT_NE(lines[12].find("0x02"), std::string::npos) << lines[12];
  EXPECT_NE(lines[12].find("102030"), std::string::npos) << lines[12];
  EXPECT_NE(lines[7].find("0x81"), std::string::npos) << lines[7];
}

}  // namespace
