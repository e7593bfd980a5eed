// Runs of the simulation for the statistical tests, and the binned error
// of a correlated series.
#ifndef ROVA_ISING_TESTING_H
#define ROVA_ISING_TESTING_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ising.h"

namespace ising_testing {

struct Series {
    std::vector<double> energy;
    std::vector<double> abs_magnetization;
};

// The program's run: cold start, thermalisation sweeps, then one
// measurement after every sweep.
inline Series simulate(ising::Algorithm a, int L, double beta, int thermalisation,
                       int measurements, std::uint64_t seed)
{
    ising::Run r;
    ising::start(r, L, beta, a, seed);
    ising::thermalise(r, thermalisation);
    Series s;
    for (int k = 0; k < measurements; ++k) {
        ising::run_sweeps(r, 1);
        const ising::Measurement m = ising::measure(r.spins, L);
        s.energy.push_back(m.energy);
        s.abs_magnetization.push_back(m.abs_magnetization);
    }
    return s;
}

struct Estimate {
    double mean;
    double error;
};

// Mean and its error from `bins` consecutive bins (the left-over values at
// the end unused): the standard error of the bin means, honest once a bin
// is long against the autocorrelation time.
inline Estimate binned(const std::vector<double> &x, std::size_t bins = 50)
{
    const std::size_t len = x.size() / bins;
    std::vector<double> b(bins, 0.0);
    for (std::size_t k = 0; k < bins; ++k) {
        for (std::size_t i = 0; i < len; ++i)
            b[k] += x[k * len + i];
        b[k] /= static_cast<double>(len);
    }
    double mean = 0.0;
    for (const double v : b)
        mean += v;
    mean /= static_cast<double>(bins);
    double var = 0.0;
    for (const double v : b)
        var += (v - mean) * (v - mean);
    var /= static_cast<double>(bins - 1);
    return Estimate{mean, std::sqrt(var / static_cast<double>(bins))};
}

inline std::vector<double> squares(const std::vector<double> &x)
{
    std::vector<double> y;
    y.reserve(x.size());
    for (const double v : x)
        y.push_back(v * v);
    return y;
}

}  // namespace ising_testing

#endif
