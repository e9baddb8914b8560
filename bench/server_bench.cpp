// ondaro-server's costs, each beside a peer measured in the same run, on
// loopback with the simulated instrument:
//   IdnRoundTrip     *IDN? through the server against the same line through a
//                    minimal echo server: server_us, echo_us, ratio (goal <= 1.5)
//   UploadBlock      a 16000-sample block (DATA:ARB:DAC, then OUTP ON and *OPC?)
//                    against the library's own upload of the same samples in
//                    this process and the protocol's waits (two upload markers):
//                    server_ms, library_ms, waits_ms, beyond_waits_pct (the
//                    server's time beyond the waits, goal <= 1), beyond_library_pct
//   IdleLinkMemory   the server's resident memory (main and worker processes)
//                    per idle link, over 200 links: kib_per_link (goal <= 64)
// The server is ONDARO_SERVER as the build made it; run with
// --benchmark_repetitions=N for the min, median and max of each figure.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device_name.h"
#include "exports.h"
#include "min_max.h"
#include "models.h"
#include "ondaro.h"
#include "protocol_facts.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The caller owns the returned descriptor and closes it; a refused connection throws instead of
// returning -1.
int connect_to(std::uint16_t port) {
  const int link = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(link, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  int yes = 1;
  // Without this, Nagle's algorithm may hold back a small send until earlier data is acknowledged,
  // and that delay would be counted in the round trip.
  setsockopt(link, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return link;
}

// A send may take only part of the bytes, so the loop drops what was taken and sends the rest.
// MSG_NOSIGNAL turns a closed peer into an error return, and so an exception, where SIGPIPE would
// end the process.
void send_all(int link, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(link, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("the link closed");
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Reads one byte per call so that nothing past the newline is taken: no buffer survives between
// calls, and a later reply stays in the socket. The newline is not part of the result.
std::string read_line(int link) {
  std::string line;
  char c = 0;
  while (recv(link, &c, 1, 0) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  throw std::runtime_error("the link closed");
}

// The message must carry its own newline and draw exactly one reply line: with none this blocks,
// and a second would be taken as the answer to the next call.
std::string ask(int link, std::string_view message) {
  send_all(link, message);
  return read_line(link);
}

// ondaro-server on ports the system picks, ended with SIGTERM; without VXI-11
// and mDNS, which would reach the machine's rpcbind and avahi-daemon.
class Server {
 public:
  // Returns only once the server logs that it is serving. The SCPI line has to come before that
  // one, because the port the system picked is known from nowhere else.
  explicit Server(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {ONDARO_SERVER, "--scpi-port", "0", "--http-port", "0",
                                         "--no-vxi11", "--no-mdns"});
    int log[2];
    if (pipe(log) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // The parent learns the port from the server's stderr, so that stream becomes the pipe.
      dup2(log[1], 2);
      std::vector<char*> argv;
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
      // the parent; the parent then reads end of file and throws.
      _exit(127);
    }
    // While the parent held a write end, fgets would never see end of file from a server that died
    // early.
    close(log[1]);
    log_ = fdopen(log[0], "r");
    static const std::regex scpi(".*SCPI on 127\\.0\\.0\\.1:(\\d+)\n?");
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), log_) != nullptr) {
      std::cmatch found;
      if (std::regex_match(line.data(), found, scpi)) port_ = std::stoi(found[1]);
      if (std::string_view(line.data()).starts_with("ondaro-server: serving")) return;
    }
    throw std::runtime_error("the server did not start");
  }
  ~Server() {
    // The log is closed last, so the server still has a reader for what it writes while it shuts
    // down.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::fclose(log_);
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::FILE* log_ = nullptr;
  int port_ = 0;
};

// The peer of a round trip: echoes every byte back, one thread per link.
class EchoServer {
 public:
  // Port 0 lets the system choose, and getsockname reads the choice back. The thread starts after
  // listen, so a client may connect before accept is reached. It serves a single link and ends
  // when that link closes.
  EchoServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int link = accept(listener_, nullptr, nullptr);
      if (link < 0) return;
      int yes = 1;
      setsockopt(link, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      std::array<char, 4096> bytes{};
      ssize_t got = 0;
      while ((got = recv(link, bytes.data(), bytes.size(), 0)) > 0) {
        send(link, bytes.data(), static_cast<std::size_t>(got), MSG_NOSIGNAL);
      }
      close(link);
    });
  }
  ~EchoServer() {
    // Wakes the thread if it still waits in accept. A thread already serving a link returns only
    // when the client closes its end, so that must happen before this destructor joins.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

void IdnRoundTrip(benchmark::State& state) {
  const Server server({"--device", "sim"});
  const EchoServer echo;
  const int instrument = connect_to(server.port());
  const int peer = connect_to(echo.port());
  double server_seconds = 0;
  double echo_seconds = 0;
  // Both peers are timed in each iteration, so a change in the machine's load falls on both.
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(ask(instrument, "*IDN?\n"));
    server_seconds += seconds_since(start);
    start = Clock::now();
    // The echo returns what it is sent, so it gets a line shaped like an identification reply, not
    // the short query.
    benchmark::DoNotOptimize(ask(peer, "ONDARO,full,sim,OndaSim FX2 1.0\n"));
    echo_seconds += seconds_since(start);
  }
  close(instrument);
  // Ends the echo thread's recv loop, which the destructor of echo waits for.
  close(peer);
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["server_us"] = server_seconds / rounds * 1e6;
  state.counters["echo_us"] = echo_seconds / rounds * 1e6;
  state.counters["ratio"] = server_seconds / echo_seconds;
}

// A sine of the full model's most samples, as DAC codes; `phase` makes each upload new.
std::vector<std::int16_t> codes(int phase) {
  std::vector<std::int16_t> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // At 0.01 radian a sample, 16000 samples span 160 radians, about 25 periods. The factor 32767
    // keeps both peaks within 16 bits.
    samples[i] = static_cast<std::int16_t>(32767 * std::sin(0.01 * static_cast<double>(i) + phase));
  }
  return samples;
}

void UploadBlock(benchmark::State& state) {
  const Server server({"--device", "sim"});
  const int instrument = connect_to(server.port());
  const ondactl::Model& model = ondactl::model_named("full");
  const ondactl::Exports exports = ondactl::load_exports(model.library);
  const ondactl::Bstr name("sim");
  const std::int32_t port = exports.SetPortOpen(name.get());
  auto record = std::make_unique<DATA_GENERATEUR>();
  double server_seconds = 0;
  double library_seconds = 0;
  int phase = 0;
  for (auto _ : state) {
    const std::vector<std::int16_t> samples = codes(++phase);
    std::string block(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    const std::string length = std::to_string(block.size());
    // A definite-length block: a digit count, the length, then the bytes. 16000 samples make 32000
    // bytes, so the header is #532000. The length is what lets the binary data hold newline bytes.
    // Only *OPC? replies, which gives ask its one line.
    const std::string message = "DATA:ARB:DAC w,#" + std::to_string(length.size()) + length +
                                block + ";:FUNC:ARB w;:OUTP ON;*OPC?\n";
    auto start = Clock::now();
    if (ask(instrument, message) != "1") state.SkipWithError("the upload was not answered");
    server_seconds += seconds_since(start);
    record->NbreData = static_cast<std::int32_t>(samples.size());
    record->BaseDeTemps = 0;
    record->Reload = 0;
    // Shifts signed codes to unsigned ones: -32767 becomes 1, 0 becomes 32768 and 32767 becomes
    // 65535. The loop runs before the clock restarts, so library_seconds leaves it out.
    for (std::size_t i = 0; i < samples.size(); ++i) record->BufferOut[i] = samples[i] + 32768;
    start = Clock::now();
    exports.LanceGenerateur(port, 1, record.get());
    library_seconds += seconds_since(start);
  }
  exports.SetPortClose(port);
  close(instrument);
  const auto rounds = static_cast<double>(state.iterations());
  const double waits = 2 * protocol::facts.upload_marker_wait_ms / 1000.0;
  state.counters["server_ms"] = server_seconds / rounds * 1e3;
  state.counters["library_ms"] = library_seconds / rounds * 1e3;
  state.counters["waits_ms"] = waits * 1e3;
  // With waits of 0.2 s, a server mean of 0.202 s gives 1 percent. The next figure divides by the
  // same waits: a mean 0.001 s above the library's gives 0.5 percent.
  state.counters["beyond_waits_pct"] = (server_seconds / rounds - waits) / waits * 100;
  state.counters["beyond_library_pct"] = (server_seconds - library_seconds) / rounds / waits * 100;
}

// Sums the process and its direct children, not their descendants. A process that has ended by the
// time it is read adds nothing.
long resident_kib(pid_t pid) {
  long total = 0;
  std::vector<pid_t> processes{pid};
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  for (pid_t child = 0; children >> child;) processes.push_back(child);
  for (const pid_t process : processes) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);) {
      // The text after the six characters of the label is blanks, a number and a unit; stol skips
      // the blanks and stops at the unit.
      if (line.starts_with("VmRSS:")) total += std::stol(line.substr(6));
    }
  }
  return total;
}

void IdleLinkMemory(benchmark::State& state) {
  constexpr int links = 200;
  for (auto _ : state) {
    const Server server({"--device", "sim", "--max-links", "256"});
    std::vector<int> open;
    // The first link is opened and used before the base reading, so memory the server takes once,
    // on first use, is not charged to the 200 links.
    open.push_back(connect_to(server.port()));
    ask(open.back(), "*IDN?\n");
    const long before = resident_kib(server.pid());
    for (int i = 1; i <= links; ++i) {
      open.push_back(connect_to(server.port()));
      // connect can succeed while the link still waits in the kernel's queue; a reply proves that
      // the server has taken it up.
      ask(open.back(), "*IDN?\n");
    }
    const long after = resident_kib(server.pid());
    for (const int link : open) close(link);
    // Growth of 8000 KiB over the 200 links would give 40.
    state.counters["kib_per_link"] = static_cast<double>(after - before) / links;
  }
}

}  // namespace

// The work is done in another process and thread, which this thread's CPU time would miss.
BENCHMARK(IdnRoundTrip)->Apply([](auto* benchmark) { with_min_max(benchmark)->UseRealTime(); });
BENCHMARK(UploadBlock)->Apply([](auto* benchmark) {
  // Each iteration sits through the upload waits twice, once per peer, so a small fixed count
  // bounds the run.
  with_min_max(benchmark)->Iterations(10)->UseRealTime();
});
BENCHMARK(IdleLinkMemory)->Apply([](auto* benchmark) {
  // An iteration starts its own server and overwrites the counter, so the spread comes from
  // repetitions.
  with_min_max(benchmark)->Iterations(1)->UseRealTime();
});
BENCHMARK_MAIN();
