/*
 * Plain value types that carry a launch's sizes and offset from the caller to the executor. An
 * nd_range stores whatever it is given; the handler checks integer limits and the executor checks
 * that the local size divides the global one.
 */
#pragma once
// One-dimensional index spaces: the only kind the kernels launch.
#include <cstddef>

namespace sycl {
inline namespace _V1 {

template <int Dims = 1>
class range;

template <>
class range<1> {
 public:
  range(std::size_t size) : size_(size) {}
  std::size_t get(int) const { return size_; }
  std::size_t operator[](int) const { return size_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
};

template <int Dims = 1>
class id;

template <>
class id<1> {
 public:
  id(std::size_t value = 0) : value_(value) {}
  std::size_t get(int) const { return value_; }
  std::size_t operator[](int) const { return value_; }
  operator std::size_t() const { return value_; }

 private:
  std::size_t value_;
};

template <int Dims = 1>
class nd_range;

template <>
class nd_range<1> {
 public:
  nd_range(range<1> global, range<1> local, id<1> offset = id<1>())
      : global_(global), local_(local), offset_(offset) {}
  range<1> get_global_range() const { return global_; }
  range<1> get_local_range() const { return local_; }
  range<1> get_group_range() const {
    // 1024 items in groups of 256 give 4 groups. A zero local size, as in the handler's initial
    // geometry, yields 0 instead of a division by zero, and a remainder is dropped: 10 by 4 gives
    // 2.
    return range<1>(local_.size() ? global_.size() / local_.size() : 0);
  }
  id<1> get_offset() const { return offset_; }

 private:
  range<1> global_;
  range<1> local_;
  id<1> offset_;
};

}  // namespace _V1
}  // namespace sycl
