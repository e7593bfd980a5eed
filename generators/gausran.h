// Normal and Cauchy deviates from the drandom stream (module gausran).
//
// Both draw from the one process-wide drandom stream and advance it as
// stated; the programs' output depends on the order of the calls.
#ifndef ROVA_GAUSRAN_H
#define ROVA_GAUSRAN_H

// A standard normal deviate by the Box-Muller transform. Calls alternate:
// a computing call draws an angle deviate and a radius deviate (a third
// when the radius deviate is 0, which is then replaced once), returns
// rho * sin(angle) and keeps rho * cos(angle); the next call draws nothing
// and returns the kept value. The first call of the process computes.
double gausran();

// A standard Cauchy deviate: tan(2 pi u) for one drandom deviate u.
// Always finite; very large in magnitude near u = 0.25 and u = 0.75.
double cauchyran();

#endif
