// The generators and transforms against their known answers and against
// std::minstd_rand0, which implements the same recurrence independently.
#include "drandom.h"
#include "gausran.h"
#include "generators-testing.h"
#include "pairs.h"
#include "random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t p = 2147483647;
constexpr std::uint64_t two30p1 = (1ull << 30) + 1;

// The state behind an exact drandom deviate: u * 2^61 = (s - 1)(2^30 + 1).
std::int64_t state_of(long double u)
{
    const long double k = u * 0x1p61L;
    const auto ki = static_cast<std::uint64_t>(k);
    EXPECT_EQ(static_cast<long double>(ki), k) << "deviate is not k / 2^61";
    EXPECT_EQ(ki % two30p1, 0u) << "deviate is not a multiple of (2^30 + 1) / 2^61";
    return static_cast<std::int64_t>(ki / two30p1) + 1;
}

// 16807^-1 mod p is 1407677000: the state whose successor is s.
std::int32_t predecessor(std::uint64_t s)
{
    return static_cast<std::int32_t>(s * 1407677000ull % p);
}

std::uint64_t bits(double d)
{
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

std::string hex(double d)
{
    char s[64];
    std::snprintf(s, sizeof s, "%a", d);
    return s;
}

std::string fixed6(double d)
{
    char s[64];
    std::snprintf(s, sizeof s, "%f", d);
    return s;
}

// Each argument evaluated once: they are generator calls.
#define EXPECT_SAME_BITS(a, b)                                                      \
    do {                                                                            \
        const double got_ = (a);                                                    \
        const double want_ = (b);                                                   \
        EXPECT_EQ(bits(got_), bits(want_)) << hex(got_) << " vs " << hex(want_);    \
    } while (0)

// The exact deviate of state s, built from the integer.
long double deviate_of(std::uint64_t s)
{
    return static_cast<long double>((s - 1) * two30p1) * 0x1p-61L;
}

class Generators : public ::testing::Test {
protected:
    void SetUp() override
    {
        drandom_set_seed(323412);
        naiveran_set_ibm(13337);
        gausran_reset();
    }
};

TEST_F(Generators, DrandomFirstStatesAndDeviate)
{
    const std::int64_t want[] = {1140618190, 1930886208, 1779108039, 2053994292, 682440119, 60921406};
    long double first = 0;
    for (int i = 0; i < 6; ++i) {
        const long double u = drandom();
        if (i == 0)
            first = u;
        EXPECT_EQ(state_of(u), want[i]) << "step " << i + 1;
    }
    char s[32];
    std::snprintf(s, sizeof s, "%.16g", static_cast<double>(first));
    EXPECT_STREQ(s, "0.5311417347110265");
}

TEST_F(Generators, DrandomCheckValueAfter10000StepsFrom1)
{
    drandom_set_seed(1);
    long double u = 0;
    for (int i = 0; i < 10000; ++i)
        u = drandom();
    EXPECT_EQ(state_of(u), 1043618065);
}

TEST_F(Generators, DrandomExactDeviates)
{
    // State 1: exactly 0, and the next state is 16807.
    drandom_set_seed(predecessor(1));
    EXPECT_EQ(drandom(), 0.0L);
    EXPECT_EQ(state_of(drandom()), 16807);

    // State 2^30: exactly 0.5 - 2^-61, which rounds to 0.5 as a double.
    drandom_set_seed(predecessor(1u << 30));
    const long double half = drandom();
    EXPECT_EQ(half, 0.5L - 0x1p-61L);
    EXPECT_EQ(static_cast<double>(half), 0.5);

    // The largest state: below 1.
    drandom_set_seed(predecessor(2147483646));
    const long double top = drandom();
    EXPECT_EQ(top, static_cast<long double>(2147483645ull * two30p1) * 0x1p-61L);
    EXPECT_LT(top, 1.0L);
    char s[32];
    std::snprintf(s, sizeof s, "%.16g", static_cast<double>(top));
    EXPECT_STREQ(s, "0.9999999995343387");
}

// Ten million steps against the standard library's minimal standard
// generator, from the initial state and from state 1.
TEST_F(Generators, DrandomMatchesMinstdRand0)
{
    for (std::uint32_t start : {323412u, 1u}) {
        drandom_set_seed(static_cast<std::int32_t>(start));
        std::minstd_rand0 ref(start);
        for (int i = 0; i < 10000000; ++i) {
            const std::uint64_t s = ref();
            const long double u = drandom();
            if (u != deviate_of(s)) {
                ADD_FAILURE() << "start " << start << ", step " << i + 1 << ": state " << s
                              << ", drandom gave the state " << state_of(u);
                break;
            }
        }
    }
}

TEST_F(Generators, NaiveranFirstStates)
{
    const int want[] = {123061, 124641, 45149, 114665, 19781, 94513};
    for (int i = 0; i < 6; ++i) {
        const double u = naiveran();
        if (i == 0) {
            EXPECT_EQ(u, 0.93888092041015625);
        }
        EXPECT_EQ(u * 131072.0, want[i]) << "step " << i + 1;
    }
}

TEST_F(Generators, NaiveranPeriod32768NeverZero)
{
    int first_return = 0;
    for (int i = 1; i <= 3 * 32768; ++i) {
        const double u = naiveran();
        const double ibm = u * 131072.0;
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
        ASSERT_EQ(std::fmod(ibm, 2.0), 1.0) << "even state at call " << i;
        if (ibm == 13337.0 && first_return == 0)
            first_return = i;
    }
    EXPECT_EQ(first_return, 32768);
}

TEST_F(Generators, GausranKnownValues)
{
    const char *want[] = {"-0.089653", "-0.452325", "-0.262835", "0.141204"};
    for (const char *w : want)
        EXPECT_EQ(fixed6(gausran()), w);
}

TEST_F(Generators, CauchyranKnownValues)
{
    const char *want[] = {"0.198205", "-0.734841", "-1.861385"};
    for (const char *w : want)
        EXPECT_EQ(fixed6(cauchyran()), w);
}

// A computing call draws two deviates, the next call none, and it returns
// the cos partner of the same pair.
TEST_F(Generators, GausranCallSequence)
{
    const double angle = static_cast<double>(deviate_of(1140618190) * static_cast<long double>(6.283185307179586));
    const double r = static_cast<double>(deviate_of(1930886208));
    const double rho = std::sqrt(std::log(r) * -2.0);
    EXPECT_SAME_BITS(gausran(), std::sin(angle) * rho);
    EXPECT_SAME_BITS(gausran(), std::cos(angle) * rho);
    EXPECT_EQ(state_of(drandom()), 1779108039);
    gausran();
    EXPECT_EQ(state_of(drandom()), 60921406);
}

TEST_F(Generators, GausranAngleZero)
{
    drandom_set_seed(predecessor(1));
    const double r = static_cast<double>(deviate_of(16807));
    const double rho = std::sqrt(std::log(r) * -2.0);
    EXPECT_SAME_BITS(gausran(), 0.0);
    EXPECT_SAME_BITS(gausran(), rho);
}

// The radius draw moves the state from 1407677000 to 1 (deviate 0); one
// retry draws the state 16807.
TEST_F(Generators, GausranRadiusZeroRetriesOnce)
{
    drandom_set_seed(predecessor(1407677000));
    const double angle = static_cast<double>(deviate_of(1407677000) * static_cast<long double>(6.283185307179586));
    const double r = static_cast<double>(deviate_of(16807));
    EXPECT_EQ(r, 16806.0 * (0x1p-31 + 0x1p-61));
    const double rho = std::sqrt(std::log(r) * -2.0);
    EXPECT_SAME_BITS(gausran(), std::sin(angle) * rho);
    EXPECT_SAME_BITS(gausran(), std::cos(angle) * rho);
    EXPECT_EQ(state_of(drandom()), 16807ll * 16807 % 2147483647);
}

// Near a quarter turn the tangent is huge but finite.
TEST_F(Generators, CauchyranNearQuarterTurnIsFinite)
{
    // The state whose deviate is nearest to 1/4: (s - 1)(2^30 + 1) ~ 2^59.
    const std::uint64_t s = ((1ull << 59) + two30p1 / 2) / two30p1 + 1;
    for (std::uint64_t t = s - 2; t <= s + 2; ++t) {
        drandom_set_seed(predecessor(t));
        const double c = cauchyran();
        EXPECT_TRUE(std::isfinite(c)) << t;
        EXPECT_GT(std::fabs(c), 1e7) << t;
    }
}

// The pair integers: 4999 at the state 2^30, where the double path gives
// 5000; both ends of 0..9999; and naiveran's integers for every state.
TEST(PairIntegers, MinstdExact)
{
    drandom_set_seed(predecessor(1u << 30));
    const long double u = drandom();
    EXPECT_EQ(minstd_int(u), 4999);
    EXPECT_EQ(static_cast<int>(static_cast<double>(u) * 10000.0), 5000);
    EXPECT_EQ(minstd_int(deviate_of(1)), 0);
    EXPECT_EQ(minstd_int(deviate_of(2147483646)), 9999);
}

TEST(PairIntegers, MinstdMatchesWideProduct)
{
    // Truncating the 64-bit-significand product u * 10000 gives the same
    // integers; checked on ten million states of the stream.
    std::minstd_rand0 ref(323412);
    for (int i = 0; i < 10000000; ++i) {
        const long double u = deviate_of(ref());
        const int a = minstd_int(u);
        const int b = static_cast<int>(u * 10000.0L);
        if (a != b) {
            ADD_FAILURE() << "step " << i + 1 << ": " << a << " vs " << b;
            break;
        }
    }
}

TEST(PairIntegers, NaiveEveryState)
{
    for (int ibm = 1; ibm < 131072; ibm += 2) {
        const double u = ibm / 131072.0;
        ASSERT_EQ(naive_int(u), static_cast<int>(u * 10000.0)) << ibm;
    }
    EXPECT_EQ(naive_int(1 / 131072.0), 0);
    EXPECT_EQ(naive_int(131071 / 131072.0), 9999);
}

// The integers straight from the state equal the ones from the exact
// deviate: on every state at the ends of 0..9999's steps near 2^30, at the
// ends of the state range, and on ten million states of the stream.
TEST(PairIntegers, FromStateMatchesFromDeviate)
{
    std::vector<std::int32_t> states = {1, 2, 1 << 30, (1 << 30) - 1, (1 << 30) + 1,
                                        2147483645, 2147483646};
    std::minstd_rand0 ref(323412);
    for (int i = 0; i < 10000000; ++i)
        states.push_back(static_cast<std::int32_t>(ref()));
    for (std::int32_t s : states) {
        const int want = minstd_int(deviate_of(static_cast<std::uint64_t>(s)));
        if (minstd_int_of_state(s) != want) {
            ADD_FAILURE() << "state " << s << ": " << minstd_int_of_state(s) << " vs " << want;
            break;
        }
    }
    for (int ibm = 1; ibm < 131072; ibm += 2)
        ASSERT_EQ(naive_int_of_state(ibm), naive_int(ibm / 131072.0)) << ibm;
}

// The batched steppers pass through exactly the states of single calls,
// for odd and even batch sizes, and leave the generator where single calls
// would have left it.
TEST(BatchedStates, SameStatesAsSingleCalls)
{
    std::minstd_rand0 ref(323412);
    drandom_set_seed(323412);
    std::vector<std::int32_t> got(2000);
    for (int n : {0, 1, 2, 3, 2000, 1999, 7, 16, 31, 32, 33, 63}) {
        for (int round = 0; round < 50; ++round) {
            drandom_states(got.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(static_cast<std::uint64_t>(got[static_cast<std::size_t>(i)]), ref())
                    << "batch " << n << " index " << i;
        }
        ASSERT_EQ(state_of(drandom()), static_cast<std::int64_t>(ref())) << "after batches of " << n;
    }

    naiveran_set_ibm(13337);
    std::int32_t ibm = 13337;
    for (int n : {0, 1, 2000, 999}) {
        naiveran_states(got.data(), n);
        for (int i = 0; i < n; ++i) {
            ibm = ibm * 1277 % 131072;
            ASSERT_EQ(got[static_cast<std::size_t>(i)], ibm) << "batch " << n << " index " << i;
        }
        ibm = ibm * 1277 % 131072;
        ASSERT_EQ(naiveran(), ibm / 131072.0) << "after a batch of " << n;
    }
}

}  // namespace
