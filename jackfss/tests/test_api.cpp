// rova::fss::fit (rova_fss.h) gives the bits of jackfss's library on the
// same numbers, and its messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fss.h"
#include "rova_fss.h"

namespace {

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

TEST(Interface, GivesTheBitsOfTheLibrary) {
  const std::vector<double> L = {8, 16, 32, 64};
  const int J = 5;
  std::vector<double> values, complements, slots;
  for (std::size_t i = 0; i < L.size(); ++i) {
    const double y = 0.9 * std::pow(L[i], 1.75) * (1 + 0.5 / L[i]);
    values.push_back(y * (1 + 1e-3 * std::sin(3.0 * double(i))));
    slots.push_back(values.back());
    for (int k = 1; k <= J; ++k) {
      complements.push_back(y * (1 + 2e-3 * std::cos(1.7 * double(k * (i + 2)))));
      slots.push_back(complements.back());
    }
  }
  rova::fss::FitSettings s;
  s.form = rova::fss::Form::power;
  s.corrected = true;
  s.omega = 1.0;
  rova::fss::FitResult r;
  ASSERT_TRUE(rova::fss::fit(s, L.data(), values.data(), complements.data(), L.size(), J, &r).ok());
  fss::FitSettings fs;
  fs.form = fss::Form::power;
  fs.corrected = true;
  fs.omega = 1.0;
  fss::Fit f;
  std::vector<double> all(3 * (J + 1));
  ASSERT_TRUE(fss::fit_points({4, J, L.data(), slots.data()}, fs, &f, all.data(), {}).ok());
  ASSERT_EQ(r.values.size(), 3u);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(r.names[static_cast<std::size_t>(j)], f.names[j]);
    EXPECT_EQ(bits(r.values[static_cast<std::size_t>(j)]), bits(f.value[j])) << std::hexfloat << f.value[j];
    EXPECT_EQ(bits(r.errors[static_cast<std::size_t>(j)]), bits(f.error[j]));
  }
  EXPECT_EQ(bits(r.chi2), bits(f.chi2));
  EXPECT_EQ(r.dof, 1);
  for (std::size_t k = 0; k < all.size(); ++k) EXPECT_EQ(bits(r.complements[k]), bits(all[k]));

  const rova::Status few = rova::fss::fit({}, L.data(), values.data(), complements.data(), 2, J, &r);
  EXPECT_STREQ(few.text, "2 sizes are too few for the 3 parameters of shift: give more sizes, or fix theta with -x");
}

}  // namespace
