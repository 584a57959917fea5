// Kernels not declared to wait at most once follow any number of barriers, a number that may
// change from one launch to the next, from any number of threads: nothing about a kernel is
// learnt from its launches.
#include <gtest/gtest.h>

#include <cstdint>
#include <sycl/detail/work_group.hpp>
#include <thread>
#include <vector>

#include "launch.hpp"

namespace {

constexpr std::size_t local = 128;

// Barriers in a loop, as many as the launch says: every work-item ends with the value that
// started `rounds` places after it. Each test has a kernel of its own.
template <int Test>
std::vector<std::uint32_t> rotate_slots(std::size_t rounds) {
  std::vector<std::uint32_t> out(local);
  std::uint32_t* dst = out.data();
  launch(1, local, [=](sycl::nd_item<1> it) {
    auto* slm = static_cast<std::uint32_t*>(sycl::detail::group_slm_init(8 * local));
    const std::size_t lid = it.get_local_id(0);
    std::uint32_t value = static_cast<std::uint32_t>(lid);
    for (std::size_t r = 0; r < rounds; ++r) {
      slm[(r % 2) * local + lid] = value;
      sycl::detail::group_barrier();
      value = slm[(r % 2) * local + (lid + 1) % local];
    }
    dst[lid] = value;
  });
  return out;
}

std::vector<std::uint32_t> rotated(std::size_t rounds) {
  std::vector<std::uint32_t> out(local);
  for (std::size_t lid = 0; lid < local; ++lid) out[lid] = (lid + rounds) % local;
  return out;
}

TEST(BarrierCounts, AnyCountRunsInStepAtEveryLaunch) {
  for (const std::size_t rounds : {1, 0, 2, 1, 5, 7}) {
    EXPECT_EQ(rotate_slots<0>(rounds), rotated(rounds)) << rounds << " barriers";
  }
}

TEST(BarrierCounts, ChangingCountsFromSeveralThreadsAllRun) {
  constexpr int threads = 4, launches = 60;
  std::vector<int> wrong(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, &wrong] {
      for (int i = 0; i < launches; ++i) {
        const std::size_t rounds = static_cast<std::size_t>((t + i) % 3);
        try {
          wrong[t] += rotate_slots<1>(rounds) != rotated(rounds);
        } catch (...) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(wrong, std::vector<int>(threads, 0));
}

}  // namespace
