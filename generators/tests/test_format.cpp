// The hand formatting of the fast output paths against printf.
#include "drandom.h"
#include "gausran.h"
#include "generators-testing.h"
#include "streamout.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

std::string with_printf(double v)
{
    char s[fixed6_max + 1];
    std::snprintf(s, sizeof s, "%f", v);
    return s;
}

std::string with_put(double v)
{
    char s[fixed6_max];
    return std::string(s, put_fixed6(s, v));
}

std::string hex(double v)
{
    char s[64];
    std::snprintf(s, sizeof s, "%a", v);
    return s;
}

TEST(FastFormat, SmallIntegersAsPrintf)
{
    for (int v = 0; v <= 9999; ++v) {
        char want[16];
        std::snprintf(want, sizeof want, "%d", v);
        char got[4];
        ASSERT_EQ(std::string(got, put_small(got, v)), want);
    }
}

TEST(FastFormat, FixedEdgeValues)
{
    const double cases[] = {
        0.0, -0.0, 1e-9, -1e-9, -4e-7, -5e-7, -6e-7, 4.9999999999999996e-7, 5e-7,
        // Exact ties at the sixth decimal (k / 128 for odd k), both sides of 0.
        1.0 / 128, 3.0 / 128, 5.0 / 128, -1.0 / 128, -7.0 / 128, 1000001.0 / 128,
        0.0000015, 0.0000025, 0.9999995, 0.99999949999999999, 1.0, -1.0,
        // Cauchy magnitudes: many integer digits, no exponent.
        1.633123935319537e16, -1.633123935319537e16, 123456789012.3456789, 9007199254740993.0,
        1e22, 1e300, -1e300, DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN,
        0.5311417347110265, 0.9999999995343387, 6.283185307179586,
        // The edges of the integer formatting: 2^-21 and 2^32, whole parts
        // of four and five digits, ties far from 0.
        0x1p-21, std::nextafter(0x1p-21, 0.0), -0x1p-21, 0x1p32, -0x1p32,
        std::nextafter(0x1p32, 0.0), -std::nextafter(0x1p32, 0.0), 9999.9999995, 9999.999999,
        10000.0, 99999.0000005, 9999.0 + 1.0 / 128, 4294967295.0 + 3.0 / 128,
        -(2147483648.0 + 5.0 / 128), 4294967295.9999995,
    };
    for (double v : cases)
        EXPECT_EQ(with_put(v), with_printf(v)) << hex(v);
}

// Every value of three million deviates3-like draws, and a million random
// bit patterns over the whole double range.
TEST(FastFormat, FixedManyValuesAsPrintf)
{
    drandom_set_seed(323412);
    gausran_reset();
    for (int i = 0; i < 1000000; ++i) {
        const double c = cauchyran();
        const double g = gausran();
        const double u = static_cast<double>(drandom());
        for (double v : {u, g, c}) {
            if (with_put(v) != with_printf(v)) {
                ADD_FAILURE() << "line " << i + 1 << ": " << hex(v) << " gave " << with_put(v)
                              << ", printf " << with_printf(v);
                return;
            }
        }
    }
    std::mt19937_64 bitsrc(12345);
    for (int i = 0; i < 1000000; ++i) {
        std::uint64_t b = bitsrc();
        // Mostly moderate exponents, where the digits are interesting.
        if (i % 4 != 0)
            b = (b & 0x800fffffffffffffull) | (static_cast<std::uint64_t>(1003 + b % 80) << 52);
        double v;
        std::memcpy(&v, &b, sizeof v);
        if (std::isnan(v))
            continue;
        if (with_put(v) != with_printf(v)) {
            ADD_FAILURE() << hex(v) << " gave " << with_put(v) << ", printf " << with_printf(v);
            return;
        }
    }
}

}  // namespace
