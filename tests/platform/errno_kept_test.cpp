// SPDX-License-Identifier: GPL-3.0-or-later
// The error number is the failed call's errno even when building the place allocates and the
// allocator leaves errno changed (which it may: a heap that cannot grow sets ENOMEM, then maps).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/directory.h"
#include "platform/failure.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "support/scratch.h"

namespace {

// Replaces the program's global operator new and delete so that, while this flag is set, each
// successful allocation leaves ENOMEM in errno. The tests make a call fail with the flag set and
// check that the io_error still carries the number for the call's own errno. The helper below sets
// the flag just around the code under test; the flag is a plain bool, so that code has to allocate
// on one thread.
bool allocations_clobber_errno = false;

void* allocate(std::size_t size) noexcept {
  // malloc(0) may return null, which would pass for a failed allocation, so at least one byte is
  // asked for.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr && allocations_clobber_errno) errno = ENOMEM;
  return p;
}

void* allocate_or_throw(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
// Each form of new above gets its memory from malloc, so each form of delete has to give it to
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace quintavo {
namespace {

using testing::scratch_dir;

template <class operation>
int number_thrown_while_allocations_clobber_errno(operation run) {
  allocations_clobber_errno = true;
  // Stays 0 when run() throws nothing.
  int number = 0;
  try {
    run();
  } catch (const io_error& e) {
    number = e.number();
  }
  allocations_clobber_errno = false;
  return number;
}

TEST(errno_kept, the_failed_call_gives_the_number_not_the_allocation_after_it) {
  scratch_dir scratch;
  EXPECT_EQ(number_thrown_while_allocations_clobber_errno(
                [&] { replace_record_file(scratch / "missing/MENU.QTV", "1\r\n\r\n"); }),
            dos_error::path_not_found);

  // A directory now holds the record's own name, so the file cannot be put in its place.
  ASSERT_EQ(::mkdir((scratch / "MENU.QTV").c_str(), 0700), 0);
  EXPECT_EQ(number_thrown_while_allocations_clobber_errno(
                [&] { replace_record_file(scratch / "MENU.QTV", "1\r\n\r\n"); }),
            dos_error::access_denied);

  testing::working_directory_guard back;
  ASSERT_EQ(::mkdir((scratch / "gone").c_str(), 0700), 0);
  ASSERT_EQ(::chdir((scratch / "gone").c_str()), 0);
  // The process still stands in the directory being removed, so current_directory() has no path
  // left to give.
  ASSERT_EQ(::rmdir((scratch / "gone").c_str()), 0);
  EXPECT_EQ(number_thrown_while_allocations_clobber_errno([] { current_directory(); }),
            dos_error::path_not_found);
}

TEST(errno_kept, a_failure_is_thrown_for_the_errno_the_call_left_at_its_whole_place) {
  const std::string name(200, 'N');  // too long to build without allocating
  std::string place;
  const int number = number_thrown_while_allocations_clobber_errno([&] {
    try {
      // Set by hand in place of a failing call, as the last step before the throw, so that
      // building the place is what could overwrite it.
      errno = EROFS;
      throw_last_failure("creating ", name);
    } catch (const io_error& e) {
      place = e.place();
      // Thrown on so that the helper can read the number; the place is copied first because the
      // helper returns the number alone.
      throw;
    }
  });
  EXPECT_EQ(number, dos_error::write_protected);
  EXPECT_EQ(place, "creating " + name);
}

}  // namespace
}  // namespace quintavo
