/*
 * Answers a kernel's questions about where it runs from three ids given at construction and a copy
 * of the launch's nd_range. Nothing is checked or changed afterwards, and the int dimension
 * arguments are ignored because there is one dimension.
 */
#pragma once
// A work-item's position in a one-dimensional ND-range.
#include <cstddef>
#include <sycl/range.hpp>

namespace sycl {
inline namespace _V1 {

template <int Dims = 1>
class nd_item;

template <>
class nd_item<1> {
 public:
  // Built by the executor only.
  nd_item(std::size_t global_id, std::size_t local_id, std::size_t group, const nd_range<1>& ndr)
      : global_id_(global_id), local_id_(local_id), group_(group), ndr_(ndr) {}

  std::size_t get_global_id(int = 0) const { return global_id_; }
  // The stored global id already includes the launch offset, so it is taken off here to count from
  // zero: id 13 with offset 10 gives 3. An id below the offset would wrap around, the type being
  // unsigned.
  std::size_t get_global_linear_id() const { return global_id_ - ndr_.get_offset(); }
  std::size_t get_local_id(int = 0) const { return local_id_; }
  std::size_t get_local_linear_id() const { return local_id_; }
  std::size_t get_group_linear_id() const { return group_; }
  std::size_t get_group(int) const { return group_; }
  range<1> get_local_range() const { return ndr_.get_local_range(); }
  std::size_t get_local_range(int) const { return ndr_.get_local_range().size(); }
  range<1> get_global_range() const { return ndr_.get_global_range(); }
  range<1> get_group_range() const { return ndr_.get_group_range(); }
  nd_range<1> get_nd_range() const { return ndr_; }

 private:
  std::size_t global_id_;
  std::size_t local_id_;
  std::size_t group_;
  nd_range<1> ndr_;
};

}  // namespace _V1
}  // namespace sycl
