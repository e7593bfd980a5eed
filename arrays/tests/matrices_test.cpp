// Matrices: a row table of rows + 1 pointers and an element block of
// rows * cols + 1 elements, rows adjacent; views own only a row table.
#include <climits>

#include <gtest/gtest.h>

#include "heap_spy.h"
#include "kalvoutil.h"
#include "layout_support.h"

namespace {

// Checks where matrix allocators and views place each element by comparing integer addresses
// against the heap blocks that the spy recorded. MatrixFamily pairs an allocator with its release
// routine, so check_family can send five allocators through the same check_matrix over a shared
// list of bounds. The fixed-number test then pins a few sizes and slots by hand, and the view
// tests show that submatrix and convert_matrix request and free one row table while the elements
// stay in memory owned elsewhere.
template <class T>
struct MatrixFamily {
    const char *name;
    T **(*make)(int, int, int, int);
    void (*release)(T **, int, int, int, int);
    bool cleared;
};

// Makes one matrix, walks its addresses, then releases it. A failed ASSERT returns from this
// function only, so check_family still goes on to the next bounds.
template <class T>
void check_matrix(const MatrixFamily<T> &f, const Ranges &b)
{
    // Tags failures with the family and bounds, for example "matrix[1..3][1..4]".
    SCOPED_TRACE(f.name + describe(b));
    const Range r = b[0], c = b[1];
    T **m = nullptr;
    const spy::Log made = spy::during([&] { m = f.make(r.low, r.high, c.low, c.high); });
    ASSERT_EQ(made.requests.size(), 2u);
    const spy::Request table = made.requests[0], elements = made.requests[1];
    EXPECT_EQ(table.kind, spy::Kind::malloc);
    EXPECT_EQ(elements.kind, f.cleared ? spy::Kind::calloc : spy::Kind::malloc);
    // For rows 1..3 and columns 1..4 this means 4 pointers, and 13 elements on the next line. Both
    // sizes are asserted, not just expected, because the code below reads the blocks on the
    // strength of them.
    ASSERT_EQ(table.bytes, static_cast<std::size_t>(count(r) + 1) * sizeof(T *));
    ASSERT_EQ(elements.bytes, static_cast<std::size_t>(product(b, 2) + 1) * sizeof(T));
    // The returned pointer is shifted so that m[row_low] is table slot 1: with row_low -1 it
    // points at slot 2, with row_low 1 at slot 0. The 1LL keeps the subtraction in 64 bits, since
    // 1 - INT_MIN does not fit an int.
    EXPECT_EQ(addr(m), slot_addr<T *>(table.block, 1LL - r.low));
    EXPECT_TRUE(all_bytes(table.block, sizeof(T *), spy::fresh_byte)) << "spare row slot written";

    // Row-major walk: row i in table slot i - row_low + 1, and one element
    // after another from element slot 1, across row ends.
    long long s = 1;
    // The counters are long long because some cases end at INT_MAX, where an int counter would
    // overflow on its last increment.
    for (long long i = r.low; i <= r.high; ++i) {
        ASSERT_EQ(addr(&m[i]), slot_addr<T *>(table.block, i - r.low + 1)) << "row " << i;
        for (long long j = c.low; j <= c.high; ++j, ++s)
            ASSERT_EQ(addr(&m[i][j]), slot_addr<T>(elements.block, s)) << i << "," << j;
    }
    if (f.cleared) {
        for (long long i = r.low; i <= r.high; ++i)
            for (long long j = c.low; j <= c.high; ++j)
                ASSERT_EQ(m[i][j], T{}) << i << "," << j;
    } else {
        // The walk above only took addresses, so the paint from malloc must still cover the whole
        // block, spare slot included. The spy does not paint calloc blocks, which is why the
        // cleared families are compared with zero instead.
        EXPECT_TRUE(all_bytes(elements.block, elements.bytes, spy::fresh_byte))
            << "the allocator wrote into its element block";
    }

    // The log keeps call order: the element block has to be freed first and the row table second,
    // each once.
    const spy::Log released = spy::during([&] { f.release(m, r.low, r.high, c.low, c.high); });
    EXPECT_TRUE(released.requests.empty());
    ASSERT_EQ(released.frees.size(), 2u);
    EXPECT_EQ(released.frees[0], elements.block);
    EXPECT_EQ(released.frees[1], table.block);
}

// Bounds at both ends of the int range are paired with small counts, so index arithmetic is
// stressed while the blocks stay tiny.
std::vector<Ranges> matrix_cases()
{
    std::vector<Ranges> cases = {
        {{1, 3}, {1, 4}},   {{0, 1}, {0, 1}}, {{-1, 1}, {-2, 2}}, {{1, 2}, {1, 2}},
        {{0, 0}, {0, 0}},   {{5, 5}, {-3, 2}}, // one element; one row
        {{-4, 2}, {9, 9}},                     // one column
        {{INT_MIN, INT_MIN + 1}, {INT_MAX - 2, INT_MAX}},
        {{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN + 3}},
    };
    // Eight more sets from a fixed seed; a minimum count of 1 keeps every range non-empty.
    for (const Ranges &rs : random_bounds(2, 8, 1, 22))
        cases.push_back(rs);
    return cases;
}

template <class T>
void check_family(const MatrixFamily<T> &f)
{
    for (const Ranges &b : matrix_cases())
        check_matrix(f, b);
}

// The cleared allocators have no release routine of their own here and go through free_imatrix and
// free_dmatrix.
TEST(Matrices, EveryElementInItsSlotAndReleaseGivesBackBothBlocks)
{
    check_family(MatrixFamily<float>{"matrix", matrix, free_matrix, false});
    check_family(MatrixFamily<double>{"dmatrix", dmatrix, free_dmatrix, false});
    check_family(MatrixFamily<int>{"imatrix", imatrix, free_imatrix, false});
    check_family(MatrixFamily<int>{"cimatrix", cimatrix, free_imatrix, true});
    check_family(MatrixFamily<double>{"cdmatrix", cdmatrix, free_dmatrix, true});
}

TEST(Matrices, DocumentedSlots)
{
    float **m = nullptr;
    spy::Log log = spy::during([&] { m = matrix(1, 3, 1, 4); });
    ASSERT_EQ(log.requests.size(), 2u);
    EXPECT_EQ(log.requests[0].bytes, 4 * sizeof(float *));
    // (3 * 4 + 1) elements of 4 bytes.
    EXPECT_EQ(log.requests[1].bytes, 52u);
    void *e = log.requests[1].block;
    // Row pointers are shifted by the column low bound: m[1] sits one element before m[1][1],
    // which is slot 1, so it equals the block's start.
    EXPECT_EQ(static_cast<void *>(m[1]), e);
    EXPECT_EQ(slot_of(e, &m[1][1]), 1);
    EXPECT_EQ(slot_of(e, &m[2][1]), 5);
    // 1 + 2 * 4 + 3: two full rows and three columns past the first element.
    EXPECT_EQ(slot_of(e, &m[3][4]), 12);
    free_matrix(m, 1, 3, 1, 4);

    double **d = nullptr;
    log = spy::during([&] { d = dmatrix(0, 1, 0, 1); });
    ASSERT_EQ(log.requests.size(), 2u);
    EXPECT_EQ(log.requests[0].bytes, 3 * sizeof(double *));
    EXPECT_EQ(log.requests[1].bytes, 40u);
    EXPECT_EQ(slot_of(log.requests[1].block, &d[0][0]), 1);
    EXPECT_EQ(slot_of(log.requests[1].block, &d[1][1]), 4);
    free_dmatrix(d, 0, 1, 0, 1);

    int **k = nullptr;
    log = spy::during([&] { k = imatrix(-1, 1, -2, 2); });
    ASSERT_EQ(log.requests.size(), 2u);
    EXPECT_EQ(log.requests[1].bytes, 16 * sizeof(int));
    EXPECT_EQ(slot_of(log.requests[1].block, &k[-1][-2]), 1);
    // Three rows of five columns: 1 + 2 * 5 + 4 = 15, the last of the 16 slots.
    EXPECT_EQ(slot_of(log.requests[1].block, &k[1][2]), 15);
    free_imatrix(k, -1, 1, -2, 2);
}

// ---- Views ----

struct SubCase {
    Ranges source;     // rows, columns of the source matrix
    Ranges taken;      // old rows, old columns, inside the source
    // The view's high bounds follow from the counts in taken: one row renumbered to start at -7
    // also ends at -7.
    int new_row_low, new_col_low;
};

TEST(Views, SubmatrixAliasesItsSourceAndOwnsOnlyItsTable)
{
    const std::vector<SubCase> cases = {
        {{{1, 4}, {1, 4}}, {{2, 3}, {2, 3}}, 1, 1},       // the documented example
        {{{1, 4}, {1, 4}}, {{2, 3}, {2, 3}}, 2, 2},       // same indices as the source
        {{{-3, 3}, {0, 5}}, {{-3, 3}, {0, 5}}, 1, 1},     // the whole source, renumbered
        {{{0, 5}, {-2, 6}}, {{4, 4}, {-1, 3}}, -7, -20},  // one row, negative new bounds
        {{{1, 6}, {1, 6}}, {{1, 6}, {6, 6}}, 100, -100},  // one column
        {{{1, 3}, {1, 3}}, {{2, 3}, {1, 2}}, INT_MIN, INT_MAX - 1},
    };
    for (const SubCase &k : cases) {
        const Range sr = k.source[0], sc = k.source[1], tr = k.taken[0], tc = k.taken[1];
        SCOPED_TRACE(describe(k.source) + " taken " + describe(k.taken) + " as " +
                     std::to_string(k.new_row_low) + "," + std::to_string(k.new_col_low));
        float **m = matrix(sr.low, sr.high, sc.low, sc.high);
        float value = 0;
        // Values run 1, 2, 3 and so on in row-major order. Starting above zero matters, because
        // negating a zero would leave no visible trace of a write through the view.
        for (long long i = sr.low; i <= sr.high; ++i)
            for (long long j = sc.low; j <= sc.high; ++j)
                m[i][j] = ++value;

        float **v = nullptr;
        const spy::Log made = spy::during([&] {
            v = submatrix(m, tr.low, tr.high, tc.low, tc.high, k.new_row_low, k.new_col_low);
        });
        // A single request means the view got a row table and no element block.
        ASSERT_EQ(made.requests.size(), 1u);
        const spy::Request table = made.requests[0];
        EXPECT_EQ(table.kind, spy::Kind::malloc);
        ASSERT_EQ(table.bytes, static_cast<std::size_t>(count(tr) + 1) * sizeof(float *));
        EXPECT_EQ(addr(v), slot_addr<float *>(table.block, 1LL - k.new_row_low));
        EXPECT_TRUE(all_bytes(table.block, sizeof(float *), spy::fresh_byte));

        for (long long r = 0; r < count(tr); ++r)
            for (long long c = 0; c < count(tc); ++c) {
                // r and c are 64-bit offsets from the new low bounds, so the sums stay in range
                // next to INT_MIN and INT_MAX.
                float &seen = v[k.new_row_low + r][k.new_col_low + c];
                ASSERT_EQ(&seen, &m[tr.low + r][tc.low + c]) << r << "," << c;
                seen = -seen;
            }

        // The row high bound is rebuilt from the count, while the column high bound is passed as 0
        // whatever the view's width; the table must be released all the same.
        const spy::Log released = spy::during(
            [&] { free_submatrix(v, k.new_row_low, k.new_row_low + static_cast<int>(count(tr)) - 1,
                                 k.new_col_low, 0); });
        ASSERT_EQ(released.frees.size(), 1u);
        EXPECT_EQ(released.frees[0], table.block);

        // The source is intact, with the view's writes in it.
        value = 0;
        for (long long i = sr.low; i <= sr.high; ++i)
            for (long long j = sc.low; j <= sc.high; ++j) {
                // Membership is tested in the source's own indices. In the first case m[2][2] was
                // filled with 6 and must now read -6, while m[1][1] still reads 1.
                const bool in_view = i >= tr.low && i <= tr.high && j >= tc.low && j <= tc.high;
                ++value;
                ASSERT_EQ(m[i][j], in_view ? -value : value) << i << "," << j;
            }
        free_matrix(m, sr.low, sr.high, sc.low, sc.high);
    }
}

TEST(Views, ConvertMatrixAddressesTheCallersStorage)
{
    std::vector<Ranges> cases = {{{1, 2}, {1, 3}}, {{0, 0}, {5, 9}}, {{-2, 2}, {-1, -1}},
                                 {{INT_MAX - 1, INT_MAX}, {INT_MIN, INT_MIN + 2}}};
    for (const Ranges &rs : random_bounds(2, 4, 1, 33))
        cases.push_back(rs);
    for (const Ranges &b : cases) {
        SCOPED_TRACE(describe(b));
        const Range r = b[0], c = b[1];
        // Exactly rows * cols elements, with no spare slot: unlike an allocated matrix, the first
        // element is at index 0.
        std::vector<float> storage(static_cast<std::size_t>(product(b, 2)));
        for (std::size_t k = 0; k < storage.size(); ++k)
            storage[k] = static_cast<float>(k);
        const std::vector<float> original = storage;

        float **h = nullptr;
        const spy::Log made =
            spy::during([&] { h = convert_matrix(storage.data(), r.low, r.high, c.low, c.high); });
        ASSERT_EQ(made.requests.size(), 1u);
        const spy::Request table = made.requests[0];
        ASSERT_EQ(table.bytes, static_cast<std::size_t>(count(r) + 1) * sizeof(float *));
        EXPECT_EQ(addr(h), slot_addr<float *>(table.block, 1LL - r.low));
        EXPECT_TRUE(all_bytes(table.block, sizeof(float *), spy::fresh_byte));
        // For rows 1..2 and columns 1..3, h[2][1] must be storage[1 * 3 + 0], the fourth value.
        for (long long i = r.low; i <= r.high; ++i)
            for (long long j = c.low; j <= c.high; ++j)
                ASSERT_EQ(&h[i][j], &storage[static_cast<std::size_t>((i - r.low) * count(c) +
                                                                      (j - c.low))])
                    << i << "," << j;

        const spy::Log released =
            spy::during([&] { free_convert_matrix(h, r.low, r.high, c.low, c.high); });
        // One free, of the table alone; the vector still owns the elements, and the comparison
        // below shows that neither call changed them.
        ASSERT_EQ(released.frees.size(), 1u);
        EXPECT_EQ(released.frees[0], table.block);
        EXPECT_EQ(storage, original);
    }
}

} // namespace
