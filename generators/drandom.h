// drandom: the minimal standard uniform generator, 16807 * seed mod (2^31 - 1).
//
// The state `seed` is private to module drandom: a signed 32-bit integer,
// 323412 when the process starts, always in [1, 2147483646] after a call.
// There is no seeding call, so every run sees the same sequence from the
// same start; the state is only ever handed out as the next states of the
// sequence (drandom_states), never set.
#ifndef ROVA_DRANDOM_H
#define ROVA_DRANDOM_H

#include <cstdint>

// Advances `seed` one step and returns (seed - 1) * scale for the new
// state, scale being the double nearest to 1/2147483646, which is exactly
// (2^30 + 1) / 2^61.
//
// The value is exact: (seed - 1) * (2^30 + 1) has at most 61 significant
// bits and long double carries 64, so nothing is rounded here. Range:
// exactly 0 for seed = 1, up to 2147483645 * (2^30 + 1) / 2^61 (about
// 0.9999999995343387) for seed = 2147483646; never 1.
//
// A caller that wants a double converts the value once (round to
// nearest). A caller that wants integer arithmetic multiplies the value
// by 2^61: the product is exactly the integer (seed - 1) * (2^30 + 1),
// below 2^61, and converts to uint64_t without loss, so the state stays
// private and still reaches integer code unrounded.
long double drandom();

// Advances `seed` n steps (n >= 0) and stores the n new states in
// states[0..n-1]: exactly the states that n calls of drandom() would pass
// through, for callers that work on the integer state itself (the pair
// programs turn each state into an integer without any floating point).
// Afterwards drandom() continues from the last of them.
void drandom_states(std::int32_t *states, int n);

#endif
