// Each DLL called from several threads at once through the relay driver: an
// upload to the instrument behind one device while two threads query the one
// behind the other on a single handle.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dll_test.h"
#include "waveform_requests.h"

namespace {

class Threads : public wine_test::BothDlls {};

DWORD WINAPI run_job(void* job) {
  (*static_cast<std::function<void()>*>(job))();
  return 0;
}

// Runs each of `jobs` on a thread of its own (the win32 thread model has no std::thread).
void run_together(std::vector<std::function<void()>>& jobs) {
  std::vector<HANDLE> threads;
  for (auto& job : jobs) threads.push_back(CreateThread(nullptr, 0, run_job, &job, 0, nullptr));
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

TEST_P(Threads, AnUploadOnOneDeviceAndQueriesOnTheOtherStayApart) {
  plug("busy=1");
  const std::int32_t uploading = open_vb();
  sim::Instrument& queried = wine_test::plug_new_instrument(1, "status=77");
  const std::string version = queried.options().version;
  const std::int32_t answering =
      dll().SetPortOpen(wine_test::narrow(wine_test::device_names[1]).get());
  ASSERT_GT(uploading, 0);
  ASSERT_GT(answering, 0);

  std::atomic<int> interrupted{0};
  std::atomic<int> wrong{0};
  std::vector<std::function<void()>> jobs;
  jobs.emplace_back([&] {
    for (int round = 0; round < 2; ++round) {
      auto record = waveform_testing::make_record(16000, 0, 0);
      dll().LanceGenerateur(uploading, 0, record.get());
      if (record->NbreData != 0) ++interrupted;
    }
  });
  for (int thread = 0; thread < 2; ++thread) {
    jobs.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (dll()._IsBusy(answering) != 77) ++wrong;
        char buffer[65] = {};
        if (dll()._GetVersion(answering, buffer) != 1 || buffer != version) ++wrong;
      }
    });
  }
  run_together(jobs);

  EXPECT_EQ(interrupted.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  dll().SetPortClose(uploading);
  dll().SetPortClose(answering);
}

ONDARO_INSTANTIATE_FOR_BOTH_DLLS(Threads);

}  // namespace
