// kalvoutil-layout.h - block sizes and offset handles shared by the two
// modules of the array library.  Private to the library and its tests; not
// installed.
//
// Every block is requested with a checked size.  A range's element count is
// the difference of two ints plus one, which needs 33 bits, so it is taken
// in long long; the slot count (product of counts plus the spare slot) and
// the byte size are computed in size_t with overflow checks.  A size that
// cannot be represented ends the run through kalvoerror with the block's
// failure text, exactly as a refusal by the heap would: the library never
// requests a block shorter than its layout.
//
// Handles lie outside their blocks whenever the low bound is not 1 (before
// the block for low > 1, past its start for low < 1).  Forming such a
// pointer with pointer arithmetic would be undefined, so every handle, row
// pointer and block start is computed on the integer address
// (std::uintptr_t, wrapping arithmetic) and converted back.  The pointers
// that the library dereferences itself are always inside a block.
#ifndef KALVOUTIL_LAYOUT_H
#define KALVOUTIL_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "kalvoutil.h"

namespace kalvo {
namespace {

// Number of indices in [low..high]; negative when high < low - 1.
constexpr long long range_count(int low, int high)
{
    return static_cast<long long>(high) - low + 1;
}

// Byte size of a block holding the product of counts elements of
// element_size bytes plus the spare slot 0, or 0 when that size is not
// representable (a negative count, or an overflow of size_t).  A valid
// block is never empty, so 0 is free to mean "cannot be requested".
constexpr std::size_t block_bytes(std::initializer_list<long long> counts,
                                  std::size_t element_size)
{
    std::size_t slots = 1;
    for (long long c : counts) {
        if (c < 0 || __builtin_mul_overflow(slots, static_cast<unsigned long long>(c), &slots))
            return 0;
    }
    std::size_t bytes = 0;
    if (__builtin_add_overflow(slots, std::size_t{1}, &slots) ||
        __builtin_mul_overflow(slots, element_size, &bytes))
        return 0;
    return bytes;
}

enum class Fill { none, zero };

// One heap block for the product of counts plus the spare slot.  Fill::zero
// takes it zeroed from the heap (calloc), so a large cleared block costs
// address space only until its pages are used.
template <class T>
T *take_block(std::initializer_list<long long> counts, Fill fill, const char *failure_text)
{
    const std::size_t bytes = block_bytes(counts, sizeof(T));
    if (bytes == 0)
        kalvoerror(failure_text);
    void *block = fill == Fill::zero ? std::calloc(bytes / sizeof(T), sizeof(T))
                                     : std::malloc(bytes);
    if (block == nullptr)
        kalvoerror(failure_text);
    return static_cast<T *>(block);
}

// p moved by n elements of T on the integer address.  The result may lie
// outside p's block; the conversion back gives the pointer whose address it
// is (GCC documents pointer <-> uintptr_t conversion as value-preserving).
template <class T>
T *shifted(T *p, long long n)
{
    return reinterpret_cast<T *>(reinterpret_cast<std::uintptr_t>(p) +
                                 static_cast<std::uintptr_t>(n) * sizeof(T));
}

// The handle of a block: element low at slot 1.
template <class T>
T *handle_of(T *block, int low)
{
    return shifted(block, 1LL - low);
}

// The block behind a handle: slot 0 is the spare slot, index low - 1.
template <class T>
T *block_of(T *handle, int low)
{
    return shifted(handle, static_cast<long long>(low) - 1);
}

// handle[i] as a reference, reached on the integer address; i must be an
// index of the handle's range, so the element lies inside the block.
template <class T>
T &at(T *handle, long long i)
{
    return *shifted(handle, i);
}

// Fills count table slots from slot 1 on with first, first + step, ...
// (step elements apart).  This is how every row table and deeper pointer
// table is laid out: consecutive entries point to consecutive runs.
template <class T>
void fill_table(T **table, long long count, T *first, long long step)
{
    T *entry = first;
    for (long long s = 1; s <= count; ++s) {
        table[s] = entry;
        entry = shifted(entry, step);
    }
}

// Sets handle[low..high] to zero through a pointer inside the block.
template <class T>
void zero_run(T *handle, int low, int high)
{
    const long long n = range_count(low, high);
    if (n <= 0)
        return;
    T *first = &at(handle, low);
    for (long long k = 0; k < n; ++k)
        first[k] = T{};
}

// ---- Shapes.  Each allocator requests its blocks in order from the
// outermost table to the element block, checks each before the next, and
// only then fills the tables; a refusal ends the run with the blocks
// already obtained still held.  Release goes from the element block
// outwards and reads only the low bounds.

template <class T>
T *offset_vector(int low, int high, Fill fill, const char *failure_text)
{
    return handle_of(take_block<T>({range_count(low, high)}, fill, failure_text), low);
}

template <class T>
void release_vector(T *v, int low)
{
    std::free(block_of(v, low));
}

// Row table slot 1 + r holds row row_low + r, which starts at element slot
// 1 + r * cols: consecutive row pointers are cols elements apart.
template <class T>
T **offset_matrix(int row_low, int row_high, int col_low, int col_high, Fill fill)
{
    const long long rows = range_count(row_low, row_high);
    const long long cols = range_count(col_low, col_high);
    T **table = take_block<T *>({rows}, Fill::none, "allocation failure 1 in matrix()");
    T *elements = take_block<T>({rows, cols}, fill, "allocation failure 2 in matrix()");
    fill_table(table, rows, handle_of(elements, col_low), cols);
    return handle_of(table, row_low);
}

template <class T>
void release_matrix(T **m, int row_low, int col_low)
{
    std::free(block_of(at(m, row_low), col_low));
    std::free(block_of(m, row_low));
}

template <class T>
void zero_matrix(T **m, int row_low, int row_high, int col_low, int col_high)
{
    for (long long i = row_low; i <= row_high; ++i)
        zero_run(at(m, i), col_low, col_high);
}

struct TensorTexts {
    const char *block1, *block2, *block3, *block4;
};

// Top slot 1 + r holds t[row_low + r], which starts at middle slot
// 1 + r * cols; middle slot 1 + s (s = r * cols + c, row-major) holds
// t[row_low + r][col_low + c], which starts at element slot 1 + s * deps.
// The middle table is thus one run of rows * cols entries deps elements
// apart, whatever the row boundaries.
template <class T>
T ***offset_3tensor(int row_low, int row_high, int col_low, int col_high, int dep_low,
                    int dep_high, Fill fill, const TensorTexts &texts)
{
    const long long rows = range_count(row_low, row_high);
    const long long cols = range_count(col_low, col_high);
    const long long deps = range_count(dep_low, dep_high);
    T ***top = take_block<T **>({rows}, Fill::none, texts.block1);
    T **middle = take_block<T *>({rows, cols}, Fill::none, texts.block2);
    T *elements = take_block<T>({rows, cols, deps}, fill, texts.block3);
    fill_table(top, rows, handle_of(middle, col_low), cols);
    fill_table(middle, rows * cols, handle_of(elements, dep_low), deps);
    return handle_of(top, row_low);
}

template <class T>
void release_3tensor(T ***t, int row_low, int col_low, int dep_low)
{
    T **row = at(t, row_low);
    std::free(block_of(at(row, col_low), dep_low));
    std::free(block_of(row, col_low));
    std::free(block_of(t, row_low));
}

template <class T>
void zero_3tensor(T ***t, int row_low, int row_high, int col_low, int col_high, int dep_low,
                  int dep_high)
{
    for (long long i = row_low; i <= row_high; ++i)
        zero_matrix(at(t, i), col_low, col_high, dep_low, dep_high);
}

// As for three indices, one level deeper: each table is one run whose
// consecutive entries are the next level's count apart.
template <class T>
T ****offset_4tensor(int low1, int high1, int low2, int high2, int low3, int high3, int low4,
                     int high4, Fill fill, const TensorTexts &texts)
{
    const long long n1 = range_count(low1, high1);
    const long long n2 = range_count(low2, high2);
    const long long n3 = range_count(low3, high3);
    const long long n4 = range_count(low4, high4);
    T ****level1 = take_block<T ***>({n1}, Fill::none, texts.block1);
    T ***level2 = take_block<T **>({n1, n2}, Fill::none, texts.block2);
    T **level3 = take_block<T *>({n1, n2, n3}, Fill::none, texts.block3);
    T *elements = take_block<T>({n1, n2, n3, n4}, fill, texts.block4);
    fill_table(level1, n1, handle_of(level2, low2), n2);
    fill_table(level2, n1 * n2, handle_of(level3, low3), n3);
    fill_table(level3, n1 * n2 * n3, handle_of(elements, low4), n4);
    return handle_of(level1, low1);
}

template <class T>
void release_4tensor(T ****q, int low1, int low2, int low3, int low4)
{
    T ***plane = at(q, low1);
    T **row = at(plane, low2);
    std::free(block_of(at(row, low3), low4));
    std::free(block_of(row, low3));
    std::free(block_of(plane, low2));
    std::free(block_of(q, low1));
}

template <class T>
void zero_4tensor(T ****q, int low1, int high1, int low2, int high2, int low3, int high3,
                  int low4, int high4)
{
    for (long long i = low1; i <= high1; ++i)
        zero_3tensor(at(q, i), low2, high2, low3, high3, low4, high4);
}

} // namespace
} // namespace kalvo

#endif // KALVOUTIL_LAYOUT_H
