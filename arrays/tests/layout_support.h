// Helpers shared by the array library's layout tests: index ranges,
// integer addresses and a fixed-seed source of bound sets.
#ifndef ARRAYS_TESTS_LAYOUT_SUPPORT_H
#define ARRAYS_TESTS_LAYOUT_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

struct Range {
    int low, high;
};
using Ranges = std::vector<Range>;

inline long long count(Range r)
{
    return static_cast<long long>(r.high) - r.low + 1;
}

inline long long product(const Ranges &rs, std::size_t dims)
{
    long long p = 1;
    for (std::size_t d = 0; d < dims; ++d)
        p *= count(rs[d]);
    return p;
}

inline std::string describe(const Ranges &rs)
{
    std::string s;
    for (Range r : rs)
        s += "[" + std::to_string(r.low) + ".." + std::to_string(r.high) + "]";
    return s;
}

inline std::uintptr_t addr(const void *p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

// Address of slot s of a block of T (s may be negative or past the end:
// integer arithmetic, nothing is dereferenced).
template <class T>
std::uintptr_t slot_addr(const void *block, long long s)
{
    return addr(block) + static_cast<std::uintptr_t>(s) * sizeof(T);
}

// Slot of block that p addresses.
template <class T>
long long slot_of(const void *block, const T *p)
{
    return static_cast<long long>(addr(p) - addr(block)) / static_cast<long long>(sizeof(T));
}

inline bool all_bytes(const void *p, std::size_t n, unsigned char value)
{
    const auto *b = static_cast<const unsigned char *>(p);
    for (std::size_t k = 0; k < n; ++k)
        if (b[k] != value)
            return false;
    return true;
}

// sets bound sets of dims ranges each: low bounds in [-7..7], counts in
// [min_count..4], every range drawn on its own (so the low bounds differ
// per index).  A fixed seed keeps the sets the same from run to run.
inline std::vector<Ranges> random_bounds(std::size_t dims, int sets, int min_count,
                                         unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<Ranges> out;
    for (int s = 0; s < sets; ++s) {
        Ranges rs;
        for (std::size_t d = 0; d < dims; ++d) {
            const int low = static_cast<int>(gen() % 15) - 7;
            const int n = min_count + static_cast<int>(gen() % static_cast<unsigned>(5 - min_count));
            rs.push_back({low, low + n - 1});
        }
        out.push_back(rs);
    }
    return out;
}

#endif
