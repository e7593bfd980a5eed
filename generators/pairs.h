// The integers of the pair programs: a generator's exact deviate times
// 10000, truncated, as an integer in 0..9999. Both conversions are exact
// integer arithmetic, the same on every platform.
#ifndef ROVA_PAIRS_H
#define ROVA_PAIRS_H

#include <cstdint>

// For a deviate of drandom: floor((seed - 1) * (2^30 + 1) * 10000 / 2^61)
// for the state seed that produced u. At seed = 2^30 this is 4999, where
// rounding u to double first would give 5000.
inline int minstd_int(long double u)
{
    __extension__ typedef unsigned __int128 u128;
    // u * 2^61 only shifts the exponent: k = (seed - 1) * (2^30 + 1) < 2^61
    // exactly. k * 10000 < 2^75 needs the 128-bit product.
    const auto k = static_cast<std::uint64_t>(u * 0x1p61L);
    return static_cast<int>(static_cast<u128>(k) * 10000u >> 61);
}

// For a deviate of naiveran: floor(ibm * 10000 / 131072). u * 131072 is
// the state ibm exactly; ibm * 10000 < 2^31.
inline int naive_int(double u)
{
    const auto ibm = static_cast<std::uint32_t>(u * 131072.0);
    return static_cast<int>(ibm * 10000u >> 17);
}

#endif
