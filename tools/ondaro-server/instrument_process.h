#pragma once
// An instrument served by a worker process of its own, which loads the model's
// library and executes the messages of all the instrument's links in one
// queue. A worker that dies or stops answering is started again (and the log
// says so); the links keep their ids, their error queues start empty.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "instrument_links.h"
#include "worker_channel.h"

namespace server {

struct WorkerCommand {
  std::string executable;  // this program, which runs as the worker with --worker
  std::string model;
  std::string device;
  std::string clock = {};  // the instrument's --clock and --volts; empty when not given
  std::string volts = {};
};

class InstrumentProcess final : public InstrumentLinks {
 public:
  // `name` is how the log calls it ("instrument 0 (sim)"); `answer_limit` how
  // long the worker may take over one request before it is taken as hung.
  InstrumentProcess(WorkerCommand command, std::string name, std::size_t max_links,
                    std::chrono::milliseconds answer_limit);
  ~InstrumentProcess() override;  // ends the worker
  InstrumentProcess(const InstrumentProcess&) = delete;
  InstrumentProcess& operator=(const InstrumentProcess&) = delete;

  std::optional<LinkId> open_link(std::string_view transport, std::string_view peer) override;
  void close_link(LinkId link) override;
  Execution execute(LinkId link, std::string_view message,
                    std::chrono::milliseconds lock_wait) override;
  std::uint8_t status_byte(LinkId link) override;
  Execution trigger(LinkId link, std::chrono::milliseconds lock_wait) override;
  void device_clear(LinkId link) override;
  LockResult lock(LinkId link, std::chrono::milliseconds wait) override;
  bool unlock(LinkId link) override;
  std::string identity() override;

  // The identity as the worker first tells it, without starting another
  // worker when it fails: nullopt then.
  std::optional<std::string> first_identity();
  // Stops the waveform, for --stop-on-exit.
  void stop_output();
  // The worker's process id, for the log and the tests.
  pid_t worker_pid();
  std::size_t open_links();

 private:
  // The worker's reply, or nullopt when it died or hung (it is started again).
  std::optional<std::string> request(WorkerOperation operation, LinkId link, std::string_view body);
  void start_worker();
  // Tells each open link of a new worker that the lost one's state is gone.
  void tell_links_memory_lost();
  void remember_identity(const std::string& identity);
  void end_worker();
  // Waits, holding links_mutex_ through `held`, until the lock is free or this link's.
  ExecuteResult wait_for_lock(std::unique_lock<std::mutex>& held, LinkId link,
                              std::chrono::milliseconds wait);

  const WorkerCommand command_;
  const std::string name_;
  const std::size_t max_links_;
  const std::chrono::milliseconds answer_limit_;

  std::mutex channel_mutex_;  // the instrument's one queue: one request at a time
  int channel_ = -1;
  pid_t pid_ = -1;

  std::mutex links_mutex_;
  std::condition_variable lock_changed_;
  std::set<LinkId> links_;
  LinkId next_link_ = 1;
  std::optional<LinkId> lock_holder_;
  std::optional<std::string> identity_;
};

}  // namespace server
