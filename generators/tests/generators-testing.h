// Hooks that exist only in the test builds of the generator modules
// (compiled with GENERATORS_TESTING); the programs have none of them.
#ifndef ROVA_GENERATORS_TESTING_H
#define ROVA_GENERATORS_TESTING_H

#include <cstdint>

// Sets drandom's state; the next call returns the deviate of the state
// after s. s must lie in [1, 2147483646].
void drandom_set_seed(std::int32_t s);

// Sets naiveran's state; s must be odd and in [1, 131071].
void naiveran_set_ibm(std::int32_t s);

// Puts gausran back to its start: the next call computes a pair.
void gausran_reset();

#endif
