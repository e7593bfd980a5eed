// gausran and cauchyran, and the entry point of deviates3.
//
// deviates3 prints lines "%f %f %f\n" of a uniform, a normal and a Cauchy
// deviate. Per line the draws are made in the order cauchyran, gausran,
// drandom, and printed in the order uniform, normal, Cauchy. Built with
// DEVIATES3_PLAIN=1 it prints with printf (the reference); otherwise it
// formats with std::to_chars into a large buffer written in big blocks.
#include "gausran.h"

#include "drandom.h"
#include "streamout.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#ifndef DEVIATES3_PLAIN
#define DEVIATES3_PLAIN 0
#endif

namespace {

// The double nearest to 2 pi.
constexpr double twopi = 6.283185307179586;

// 1: the next gausran call computes a fresh pair; 0: it hands out x.
// (The flag is called `new` in the design; that name is reserved in C++.)
int newpair = 1;
// The second deviate, rho * cos(angle), of the most recent pair.
double x = 0.0;

// The angle 2 pi u: the exact deviate times the double 2 pi, formed in
// long double and rounded once more to double.
double angle_of(long double u)
{
    return static_cast<double>(u * static_cast<long double>(twopi));
}

}  // namespace

double gausran()
{
    if (newpair == 0) {
        newpair = 1;
        return x;
    }
    newpair = 0;
    const double angle = angle_of(drandom());
    double r = static_cast<double>(drandom());
    // One retry, no loop: the state after 1 (deviate 0) is 16807.
    if (r == 0.0)
        r = static_cast<double>(drandom());
    // log(r) * -2.0 rounded to double, then its square root.
    const double rho = std::sqrt(std::log(r) * -2.0);
    x = std::cos(angle) * rho;
    return std::sin(angle) * rho;
}

double cauchyran()
{
    const double t = angle_of(drandom());
    return std::tan(t);
}

#ifdef GENERATORS_TESTING
// Test builds only (see tests/generators-testing.h).
void gausran_reset()
{
    newpair = 1;
    x = 0.0;
}
#else

namespace {

void run_plain(std::int32_t n)
{
    for (std::int32_t i = 0; i < n;) {
        ++i;
        const double cauchy = cauchyran();
        const double normal = gausran();
        const double uniform = static_cast<double>(drandom());
        check_printed(std::printf("%f %f %f\n", uniform, normal, cauchy));
    }
    flush_stdout();
}

// Written whenever less than one line of the widest doubles still fits.
constexpr std::size_t line_max = 3 * fixed6_max + 3;
char buf[1 << 18];

void run_fast(std::int32_t n)
{
    char *p = buf;
    char *const full = buf + sizeof buf - line_max;
    for (std::int32_t i = 0; i < n;) {
        ++i;
        const double cauchy = cauchyran();
        const double normal = gausran();
        const double uniform = static_cast<double>(drandom());
        p = put_fixed6(p, uniform);
        *p++ = ' ';
        p = put_fixed6(p, normal);
        *p++ = ' ';
        p = put_fixed6(p, cauchy);
        *p++ = '\n';
        if (p > full) {
            write_all(buf, static_cast<std::size_t>(p - buf));
            p = buf;
        }
    }
    write_all(buf, static_cast<std::size_t>(p - buf));
}

}  // namespace

int main(int argc, char **argv)
{
    set_stream_prog(argc > 0 ? argv[0] : nullptr, "deviates3");
    const std::int32_t n = line_count(argc, argv);
    if (DEVIATES3_PLAIN != 0)  // a plain if: both are compiled in either build
        run_plain(n);
    else
        run_fast(n);
    return 0;
}

#endif
