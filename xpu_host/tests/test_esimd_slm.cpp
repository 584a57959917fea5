// Shared local memory, fence and barrier through the executor: every work-item's slot reaches
// the group's last work-item, groups keep to their own areas, offsets count bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <sycl/ext/intel/esimd.hpp>
#include <sycl/queue.hpp>
#include <vector>

#include "test_half_support.hpp"

namespace {

namespace esimd = sycl::ext::intel::esimd;
using half_test::bits_of;
using half_test::from_bits;

constexpr std::size_t groups = 5, local = 128;

// Lane j of the slot of work-item lid in group g.
std::uint16_t slot_lane(std::size_t g, std::size_t lid, int j) {
  return static_cast<std::uint16_t>((g * local + lid) * 16 + j) & 0x3FFF;
}

// Every work-item stores its 32-byte slot; the last one reads all 4096 bytes back, in the
// layout of the kernels' reduction, after the fence and the barrier.
std::vector<std::uint16_t> gather_slots(bool init_again) {
  std::vector<std::uint16_t> seen(groups * 2048, 0xFFFF);
  std::uint16_t* out = seen.data();
  sycl::queue().submit([&](sycl::handler& h) {
    h.parallel_for(sycl::nd_range<1>(sycl::range<1>(groups * local), sycl::range<1>(local)),
                   [=](sycl::nd_item<1> item) SYCL_ESIMD_KERNEL {
                     esimd::slm_init<4096>();
                     const std::size_t g = item.get_group(0), lid = item.get_local_id(0);
                     esimd::simd<sycl::half, 16> slot;
                     for (int j = 0; j < 16; ++j) slot[j] = from_bits(slot_lane(g, lid, j));
                     esimd::slm_block_store<sycl::half, 16>(static_cast<std::uint32_t>(32 * lid),
                                                            slot);
                     esimd::fence<esimd::fence_mask::global_coherent_fence |
                                  esimd::fence_mask::local_barrier>();
                     esimd::barrier();
                     if (lid != local - 1) return;
                     if (init_again) esimd::slm_init<4096>();
                     for (std::uint32_t q = 0; q < 16; ++q) {
                       esimd::slm_block_load<sycl::half, 128>(256 * q).copy_to(
                           reinterpret_cast<sycl::half*>(out + g * 2048 + 128 * q));
                     }
                   });
  });
  return seen;
}

TEST(SharedLocalMemory, LastWorkItemSeesEverySlotOfItsGroupOnly) {
  for (const bool init_again : {false, true}) {
    const std::vector<std::uint16_t> seen = gather_slots(init_again);
    for (std::size_t g = 0; g < groups; ++g) {
      for (std::size_t lid = 0; lid < local; ++lid) {
        for (int j = 0; j < 16; ++j) {
          ASSERT_EQ(seen[g * 2048 + 16 * lid + j], slot_lane(g, lid, j))
              << "group " << g << " slot " << lid << " lane " << j
              << (init_again ? " after a second slm_init" : "");
        }
      }
    }
  }
}

TEST(SharedLocalMemory, OffsetsCountBytes) {
  std::uint32_t seen[4] = {};
  std::uint32_t* out = seen;
  sycl::queue().submit([&](sycl::handler& h) {
    h.parallel_for(sycl::nd_range<1>(sycl::range<1>(1), sycl::range<1>(1)),
                   [=](sycl::nd_item<1>) SYCL_ESIMD_KERNEL {
                     esimd::slm_init<64>();
                     esimd::slm_block_store<std::uint32_t, 4>(0, esimd::simd<std::uint32_t, 4>(0u));
                     esimd::slm_block_store<std::uint16_t, 2>(
                         6, esimd::simd<std::uint16_t, 2>(std::uint16_t{0xABCD}));
                     esimd::slm_block_load<std::uint32_t, 4>(0).copy_to(out);
                   });
  });
  EXPECT_EQ(seen[0], 0u);
  EXPECT_EQ(seen[1], 0xABCDu << 16);
  EXPECT_EQ(seen[2], 0xABCDu);
  EXPECT_EQ(seen[3], 0u);
}

// A block that leaves the declared area, or any access before slm_init, is a fault of the
// launch, never a write outside the group's memory.
class SharedLocalMemoryBounds : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(SharedLocalMemoryBounds, BlockOutsideTheDeclaredAreaFaults) {
  const std::uint32_t offset = GetParam();
  EXPECT_THROW(sycl::queue().submit([&](sycl::handler& h) {
    h.parallel_for(sycl::nd_range<1>(sycl::range<1>(1), sycl::range<1>(1)),
                   [=](sycl::nd_item<1>) SYCL_ESIMD_KERNEL {
                     esimd::slm_init<64>();
                     esimd::slm_block_store<std::uint32_t, 4>(offset,
                                                              esimd::simd<std::uint32_t, 4>(0u));
                   });
  }),
               sycl::kernel_fault);
}

INSTANTIATE_TEST_SUITE_P(Offsets, SharedLocalMemoryBounds,
                         ::testing::Values(52u, 64u, 65536u, 0xFFFFFFF0u));

TEST(SharedLocalMemory, AccessBeforeInitFaults) {
  EXPECT_THROW(sycl::queue().submit([&](sycl::handler& h) {
    h.parallel_for(sycl::nd_range<1>(sycl::range<1>(1), sycl::range<1>(1)),
                   [=](sycl::nd_item<1>)
                       SYCL_ESIMD_KERNEL { esimd::slm_block_load<std::uint32_t, 4>(0); });
  }),
               sycl::kernel_fault);
}

}  // namespace
