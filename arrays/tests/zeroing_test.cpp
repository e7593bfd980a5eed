// Zeroing routines: exactly the elements of the given ranges become zero;
// spare slots, the rest of the block and every pointer table stay as they
// were.
#include <climits>
#include <functional>

#include <gtest/gtest.h>

#include "heap_spy.h"
#include "kalvoutil.h"
#include "layout_support.h"

namespace {

// The ranges a block is allocated with and the part of them to clear, one entry per index in both.
// A zeroed range lies inside the allocated one or is empty (high below low), in which case nothing
// may change.
struct ZeroCase {
    Ranges allocated, zeroed;
};

// The allocator, zeroing routine and release under test, with the handle passed as void * so that
// one check covers vectors, matrices and tensors. The lambdas cast it back to the exact pointer
// type they made; zero gets the zeroed ranges, release the allocated ones.
struct ZeroFamily {
    const char *name;
    std::function<void *(const Ranges &)> make;
    std::function<void(void *, const Ranges &)> zero, release;
};

// Whether element slot s (s >= 1, row-major over allocated) has every
// index inside zeroed.
bool zeroed_slot(const ZeroCase &k, long long s)
{
    // Slots count from 1, so s - 1 is the row-major offset. Indices are peeled off from the last
    // range, which varies fastest. Over {1,4} x {1,4}, slot 7 has offset 6: 6 % 4 = 2 gives column
    // 3, then 6 / 4 = 1 gives row 2.
    long long rest = s - 1;
    // The test-then-decrement form visits the last range first and stops after range 0 without the
    // unsigned d wrapping round.
    for (std::size_t d = k.allocated.size(); d-- > 0;) {
        const long long n = count(k.allocated[d]);
        const long long index = k.allocated[d].low + rest % n;
        rest /= n;
        // An empty zeroed range rejects any index, so a single empty range is enough to leave the
        // whole block untouched.
        if (index < k.zeroed[d].low || index > k.zeroed[d].high)
            return false;
    }
    return true;
}

// Fills the element block with a guard value, snapshots the pointer tables, runs the zeroing
// routine, and compares each slot and table byte with what is expected. T must be the element type
// of the family, since the void * handle does not carry it.
template <class T>
void check_zeroing(const ZeroFamily &f, const ZeroCase &k)
{
    SCOPED_TRACE(std::string(f.name) + " over " + describe(k.allocated) + " zeroing " +
                 describe(k.zeroed));
    void *h = nullptr;
    const spy::Log made = spy::during([&] { h = f.make(k.allocated); });
    ASSERT_FALSE(made.requests.empty());
    // The element block is requested last; for a vector it is the sole block.
    const spy::Request elements = made.requests.back();
    T *e = static_cast<T *>(elements.block);
    // Counted from the block size, so the spare slot is included and gets guarded too.
    const long long slots = static_cast<long long>(elements.bytes / sizeof(T));
    // Nonzero and exactly representable in int and double, so an element that was cleared cannot
    // be mistaken for one left alone.
    constexpr T guard = 7;
    for (long long s = 0; s < slots; ++s)
        e[s] = guard;
    // Byte copies of the blocks before the element block, taken before zeroing. Vectors have none,
    // and the loop is then empty.
    std::vector<std::vector<unsigned char>> tables;
    for (std::size_t b = 0; b + 1 < made.requests.size(); ++b) {
        const auto *p = static_cast<const unsigned char *>(made.requests[b].block);
        tables.emplace_back(p, p + made.requests[b].bytes);
    }

    f.zero(h, k.zeroed);

    // Slot 0 must keep the guard. Testing s > 0 first also keeps zeroed_slot from dividing by a
    // zero count: an empty allocated range leaves slot 0 as the single slot.
    for (long long s = 0; s < slots; ++s)
        ASSERT_EQ(e[s], s > 0 && zeroed_slot(k, s) ? T{} : guard) << "element slot " << s;
    for (std::size_t b = 0; b < tables.size(); ++b)
        EXPECT_EQ(0, std::memcmp(made.requests[b].block, tables[b].data(), tables[b].size()))
            << "table " << b + 1 << " changed";
    // The release needs the bounds of the allocation, not those of the zeroed part.
    f.release(h, k.allocated);
}

// Gives a vector handle its element type back.
template <class T>
T *vec(void *h)
{
    return static_cast<T *>(h);
}

TEST(Zeroing, Vectors)
{
    // Covers the full range, an inner part, each end alone, an empty part, and an empty vector.
    // The last two sit at the ends of int, where stepping an int index beyond INT_MAX would
    // overflow.
    const std::vector<ZeroCase> cases = {
        {{{1, 10}}, {{1, 10}}},  {{{1, 10}}, {{3, 7}}},  {{{-4, 4}}, {{-4, -4}}},
        {{{-4, 4}}, {{4, 4}}},   {{{-4, 4}}, {{5, 4}}},  {{{5, 4}}, {{5, 4}}},
        {{{INT_MAX - 3, INT_MAX}}, {{INT_MAX - 1, INT_MAX}}},
        {{{INT_MIN, INT_MIN + 3}}, {{INT_MIN, INT_MIN + 1}}},
    };
    const ZeroFamily d{"zero_dvector",
                       [](const Ranges &a) -> void * { return dvector(a[0].low, a[0].high); },
                       [](void *h, const Ranges &z) { zero_dvector(vec<double>(h), z[0].low, z[0].high); },
                       [](void *h, const Ranges &a) { free_dvector(vec<double>(h), a[0].low, a[0].high); }};
    const ZeroFamily i{"zero_ivector",
                       [](const Ranges &a) -> void * { return ivector(a[0].low, a[0].high); },
                       [](void *h, const Ranges &z) { zero_ivector(vec<int>(h), z[0].low, z[0].high); },
                       [](void *h, const Ranges &a) { free_ivector(vec<int>(h), a[0].low, a[0].high); }};
    for (const ZeroCase &k : cases) {
        check_zeroing<double>(d, k);
        check_zeroing<int>(i, k);
    }
}

TEST(Zeroing, Matrices)
{
    // Besides full and inner blocks, either the rows or the columns are empty in turn. The inner
    // block {2,3} x {2,3} leaves guards on both sides of each cleared row piece, so clearing one
    // continuous run from its first to its last element would fail.
    const std::vector<ZeroCase> cases = {
        {{{1, 4}, {1, 4}}, {{1, 4}, {1, 4}}},   {{{1, 4}, {1, 4}}, {{2, 3}, {2, 3}}},
        {{{1, 4}, {1, 4}}, {{1, 1}, {1, 4}}},   {{{1, 4}, {1, 4}}, {{1, 4}, {3, 2}}},
        {{{1, 4}, {1, 4}}, {{2, 1}, {1, 4}}},   {{{-2, 1}, {-3, 0}}, {{-1, 0}, {-3, -3}}},
        {{{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}},
    };
    const ZeroFamily d{
        "zero_dmatrix",
        [](const Ranges &a) -> void * { return dmatrix(a[0].low, a[0].high, a[1].low, a[1].high); },
        [](void *h, const Ranges &z) {
            zero_dmatrix(static_cast<double **>(h), z[0].low, z[0].high, z[1].low, z[1].high);
        },
        [](void *h, const Ranges &a) {
            free_dmatrix(static_cast<double **>(h), a[0].low, a[0].high, a[1].low, a[1].high);
        }};
    const ZeroFamily i{
        "zero_imatrix",
        [](const Ranges &a) -> void * { return imatrix(a[0].low, a[0].high, a[1].low, a[1].high); },
        [](void *h, const Ranges &z) {
            zero_imatrix(static_cast<int **>(h), z[0].low, z[0].high, z[1].low, z[1].high);
        },
        [](void *h, const Ranges &a) {
            free_imatrix(static_cast<int **>(h), a[0].low, a[0].high, a[1].low, a[1].high);
        }};
    for (const ZeroCase &k : cases) {
        check_zeroing<double>(d, k);
        check_zeroing<int>(i, k);
    }
}

TEST(Zeroing, Tensors)
{
    // The second case clears 1 * 3 * 2 = 6 of 24 elements, in slots 14, 15, 18, 19, 22 and 23:
    // three separate pieces. The third and fourth have an empty middle and an empty last range.
    const std::vector<ZeroCase> cases3 = {
        {{{1, 2}, {1, 3}, {1, 4}}, {{1, 2}, {1, 3}, {1, 4}}},
        {{{1, 2}, {1, 3}, {1, 4}}, {{2, 2}, {1, 3}, {2, 3}}},
        {{{1, 2}, {1, 3}, {1, 4}}, {{1, 2}, {2, 1}, {1, 4}}},
        {{{-1, 0}, {0, 1}, {-5, -2}}, {{-1, 0}, {0, 1}, {-2, -3}}},
    };
    const ZeroFamily d3{"zero_d3tensor",
                        [](const Ranges &a) -> void * {
                            return d3tensor(a[0].low, a[0].high, a[1].low, a[1].high, a[2].low,
                                            a[2].high);
                        },
                        [](void *h, const Ranges &z) {
                            zero_d3tensor(static_cast<double ***>(h), z[0].low, z[0].high,
                                          z[1].low, z[1].high, z[2].low, z[2].high);
                        },
                        [](void *h, const Ranges &a) {
                            free_d3tensor(static_cast<double ***>(h), a[0].low, a[0].high,
                                          a[1].low, a[1].high, a[2].low, a[2].high);
                        }};
    for (const ZeroCase &k : cases3)
        check_zeroing<double>(d3, k);

    // The second case clears two single elements, slots 11 and 15, with guards between them. The
    // fourth has an empty first range.
    const std::vector<ZeroCase> cases4 = {
        {{{1, 2}, {0, 1}, {5, 6}, {-1, 0}}, {{1, 2}, {0, 1}, {5, 6}, {-1, 0}}},
        {{{1, 2}, {0, 1}, {5, 6}, {-1, 0}}, {{2, 2}, {0, 1}, {6, 6}, {-1, -1}}},
        {{{1, 2}, {0, 1}, {5, 6}, {-1, 0}}, {{1, 2}, {0, 1}, {6, 5}, {-1, 0}}}, // low3 > high3
        {{{1, 2}, {0, 1}, {5, 6}, {-1, 0}}, {{2, 1}, {0, 1}, {5, 6}, {-1, 0}}},
    };
    // Zeroing gets the handle of the whole tensor with the bounds of the part, so indices keep
    // their meaning from the allocation.
    const ZeroFamily d4{"zero_d4tensor",
                        [](const Ranges &a) -> void * {
                            return d4tensor(a[0].low, a[0].high, a[1].low, a[1].high, a[2].low,
                                            a[2].high, a[3].low, a[3].high);
                        },
                        [](void *h, const Ranges &z) {
                            zero_d4tensor(static_cast<double ****>(h), z[0].low, z[0].high,
                                          z[1].low, z[1].high, z[2].low, z[2].high, z[3].low,
                                          z[3].high);
                        },
                        [](void *h, const Ranges &a) {
                            free_d4tensor(static_cast<double ****>(h), a[0].low, a[0].high,
                                          a[1].low, a[1].high, a[2].low, a[2].high, a[3].low,
                                          a[3].high);
                        }};
    for (const ZeroCase &k : cases4)
        check_zeroing<double>(d4, k);
}

} // namespace
