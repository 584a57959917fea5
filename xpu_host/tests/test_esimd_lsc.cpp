// LSC block loads and stores of 32-bit words: exactly their bytes, in place in any vector,
// never a byte beyond, and a misaligned address faults before any word moves.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sycl/ext/intel/esimd.hpp>
#include <sycl/queue.hpp>

#include "test_half_support.hpp"

namespace {

namespace esimd = sycl::ext::intel::esimd;
namespace lsc = sycl::ext::intel::experimental::esimd;
using half_test::bits_of;

template <int NElts>
esimd::simd<std::uint32_t, NElts> load(const std::uint32_t* p) {
  return lsc::lsc_block_load<std::uint32_t, NElts, lsc::lsc_data_size::default_size,
                             lsc::cache_hint::cached, lsc::cache_hint::cached>(p);
}

template <int NElts>
void store(std::uint32_t* p, esimd::simd<std::uint32_t, NElts> vals) {
  lsc::lsc_block_store<std::uint32_t, NElts, lsc::lsc_data_size::u32, lsc::cache_hint::write_back,
                       lsc::cache_hint::write_back>(p, vals);
}

// Two pages, the second unreadable: data placed to end at the first page's end faults on any
// read past it.
class guarded_pages {
 public:
  guarded_pages() : size_(sysconf(_SC_PAGESIZE)) {
    base_ = static_cast<unsigned char*>(
        mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    EXPECT_EQ(mprotect(base_ + size_, size_, PROT_NONE), 0);
  }
  ~guarded_pages() { munmap(base_, 2 * size_); }
  unsigned char* guard() const { return base_ + size_; }

 private:
  std::size_t size_;
  unsigned char* base_;
};

// The weight slice of the 11008-feature kernel: twelve loads, ten of 64 words, one of 32 and
// one of 16, into one vector of 1376 halves through a word view.
TEST(LscBlockLoad, TwelveLoadsFillASliceWithExactlyItsBytes) {
  const guarded_pages pages;
  auto* slice = reinterpret_cast<std::uint32_t*>(pages.guard() - 2752);
  for (std::uint16_t lane = 0; lane < 1376; ++lane) {
    const sycl::half value(static_cast<float>(lane));
    std::memcpy(reinterpret_cast<unsigned char*>(slice) + 2 * lane, &value, 2);
  }
  esimd::simd<sycl::half, 1376> w;
  auto words = w.bit_cast_view<std::uint32_t>();
  for (int j = 0; j < 10; ++j) words.select<64, 1>(64 * j) = load<64>(slice + 64 * j);
  words.select<32, 1>(640) = load<32>(slice + 640);
  words.select<16, 1>(672) = load<16>(slice + 672);
  for (int lane = 0; lane < 1376; ++lane) {
    ASSERT_EQ(static_cast<float>(w[lane]), static_cast<float>(lane)) << "lane " << lane;
  }
  EXPECT_EQ(static_cast<float>(w[1279]), 1279.0f);
  EXPECT_EQ(static_cast<float>(w[1280]), 1280.0f);
  EXPECT_EQ(static_cast<float>(w[1343]), 1343.0f);
  EXPECT_EQ(static_cast<float>(w[1344]), 1344.0f);
}

// The input tail of the 11008-feature kernel: 44 bytes ending at the end of readable memory.
TEST(LscBlockLoad, TailLoadsReadExactlyFortyFourBytes) {
  const guarded_pages pages;
  auto* tail = reinterpret_cast<std::uint32_t*>(pages.guard() - 44);
  for (std::uint32_t w = 0; w < 11; ++w) tail[w] = 0x01000000u * w + 0x00030201u;
  esimd::simd<std::uint32_t, 12> eight_three(0xFFFFFFFFu), eight_two_one(0xFFFFFFFFu);
  eight_three.select<8, 1>(0) = load<8>(tail);
  eight_three.select<3, 1>(8) = load<3>(tail + 8);
  eight_two_one.select<8, 1>(0) = load<8>(tail);
  eight_two_one.select<2, 1>(8) = load<2>(tail + 8);
  eight_two_one.select<1, 1>(10) = load<1>(tail + 10);
  for (int w = 0; w < 11; ++w) {
    EXPECT_EQ(eight_three[w], tail[w]) << w;
    EXPECT_EQ(eight_two_one[w], tail[w]) << w;
  }
  EXPECT_EQ(eight_three[11], 0xFFFFFFFFu);
  EXPECT_EQ(eight_two_one[11], 0xFFFFFFFFu);
}

TEST(LscBlockLoad, LoadsOfEverySizeTakeTheirWordsInOrder) {
  std::uint32_t memory[64];
  for (std::uint32_t w = 0; w < 64; ++w) memory[w] = 0xA0000000u + w;
  const auto check = [&](auto vals) {
    for (int w = 0; w < decltype(vals)::length; ++w) EXPECT_EQ(vals[w], memory[1 + w]) << w;
  };
  check(load<1>(memory + 1));
  check(load<2>(memory + 1));
  check(load<3>(memory + 1));
  check(load<4>(memory + 1));
  check(load<8>(memory + 1));
  check(load<16>(memory + 1));
  check(load<32>(memory + 1));
}

TEST(LscBlockStore, WritesItsWordsAndNothingElse) {
  std::uint32_t memory[10];
  std::memset(memory, 0xEE, sizeof memory);
  esimd::simd<sycl::half, 16> result;
  for (int i = 0; i < 16; ++i) result[i] = sycl::half(static_cast<float>(i));
  store<8>(memory + 1, result.bit_cast_view<std::uint32_t>());
  EXPECT_EQ(memory[0], 0xEEEEEEEEu);
  EXPECT_EQ(memory[9], 0xEEEEEEEEu);
  EXPECT_EQ(std::memcmp(memory + 1, &result, 32), 0);
}

// Whether the process can read the byte at `p`: the system call fails with EFAULT where a load
// would fault.
bool readable(const void* p) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("no pipe");
  const bool copied = write(pipe_ends[1], p, 1) == 1;
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  return copied;
}

TEST(LscPrefetch, ReadsNothing) {
  const guarded_pages pages;
  const auto* unreadable = reinterpret_cast<const std::uint32_t*>(pages.guard());
  ASSERT_TRUE(readable(unreadable - 1));
  ASSERT_FALSE(readable(unreadable)) << "a prefetch that read the guard would pass unnoticed";
  // Wholly in the guard, and from the last readable word into it: a load of either faults.
  EXPECT_NO_THROW(
      (lsc::lsc_prefetch<std::uint32_t, 64, lsc::lsc_data_size::default_size,
                         lsc::cache_hint::cached, lsc::cache_hint::cached>(unreadable)));
  EXPECT_NO_THROW((lsc::lsc_prefetch<std::uint32_t, 16>(unreadable - 1)));
}

std::string fault_of(void (*access)(unsigned char*), unsigned char* address) {
  try {
    access(address);
  } catch (const sycl::kernel_fault& fault) {
    return fault.what();
  }
  return "no fault";
}

TEST(LscFaults, MisalignedAccessesFaultBeforeMovingAWord) {
  alignas(8) unsigned char memory[80];
  std::memset(memory, 0xEE, sizeof memory);
  for (int skew = 1; skew < 4; ++skew) {
    unsigned char* address = memory + 8 + skew;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%p", static_cast<void*>(address));
    EXPECT_EQ(
        fault_of([](unsigned char* p) { load<16>(reinterpret_cast<std::uint32_t*>(p)); }, address),
        "Address Alignment Error: block load at " + std::string(hex) + " is not 4-byte aligned");
    EXPECT_EQ(
        fault_of([](unsigned char* p) { store<8>(reinterpret_cast<std::uint32_t*>(p), 0u); },
                 address),
        "Address Alignment Error: block store at " + std::string(hex) + " is not 4-byte aligned");
    for (unsigned char byte : memory) ASSERT_EQ(byte, 0xEE) << "a faulting store wrote";
  }
}

TEST(LscFaults, AMisalignedLoadInAKernelFailsTheSubmission) {
  alignas(4) std::uint32_t memory[32] = {};
  const std::uint32_t* misaligned =
      reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const unsigned char*>(memory) + 2);
  sycl::queue q;
  EXPECT_THROW(q.submit([&](sycl::handler& h) {
    h.parallel_for(sycl::nd_range<1>(sycl::range<1>(256), sycl::range<1>(128)),
                   [=](sycl::nd_item<1>) SYCL_ESIMD_KERNEL { load<16>(misaligned); });
  }),
               sycl::kernel_fault);
}

}  // namespace
