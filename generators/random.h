// naiveran: a short-period multiplicative generator, 1277 * ibm mod 2^17.
//
// The state `ibm` is private to module random: a signed 32-bit integer,
// 13337 when the process starts, odd and in [1, 131071] after every call.
// The period is 32768 calls. No seeding; the state is only ever handed out
// as the next states of the sequence (naiveran_states), never set.
#ifndef ROVA_RANDOM_H
#define ROVA_RANDOM_H

#include <cstdint>

// Advances `ibm` one step and returns ibm / 131072.0 for the new state.
// Exact (ibm has at most 17 bits); range 1/131072 .. 131071/131072,
// never 0 and never 1.
double naiveran();

// Advances `ibm` n steps (n >= 0) and stores the n new states in
// states[0..n-1]: exactly the states that n calls of naiveran() would pass
// through, for callers that work on the integer state itself.
void naiveran_states(std::int32_t *states, int n);

#endif
