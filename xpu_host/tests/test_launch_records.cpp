// Launch records stay bounded in a process that never reads them.
#include <gtest/gtest.h>

#include <string>

#include "launch_records.hpp"

TEST(LaunchRecords, KeepOnlyTheMostRecent) {
  xpu_host::clear_launch_records();
  for (std::size_t i = 0; i <= xpu_host::max_launch_records; ++i) {
    xpu_host::add_launch_record({std::to_string(i)});
  }
  const auto records = xpu_host::launch_records();
  ASSERT_EQ(records.size(), xpu_host::max_launch_records);
  EXPECT_EQ(records.front().label, "1");
  EXPECT_EQ(records.back().label, std::to_string(xpu_host::max_launch_records));
  xpu_host::clear_launch_records();
}
