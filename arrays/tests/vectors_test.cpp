// Vectors: one block of n + 1 elements, element i in slot i - low + 1,
// the handle at slot 1 - low, release of the heap's own address.
#include <climits>
#include <cstdio>

#include <gtest/gtest.h>

#include "heap_spy.h"
#include "kalvoutil.h"
#include "layout_support.h"

namespace {

template <class T>
struct VectorFamily {
    const char *name;
    T *(*make)(int, int);
    void (*release)(T *, int, int);
    bool cleared;
};

template <class T>
void check_vector(const VectorFamily<T> &f, Range r)
{
    SCOPED_TRACE(f.name + describe({r}));
    T *v = nullptr;
    const spy::Log made = spy::during([&] { v = f.make(r.low, r.high); });
    ASSERT_EQ(made.requests.size(), 1u);
    const spy::Request block = made.requests[0];
    const long long n = count(r);
    EXPECT_EQ(block.kind, f.cleared ? spy::Kind::calloc : spy::Kind::malloc);
    ASSERT_EQ(block.bytes, static_cast<std::size_t>(n + 1) * sizeof(T));
    EXPECT_EQ(addr(v), slot_addr<T>(block.block, 1LL - r.low));

    for (long long i = r.low; i <= r.high; ++i)
        ASSERT_EQ(addr(&v[i]), slot_addr<T>(block.block, i - r.low + 1)) << "index " << i;
    if (f.cleared) {
        for (long long i = r.low; i <= r.high; ++i)
            ASSERT_EQ(v[i], T{}) << "index " << i;
    } else {
        EXPECT_TRUE(all_bytes(block.block, block.bytes, spy::fresh_byte))
            << "the allocator wrote into its block";
    }

    // Written through the handle, read back from the raw slots.
    T *slots = static_cast<T *>(block.block);
    for (long long i = r.low; i <= r.high; ++i)
        v[i] = static_cast<T>(i - r.low + 1);
    for (long long s = 1; s <= n; ++s)
        ASSERT_EQ(slots[s], static_cast<T>(s));

    const spy::Log released = spy::during([&] { f.release(v, r.low, r.high); });
    EXPECT_TRUE(released.requests.empty());
    ASSERT_EQ(released.frees.size(), 1u);
    EXPECT_EQ(released.frees[0], block.block);
}

std::vector<Range> vector_cases()
{
    std::vector<Range> cases = {
        {1, 10}, {0, 9}, {-5, 5}, {-3, 3}, // the documented examples
        {7, 7},  {-2, -2},                 // one element
        {5, 4},  {1, 0},    {-3, -4},      // empty: the spare slot only
        {INT_MIN, INT_MIN + 2}, {INT_MAX - 2, INT_MAX}, {INT_MAX, INT_MAX},
        {INT_MAX, INT_MAX - 1},            // bounds whose 1 - low or low - 1 leave int
    };
    for (const Ranges &rs : random_bounds(1, 8, 0, 11))
        cases.push_back(rs[0]);
    return cases;
}

template <class T>
void check_family(const VectorFamily<T> &f)
{
    for (Range r : vector_cases())
        check_vector(f, r);
}

TEST(Vectors, EveryElementInItsSlotAndReleaseGivesBackTheBlock)
{
    check_family(VectorFamily<float>{"vector", vector, free_vector, false});
    check_family(VectorFamily<int>{"ivector", ivector, free_ivector, false});
    check_family(VectorFamily<unsigned char>{"cvector", cvector, free_cvector, false});
    check_family(VectorFamily<unsigned long>{"lvector", lvector, free_lvector, false});
    check_family(VectorFamily<double>{"dvector", dvector, free_dvector, false});
    check_family(VectorFamily<long>{"slvector", slvector, free_slvector, false});
    check_family(VectorFamily<int>{"civector", civector, free_ivector, true});
    check_family(VectorFamily<double>{"cdvector", cdvector, free_dvector, true});
}

TEST(Vectors, DocumentedSizesAndHandles)
{
    double *v = nullptr;
    spy::Log log = spy::during([&] { v = dvector(1, 10); });
    ASSERT_EQ(log.requests.size(), 1u);
    EXPECT_EQ(log.requests[0].bytes, 88u);
    EXPECT_EQ(static_cast<void *>(v), log.requests[0].block);
    free_dvector(v, 1, 10);

    unsigned char *c = nullptr;
    log = spy::during([&] { c = cvector(0, 9); });
    ASSERT_EQ(log.requests.size(), 1u);
    EXPECT_EQ(log.requests[0].bytes, 11u);
    log = spy::during([&] { free_cvector(c, 0, 9); });
    ASSERT_EQ(log.frees.size(), 1u);
    EXPECT_EQ(log.frees[0], static_cast<void *>(&c[0] - 1));
}

// A cleared vector comes zeroed from the heap, not by writing every
// element, so a range of a gigabyte adds next to nothing to the resident
// set.  The sanitizer's allocator maps and poisons memory its own way, so
// the measurement means something only in the plain build.
#if !defined(__SANITIZE_ADDRESS__)
long resident_kib()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib;
}
#endif

TEST(Vectors, LargeClearedVectorIsNotTouched)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident set not meaningful under AddressSanitizer";
#else
    constexpr int n = 1 << 27; // 1 GiB of doubles
    const long before = resident_kib();
    ASSERT_GT(before, 0);
    double *v = cdvector(1, n);
    const long after = resident_kib();
    EXPECT_LT(after - before, 16 * 1024) << "KiB made resident by cdvector(1, 2^27)";
    EXPECT_EQ(v[1], 0.0);
    EXPECT_EQ(v[n / 2], 0.0);
    EXPECT_EQ(v[n], 0.0);
    free_dvector(v, 1, n);
#endif
}

} // namespace
