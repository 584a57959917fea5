#pragma once
// The SYCL 2020 subset this platform provides on the host.
#include <sycl/event.hpp>
#include <sycl/exception.hpp>
#include <sycl/half_type.hpp>
#include <sycl/handler.hpp>
#include <sycl/nd_item.hpp>
#include <sycl/queue.hpp>
#include <sycl/range.hpp>
