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

// The same integer straight from the state seed in [1, 2147483646], in
// 64 bits: with q = (seed - 1) * 10000 < 2^45 the value is
// floor(q * (2^30 + 1) / 2^61) = floor((q + q / 2^30) / 2^31), and the
// fraction of q / 2^30 can be dropped before the division because adding
// less than 1 to an integer never crosses a multiple of 2^31.
inline int minstd_int_of_state(std::int32_t seed)
{
    const std::uint64_t q = static_cast<std::uint64_t>(seed - 1) * 10000u;
    return static_cast<int>((q + (q >> 30)) >> 31);
}

// The integer of the state ibm in [1, 131071]: floor(ibm * 10000 / 131072),
// where ibm * 10000 < 2^31.
inline int naive_int_of_state(std::int32_t ibm)
{
    return static_cast<int>(static_cast<std::uint32_t>(ibm) * 10000u >> 17);
}

// The same for a deviate of naiveran: u * 131072 is the state ibm exactly.
inline int naive_int(double u)
{
    return naive_int_of_state(static_cast<std::int32_t>(u * 131072.0));
}

#endif
