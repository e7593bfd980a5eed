// memory.h - the one allocation path of the analyses, and their statuses.
//
// Every block of the analyses comes from here and a refusal comes back as
// a null pointer, which the caller turns into a Status (no_memory below):
// nothing here ends the process.  (The array library keeps its own
// behaviour, kalvoerror, for its own callers.)  Sizes are checked: a count
// whose byte size cannot be represented is refused like memory the system
// does not have.
#ifndef ROVA_MEMORY_H
#define ROVA_MEMORY_H

#include <cstddef>

#include "rova.h"

namespace rova {

// A block of `count` elements of `size` bytes, zeroed when asked (calloc,
// whose fresh pages the system clears only as they are touched), or null.
// count 0 gives a block of one byte's worth.  Released with release().
void *allocate(std::size_t count, std::size_t size, bool zeroed);
void release(void *block);
// The owners' release() of rova.h are in rova::v1, where they would hide
// this one from the library's code there: it is named there too.
inline namespace v1 {
using rova::release;
}

template <class T>
T *allocate_array(std::size_t count, bool zeroed = false) {
  return static_cast<T *>(allocate(count, sizeof(T), zeroed));
}

// A handle over [1..n] with the layout of the array library's vectors: one
// block of n + 1 doubles, the spare slot 0 first, so that element i is
// block[i].  n >= 0; release() gives it back.
double *one_based(long n, bool zeroed);

// For the tests: the next `after` allocations succeed and every one after
// them is refused, until refuse_allocations(-1) (the default) lifts it.
void refuse_allocations(long after);

// Statuses with their message texts.
Status ok_status();
// text formatted like printf, cut to fit Status::text.
Status make_status(Fault fault, Form form, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// An allocation refused: the array library's three lines with the failure
// text of its dvector(), as jackstat has always reported it.
Status no_memory();

}  // namespace rova

#endif  // ROVA_MEMORY_H
