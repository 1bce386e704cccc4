// SPDX-License-Identifier: GPL-3.0-or-later
// Replaces the global allocation functions so a test can make one allocation fail.
#include "allocation_failure.h"

#include <cstdlib>
#include <new>

namespace quintavo::testing {
namespace {
// Zero means nothing is armed. The replaced operators below all reach this one variable through
// allocate, so whichever form first asks for the armed size takes the failure.
std::size_t armed_size = 0;
}

// Arming again replaces the earlier size, and passing 0 disarms.
void fail_next_allocation_of(std::size_t bytes) { armed_size = bytes; }

// Stays true until a request of the armed size comes, so a test can tell whether its failure was
// really met.
bool allocation_failure_pending() { return armed_size != 0; }

}  // namespace quintavo::testing

namespace {

void* allocate(std::size_t bytes, std::size_t alignment) {
  // Compares the size as the caller asked for it, before the rounding below. Disarming comes
  // before the throw, so a retry of the same size succeeds.
  if (quintavo::testing::armed_size != 0 && bytes == quintavo::testing::armed_size) {
    quintavo::testing::armed_size = 0;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for exhaustion below, while operator new must
  // return a non-null pointer even for zero bytes.
  if (bytes == 0) bytes = 1;
  void* p = nullptr;
  // aligned_alloc gets a size rounded up to a multiple of the alignment: 100 bytes at 64 become
  // (100 + 63) / 64 * 64 = 128.
  if (alignment <= alignof(std::max_align_t))
    p = std::malloc(bytes);
  else
    p = std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Turns an armed or a real failure into the null that the nothrow forms promise; an exception
// leaving a noexcept function would end the program.
void* allocate_nothrow(std::size_t bytes, std::size_t alignment) noexcept {
  try {
    return allocate(bytes, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

constexpr std::size_t plain = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t n) { return allocate(n, plain); }
void* operator new[](std::size_t n) { return allocate(n, plain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, plain);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, plain);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, static_cast<std::size_t>(a));
}
// malloc and aligned_alloc memory both go back through free, so every delete form can ignore the
// size and alignment it is given.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
