// Tensors: three (four) blocks, each table one row-major run pointing at
// consecutive runs of the next level, the elements one contiguous run.
#include <climits>

#include <gtest/gtest.h>

#include "heap_spy.h"
#include "kalvoutil.h"
#include "layout_support.h"

namespace {

// Expects the blocks of log in request order: pointer tables from malloc,
// with the spare slot unwritten, then the element block.
void expect_blocks(const spy::Log &log, const std::vector<std::size_t> &bytes, bool cleared)
{
    // A failed ASSERT returns from this helper alone, so callers test HasFatalFailure before they
    // index the requests.
    ASSERT_EQ(log.requests.size(), bytes.size());
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        SCOPED_TRACE("block " + std::to_string(k + 1));
        const spy::Request &q = log.requests[k];
        // The last request holds the elements. Clearing applies to that block alone; pointer
        // tables are expected from malloc even in a cleared family.
        const bool element_block = k + 1 == bytes.size();
        EXPECT_EQ(q.kind, element_block && cleared ? spy::Kind::calloc : spy::Kind::malloc);
        ASSERT_EQ(q.bytes, bytes[k]);
        if (!element_block) {
            EXPECT_TRUE(all_bytes(q.block, sizeof(void *), spy::fresh_byte)) << "spare slot";
        } else if (!cleared) {
            // Nothing may have been written anywhere in an uncleared element block, slot 0
            // included. For a cleared family the callers check the element values instead.
            EXPECT_TRUE(all_bytes(q.block, q.bytes, spy::fresh_byte)) << "elements written";
        }
    }
}

// Release gives back every block, the element block first and the
// outermost table last.
void expect_released(const spy::Log &made, const spy::Log &released)
{
    EXPECT_TRUE(released.requests.empty());
    ASSERT_EQ(released.frees.size(), made.requests.size());
    // Frees are compared with the requests in reverse: with three blocks, free 0 must be request
    // 2, free 1 request 1 and free 2 request 0. A table freed before the level below it would show
    // up here as a mismatch.
    for (std::size_t k = 0; k < made.requests.size(); ++k)
        EXPECT_EQ(released.frees[k], made.requests[made.requests.size() - 1 - k].block)
            << "free " << k + 1;
}

// One allocator with its matching release, so that a single check serves float and double, cleared
// or not. The two double allocators share one release function, which is why it is a field of its
// own.
template <class T>
struct Tensor3Family {
    const char *name;
    T ***(*make)(int, int, int, int, int, int);
    void (*release)(T ***, int, int, int, int, int, int);
    // Whether the element block must come from calloc and read as zero.
    bool cleared;
};

// Allocates one tensor over the ranges b, compares block sizes and the address of each table entry
// and element with the layout, then releases it. Addresses are checked level by level, because
// &t[i][j] loads the pointer stored in t[i], and a wrong pointer there must be caught before
// anything is read through it.
template <class T>
void check_3tensor(const Tensor3Family<T> &f, const Ranges &b)
{
    SCOPED_TRACE(f.name + describe(b));
    const Range r = b[0], c = b[1], d = b[2];
    T ***t = nullptr;
    const spy::Log made =
        spy::during([&] { t = f.make(r.low, r.high, c.low, c.high, d.low, d.high); });
    // Each level has one entry per combination of the indices so far, plus the spare slot. Ranges
    // of 2, 3 and 4 values give 2 + 1, 6 + 1 and 24 + 1 entries.
    expect_blocks(made,
                  {static_cast<std::size_t>(product(b, 1) + 1) * sizeof(T **),
                   static_cast<std::size_t>(product(b, 2) + 1) * sizeof(T *),
                   static_cast<std::size_t>(product(b, 3) + 1) * sizeof(T)},
                  f.cleared);
    // Without all three requests in the log, the indexing below would run past its end.
    if (testing::Test::HasFatalFailure())
        return;
    const void *top = made.requests[0].block, *middle = made.requests[1].block,
               *elements = made.requests[2].block;
    // The handle lies 1 - low slots from the start of the top block, so that t[low] lands in slot
    // 1. The subtraction is done in long long because 1 - INT_MIN does not fit an int.
    EXPECT_EQ(addr(t), slot_addr<T **>(top, 1LL - r.low));

    // Slot counters for the three levels, starting behind the spare slot. They are not reset when
    // an outer index advances, so a gap or overlap between consecutive rows or slices fails the
    // address checks.
    long long s1 = 1, s2 = 1, s3 = 1;
    // The index is long long because high may be INT_MAX, where incrementing an int would overflow
    // before the loop could end.
    for (long long i = r.low; i <= r.high; ++i, ++s1) {
        ASSERT_EQ(addr(&t[i]), slot_addr<T **>(top, s1)) << i;
        for (long long j = c.low; j <= c.high; ++j, ++s2) {
            ASSERT_EQ(addr(&t[i][j]), slot_addr<T *>(middle, s2)) << i << "," << j;
            for (long long k = d.low; k <= d.high; ++k, ++s3) {
                ASSERT_EQ(addr(&t[i][j][k]), slot_addr<T>(elements, s3)) << i << "," << j << "," << k;
                if (f.cleared) {
                    ASSERT_EQ(t[i][j][k], T{});
                }
            }
        }
    }

    // The release gets the same six bounds as the allocation.
    const spy::Log released =
        spy::during([&] { f.release(t, r.low, r.high, c.low, c.high, d.low, d.high); });
    expect_released(made, released);
}

// Same idea as Tensor3Family for four indices. The elements are double in both users, and both are
// released with free_d4tensor, so there is no release field.
struct Tensor4Family {
    const char *name;
    double ****(*make)(int, int, int, int, int, int, int, int);
    bool cleared;
};

// The four-index counterpart of check_3tensor: three pointer tables and the element block, with
// the same order of checks and the same need to stop early when the block sizes are wrong.
void check_4tensor(const Tensor4Family &f, const Ranges &b)
{
    SCOPED_TRACE(f.name + describe(b));
    double ****q = nullptr;
    const spy::Log made = spy::during([&] {
        q = f.make(b[0].low, b[0].high, b[1].low, b[1].high, b[2].low, b[2].high, b[3].low,
                   b[3].high);
    });
    expect_blocks(made,
                  {static_cast<std::size_t>(product(b, 1) + 1) * sizeof(double ***),
                   static_cast<std::size_t>(product(b, 2) + 1) * sizeof(double **),
                   static_cast<std::size_t>(product(b, 3) + 1) * sizeof(double *),
                   static_cast<std::size_t>(product(b, 4) + 1) * sizeof(double)},
                  f.cleared);
    if (testing::Test::HasFatalFailure())
        return;
    const void *l1 = made.requests[0].block, *l2 = made.requests[1].block,
               *l3 = made.requests[2].block, *elements = made.requests[3].block;
    EXPECT_EQ(addr(q), slot_addr<double ***>(l1, 1LL - b[0].low));

    // One running slot per level, again carried on across rows. For four ranges of two values they
    // end after slots 2, 4, 8 and 16.
    long long s1 = 1, s2 = 1, s3 = 1, s4 = 1;
    for (long long i = b[0].low; i <= b[0].high; ++i, ++s1) {
        ASSERT_EQ(addr(&q[i]), slot_addr<double ***>(l1, s1));
        for (long long j = b[1].low; j <= b[1].high; ++j, ++s2) {
            ASSERT_EQ(addr(&q[i][j]), slot_addr<double **>(l2, s2));
            for (long long k = b[2].low; k <= b[2].high; ++k, ++s3) {
                ASSERT_EQ(addr(&q[i][j][k]), slot_addr<double *>(l3, s3));
                for (long long l = b[3].low; l <= b[3].high; ++l, ++s4) {
                    ASSERT_EQ(addr(&q[i][j][k][l]), slot_addr<double>(elements, s4))
                        << i << "," << j << "," << k << "," << l;
                    // Reading the element is sound at this point, since its address has just been
                    // matched to a slot of the element block.
                    if (f.cleared) {
                        ASSERT_EQ(q[i][j][k][l], 0.0);
                    }
                }
            }
        }
    }

    const spy::Log released = spy::during([&] {
        free_d4tensor(q, b[0].low, b[0].high, b[1].low, b[1].high, b[2].low, b[2].high, b[3].low,
                      b[3].high);
    });
    expect_released(made, released);
}

// Bounds for the three-index checks. The last fixed case sits at both ends of int yet needs just 2
// * 2 * 3 = 12 elements, so it tests the offset arithmetic without large blocks.
std::vector<Ranges> tensor3_cases()
{
    std::vector<Ranges> cases = {
        {{1, 2}, {1, 3}, {1, 4}}, {{0, 1}, {0, 1}, {0, 1}},
        {{3, 3}, {-1, -1}, {8, 8}},   // one element
        {{2, 4}, {-3, -3}, {0, 2}},   // one column
        {{INT_MIN, INT_MIN + 1}, {INT_MAX - 1, INT_MAX}, {INT_MIN, INT_MIN + 2}},
    };
    for (const Ranges &rs : random_bounds(3, 8, 1, 44))
        cases.push_back(rs);
    return cases;
}

// Bounds for the four-index checks. The case at the ends of int has 1 * 2 * 3 * 3 = 18 elements.
std::vector<Ranges> tensor4_cases()
{
    std::vector<Ranges> cases = {
        {{1, 2}, {1, 2}, {1, 2}, {1, 2}}, {{1, 2}, {0, 1}, {5, 6}, {-1, 0}},
        {{4, 4}, {-4, -4}, {0, 0}, {9, 9}}, // one element
        {{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN + 1}, {-1, 1}, {INT_MAX - 2, INT_MAX}},
    };
    for (const Ranges &rs : random_bounds(4, 8, 1, 55))
        cases.push_back(rs);
    return cases;
}

TEST(Tensors, ThreeIndexLayoutAndRelease)
{
    const Tensor3Family<float> f3{"f3tensor", f3tensor, free_f3tensor, false};
    const Tensor3Family<double> d3{"d3tensor", d3tensor, free_d3tensor, false};
    const Tensor3Family<double> cd3{"cd3tensor", cd3tensor, free_d3tensor, true};
    for (const Ranges &b : tensor3_cases()) {
        check_3tensor(f3, b);
        check_3tensor(d3, b);
        check_3tensor(cd3, b);
    }
}

TEST(Tensors, FourIndexLayoutAndRelease)
{
    for (const Ranges &b : tensor4_cases()) {
        check_4tensor({"d4tensor", d4tensor, false}, b);
        check_4tensor({"cd4tensor", cd4tensor, true}, b);
    }
}

// Literal sizes and slots for small tensors, worked out by hand instead of through product and
// slot_addr, so an error in those helpers cannot hide one in the allocators.
TEST(Tensors, DocumentedSlots)
{
    float ***f = nullptr;
    spy::Log log = spy::during([&] { f = f3tensor(1, 2, 1, 3, 1, 4); });
    ASSERT_EQ(log.requests.size(), 3u);
    EXPECT_EQ(log.requests[0].bytes, 3 * sizeof(void *));
    EXPECT_EQ(log.requests[1].bytes, 7 * sizeof(void *));
    // 2 * 3 * 4 = 24 floats and the spare slot make 25 * 4 bytes.
    EXPECT_EQ(log.requests[2].bytes, 100u);
    const void *e = log.requests[2].block;
    EXPECT_EQ(slot_of(e, &f[1][1][1]), 1);
    // The slot is (i - 1) * 12 + (j - 1) * 4 + (k - 1) + 1: a step in j skips one run of 4, a step
    // in i skips 3 runs, giving 5 here and 13 for [2][1][1].
    EXPECT_EQ(slot_of(e, &f[1][2][1]), 5);
    EXPECT_EQ(slot_of(e, &f[2][1][1]), 13);
    EXPECT_EQ(slot_of(e, &f[2][3][4]), 24);
    free_f3tensor(f, 1, 2, 1, 3, 1, 4);

    double ***d = nullptr;
    log = spy::during([&] { d = d3tensor(0, 1, 0, 1, 0, 1); });
    ASSERT_EQ(log.requests.size(), 3u);
    EXPECT_EQ(log.requests[0].bytes, 3 * sizeof(void *));
    EXPECT_EQ(log.requests[1].bytes, 5 * sizeof(void *));
    // (8 + 1) doubles. With low bounds of 0 the first element still sits in slot 1.
    EXPECT_EQ(log.requests[2].bytes, 72u);
    EXPECT_EQ(slot_of(log.requests[2].block, &d[0][0][0]), 1);
    EXPECT_EQ(slot_of(log.requests[2].block, &d[1][1][1]), 8);
    free_d3tensor(d, 0, 1, 0, 1, 0, 1);

    double ****q = nullptr;
    log = spy::during([&] { q = d4tensor(1, 2, 1, 2, 1, 2, 1, 2); });
    ASSERT_EQ(log.requests.size(), 4u);
    EXPECT_EQ(log.requests[0].bytes, 3 * sizeof(void *));
    EXPECT_EQ(log.requests[1].bytes, 5 * sizeof(void *));
    EXPECT_EQ(log.requests[2].bytes, 9 * sizeof(void *));
    EXPECT_EQ(log.requests[3].bytes, 136u);
    // 8 + 4 + 2 + 1 + 1 = 16, the last of the 17 slots.
    EXPECT_EQ(slot_of(log.requests[3].block, &q[2][2][2][2]), 16);
    free_d4tensor(q, 1, 2, 1, 2, 1, 2, 1, 2);
}

// A slice of a 3-index tensor has the shape of a matrix over the last two
// ranges and hands its elements on as one flat run.
TEST(Tensors, SliceIsAMatrixOverTheLastTwoRanges)
{
    double ***t = d3tensor(-1, 1, 2, 4, 0, 3);
    // Index 0 is the middle slice of -1..1, so it has neighbours on both sides.
    double **slice = t[0];
    // Rows start at column 0 and hold 4 elements, so slice[3][1] is flat[(3 - 2) * 4 + 1] =
    // flat[5].
    double *flat = &slice[2][0];
    for (int j = 2; j <= 4; ++j)
        for (int k = 0; k <= 3; ++k)
            EXPECT_EQ(&slice[j][k], &flat[(j - 2) * 4 + k]);
    // The run also continues from one slice to the next: the last element of slice 0 is directly
    // followed by the first of slice 1.
    EXPECT_EQ(&t[0][4][3] + 1, &t[1][2][0]);
    free_d3tensor(t, -1, 1, 2, 4, 0, 3);
}

} // namespace
