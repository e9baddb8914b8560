/*
 * Runs an instrument's worker as a child process and turns the calls of its links into request and
 * reply frames on a socket pair. channel_mutex_ guards the channel and the process id and is held
 * for a whole exchange, so requests run one at a time. links_mutex_ guards the links, the lock's
 * holder and the cached identity. It may be taken while channel_mutex_ is held, but not the other
 * way round: methods release it before they call request. A failed exchange replaces the worker.
 */
#include "instrument_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "log.h"

namespace server {
namespace {

// The worker's end of the channel, where the worker finds it.
constexpr int worker_channel_fd = 3;

}  // namespace

// A worker that cannot be started does not fail the constructor: channel_ stays -1, and the next
// request tries again.
InstrumentProcess::InstrumentProcess(WorkerCommand command, std::string name, std::size_t max_links,
                                     std::chrono::milliseconds answer_limit)
    : command_(std::move(command)),
      name_(std::move(name)),
      max_links_(max_links),
      answer_limit_(answer_limit) {
  const std::lock_guard hold(channel_mutex_);
  start_worker();
}

InstrumentProcess::~InstrumentProcess() {
  const std::lock_guard hold(channel_mutex_);
  end_worker();
}

void InstrumentProcess::start_worker() {
  int ends[2];
  // Close-on-exec keeps the ends out of other programs started from this process. Another worker
  // holding a copy of the parent's end would keep this channel open after end_worker closes it.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    log_line(name_ + ": cannot make the worker's channel: " + std::strerror(errno));
    return;
  }
  // Everything the child needs is made before the fork: after it, a
  // threaded parent's child may only make system calls.
  std::vector<std::string> arguments = {"ondaro-server", "--worker", "--model",
                                        command_.model,  "--device", command_.device};
  if (!command_.clock.empty()) arguments.insert(arguments.end(), {"--clock", command_.clock});
  if (!command_.volts.empty()) arguments.insert(arguments.end(), {"--volts", command_.volts});
  // argv points into the strings of arguments, which must not change from here to execv.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before the prctl sends no signal any more; the child sees by its changed
    // parent that it was orphaned.
    if (getppid() != parent) _exit(1);
    // The signal mask and ignored signals survive execv, so the worker would otherwise inherit
    // those of the server's thread.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (dup2(ends[1], worker_channel_fd) < 0) _exit(1);
    execv(command_.executable.c_str(), argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and buffered output copied
    // from the parent; request later logs "ended with status 127".
    _exit(127);
  }
  // While the parent held this end too, a read would not see the channel close when the worker
  // dies.
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    log_line(name_ + ": cannot start its worker: " + std::strerror(errno));
    return;
  }
  channel_ = ends[0];
  pid_ = pid;
  limit_reads(channel_, answer_limit_);
}

void InstrumentProcess::end_worker() {
  if (channel_ >= 0) close(channel_);  // the worker ends when its channel does
  channel_ = -1;
  // To waitpid and kill, -1 means any child or every process, so it must not get past here.
  if (pid_ <= 0) return;
  // A worker in the middle of a hung call is not waited for.
  for (int tries = 0; tries < 50; ++tries) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    usleep(20000);
  }
  // After 50 tries of 20 ms, about one second, the worker is killed; the blocking waitpid then
  // reaps it, so no zombie is left.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Sends one frame and waits for its reply. On failure it finds out how the worker ended, starts
// another and returns nullopt; the request is not sent again, as the lost worker may have executed
// part of it.
std::optional<std::string> InstrumentProcess::request(WorkerOperation operation, LinkId link,
                                                      std::string_view body) {
  const std::lock_guard hold(channel_mutex_);
  if (channel_ < 0) start_worker();
  if (channel_ >= 0 && write_frame(channel_, request_frame(operation, link, body))) {
    if (auto reply = read_frame(channel_)) return reply;
  }
  // A worker that died has closed its channel, yet may take a moment to be reaped.
  int status = 0;
  bool ended = false;
  // Waits at most 20 times 10 ms. A worker still running after that counts as hung, not dead.
  for (int tries = 0; pid_ > 0 && !ended && tries < 20; ++tries) {
    ended = waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended) usleep(10000);
  }
  // The id is reaped and may be given to another process, so it must not be signalled or waited
  // for again.
  if (ended) pid_ = -1;
  const std::string how =
      !ended ? "stopped answering"
      : WIFSIGNALED(status)
          ? std::string("was killed by signal ") + std::to_string(WTERMSIG(status))
          : "ended with status " + std::to_string(WEXITSTATUS(status));
  // Killing a hung worker first spares end_worker most of its second of waiting.
  if (pid_ > 0) kill(pid_, SIGKILL);
  end_worker();
  start_worker();
  log_line(name_ + ": its worker " + how + "; started it again (process " + std::to_string(pid_) +
           ")");
  tell_links_memory_lost();
  return std::nullopt;
}

// Called with channel_mutex_ held. A link that the new worker cannot be told
// about is told by the next worker, if any: a failure here is not retried.
void InstrumentProcess::tell_links_memory_lost() {
  std::vector<LinkId> open;
  {
    // The ids are copied so that links_mutex_ is not held during the exchanges with the worker.
    const std::lock_guard hold(links_mutex_);
    open.assign(links_.begin(), links_.end());
  }
  for (const LinkId link : open) {
    // This uses the channel directly, since request would lock channel_mutex_ a second time. Each
    // reply is read before the next frame, or a later request would take it for its own.
    if (channel_ < 0 ||
        !write_frame(channel_, request_frame(WorkerOperation::memory_lost, link, {})) ||
        !read_frame(channel_)) {
      return;
    }
  }
}

std::optional<LinkId> InstrumentProcess::open_link(std::string_view transport,
                                                   std::string_view peer) {
  std::unique_lock hold(links_mutex_);
  if (links_.size() >= max_links_) {
    hold.unlock();
    log_line(name_ + ": refused a " + std::string(transport) + " link from " + std::string(peer) +
             ": it has its most links (" + std::to_string(max_links_) + ")");
    return std::nullopt;
  }
  // Ids count up from 1, which leaves 0 for requests that belong to no link, such as identity and
  // stop_output.
  const LinkId link = next_link_++;
  links_.insert(link);
  hold.unlock();
  log_line(name_ + ": link " + std::to_string(link) + " opened (" + std::string(transport) +
           " from " + std::string(peer) + ")");
  return link;
}

void InstrumentProcess::close_link(LinkId link) {
  {
    const std::lock_guard hold(links_mutex_);
    // The link is erased before the worker is told, so a second close returns here and sends
    // nothing.
    if (links_.erase(link) == 0) return;
    if (lock_holder_ == link) {
      lock_holder_.reset();
      lock_changed_.notify_all();
    }
  }
  request(WorkerOperation::close_link, link, {});
  log_line(name_ + ": link " + std::to_string(link) + " closed");
}

// Waiting releases `held`, so another link can unlock meanwhile. A wait of zero just tests the
// state once.
ExecuteResult InstrumentProcess::wait_for_lock(std::unique_lock<std::mutex>& held, LinkId link,
                                               std::chrono::milliseconds wait) {
  const auto usable = [&] {
    // A closed link also ends the wait; that is why the link is looked up again before the lock is
    // judged.
    return !links_.contains(link) || !lock_holder_ || lock_holder_ == link;
  };
  lock_changed_.wait_for(held, wait, usable);
  if (!links_.contains(link)) return ExecuteResult::link_gone;
  return usable() ? ExecuteResult::done : ExecuteResult::locked;
}

Execution InstrumentProcess::execute(LinkId link, std::string_view message,
                                     std::chrono::milliseconds lock_wait) {
  {
    std::unique_lock hold(links_mutex_);
    const ExecuteResult allowed = wait_for_lock(hold, link, lock_wait);
    if (allowed != ExecuteResult::done) return {allowed, {}};
  }
  // links_mutex_ is free again by now, so other links can open, close or unlock during a long
  // message. An empty reply is still `done`; only nullopt means a lost worker.
  auto reply = request(WorkerOperation::execute, link, message);
  if (!reply) return {ExecuteResult::worker_lost, {}};
  return {ExecuteResult::done, std::move(*reply)};
}

std::uint8_t InstrumentProcess::status_byte(LinkId link) {
  const auto reply = request(WorkerOperation::status_byte, link, {});
  // A lost worker or a reply of another size reads as 0, the same as a status with no bit set.
  return reply && reply->size() == 1 ? static_cast<std::uint8_t>((*reply)[0]) : 0;
}

Execution InstrumentProcess::trigger(LinkId link, std::chrono::milliseconds lock_wait) {
  return execute(link, "*TRG", lock_wait);
}

// Queued like other requests, so it does not interrupt a message being executed.
void InstrumentProcess::device_clear(LinkId link) {
  request(WorkerOperation::device_clear, link, {});
}

// A link that already holds the lock gets `taken` at once. Locks are not counted: after two calls,
// one unlock releases it.
LockResult InstrumentProcess::lock(LinkId link, std::chrono::milliseconds wait) {
  std::unique_lock hold(links_mutex_);
  switch (wait_for_lock(hold, link, wait)) {
    case ExecuteResult::done:
      lock_holder_ = link;
      return LockResult::taken;
    case ExecuteResult::link_gone:
      return LockResult::link_gone;
    default:
      return LockResult::held_elsewhere;
  }
}

bool InstrumentProcess::unlock(LinkId link) {
  const std::lock_guard hold(links_mutex_);
  // With no holder the empty optional differs from any link, so this returns false too.
  if (lock_holder_ != link) return false;
  lock_holder_.reset();
  lock_changed_.notify_all();
  return true;
}

std::string InstrumentProcess::identity() {
  {
    const std::lock_guard hold(links_mutex_);
    if (identity_) return *identity_;
  }
  const auto reply = request(WorkerOperation::identity, 0, {});
  if (!reply) return "ONDARO,unknown,unknown,unknown";
  remember_identity(*reply);
  return *reply;
}

std::optional<std::string> InstrumentProcess::first_identity() {
  std::optional<std::string> reply;
  {
    const std::lock_guard hold(channel_mutex_);
    // Bypasses request, which would start another worker on failure.
    if (channel_ >= 0 && write_frame(channel_, request_frame(WorkerOperation::identity, 0, {}))) {
      reply = read_frame(channel_);
    }
  }
  if (reply) remember_identity(*reply);
  return reply;
}

// Kept once the instrument told its firmware version; asked again until then.
void InstrumentProcess::remember_identity(const std::string& identity) {
  // An identity such as "ONDARO,A,1,unknown" is not cached, so a later call can still pick up the
  // version.
  if (identity.ends_with(",unknown")) return;
  const std::lock_guard hold(links_mutex_);
  identity_ = identity;
}

void InstrumentProcess::stop_output() { request(WorkerOperation::stop_output, 0, {}); }

pid_t InstrumentProcess::worker_pid() {
  const std::lock_guard hold(channel_mutex_);
  return pid_;
}

std::size_t InstrumentProcess::open_links() {
  const std::lock_guard hold(links_mutex_);
  return links_.size();
}

}  // namespace server
