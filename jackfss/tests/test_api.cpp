// rova::fss::fit (rova_fss.h) gives the bits of jackfss's library on the
// same numbers, and its messages; rova::fss::collapse gives what jackfss
// -f collapse printed on the same files (its golden case), to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fss.h"
#include "rova_fss.h"

namespace {

// Two comparisons hold the public interface to exact results: fit against a direct call of
// fss::fit_points, and collapse against recorded output under FSS_GOLDEN. Doubles are compared
// through bits, which copies the representation, so 0.0 and -0.0 differ and a NaN can equal
// itself. bc_curve turns the golden input files into the arrays that collapse borrows. Each test
// ends with other calls, for refusals or for a given start.
std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The same numbers are laid out twice: the interface takes whole-sample values (4) and complements
// (20) apart, the library one array of 24 with each size's whole sample ahead of its five
// complements.
TEST(Interface, GivesTheBitsOfTheLibrary) {
  const std::vector<double> L = {8, 16, 32, 64};
  const int J = 5;
  std::vector<double> values, complements, slots;
  for (std::size_t i = 0; i < L.size(); ++i) {
    // The data follow the corrected power law with omega = 1, at L = 8 with a correction factor of
    // 1.0625. Small sine and cosine shifts keep the fit from being exact and give each size a
    // spread, without a random generator.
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
  // One row of three parameters for each of the J + 1 = 6 slots, 18 numbers.
  std::vector<double> all(3 * (J + 1));
  ASSERT_TRUE(fss::fit_points({4, J, L.data(), slots.data()}, fs, &f, all.data(), {}).ok());
  ASSERT_EQ(r.values.size(), 3u);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(r.names[static_cast<std::size_t>(j)], f.names[j]);
    EXPECT_EQ(bits(r.values[static_cast<std::size_t>(j)]), bits(f.value[j])) << std::hexfloat << f.value[j];
    EXPECT_EQ(bits(r.errors[static_cast<std::size_t>(j)]), bits(f.error[j]));
  }
  EXPECT_EQ(bits(r.chi2), bits(f.chi2));
  // Four sizes less three parameters leave one degree of freedom.
  EXPECT_EQ(r.dof, 1);
  // Row 0 of r.complements belongs to the whole sample, as in the library's slots, so the two
  // arrays are compared index by index.
  for (std::size_t k = 0; k < all.size(); ++k) EXPECT_EQ(bits(r.complements[k]), bits(all[k]));

  // Default settings mean the shift form with theta free, three parameters, which two sizes cannot
  // determine.
  const rova::Status few = rova::fss::fit({}, L.data(), values.data(), complements.data(), 2, J, &r);
  EXPECT_STREQ(few.text, "2 sizes are too few for the 3 parameters of shift: give more sizes, or fix theta with -x");
}

// The first set of curve lines of a -J file, read here as a user would:
// "beta' k E CV O CHI BC ...", k = 0 the whole sample; the BC column.
struct FileCurve {
  // Complements stand jack to each beta', without the whole sample, which goes to values; all
  // three keep the file's order.
  std::vector<double> beta, values, complements;
};
FileCurve bc_curve(const std::string &path, int jack) {
  std::ifstream in(path);
  FileCurve c;
  std::string line;
  int titles = 0;
  while (std::getline(in, line)) {
    // A second title starts another set of curves, and its lines are passed over.
    if (line.rfind("# beta' k ", 0) == 0) ++titles;
    if (line[0] == '#' || titles != 1) continue;
    std::istringstream f(line);
    double b, k, e, cv, o, chi, bc;
    f >> b >> k >> e >> cv >> o >> chi >> bc;
    if (k == 0) {
      c.beta.push_back(b);
      c.values.push_back(bc);
    } else {
      c.complements.push_back(bc);
    }
  }
  // With jack = 4, ten beta' must bring 40 complements. EXPECT is used because gtest's ASSERT
  // cannot stand in a function that returns a value.
  EXPECT_EQ(c.complements.size(), c.beta.size() * static_cast<std::size_t>(jack)) << path;
  return c;
}

TEST(Interface, CollapseGivesWhatTheProgramPrinted) {
  const std::string dir = std::string(FSS_GOLDEN) + "/collapse-bc/";
  const int J = 4;
  const double sizes[3] = {8, 16, 32};
  std::vector<FileCurve> files;
  std::vector<rova::fss::Curve> curves;
  // All files are read before any pointer is taken, since curves only borrows the arrays held in
  // files.
  for (const double L : sizes) files.push_back(bc_curve(dir + "x" + std::to_string(int(L)), J));
  for (std::size_t i = 0; i < 3; ++i)
    curves.push_back({sizes[i], files[i].beta.size(), files[i].beta.data(), files[i].values.data(),
                      files[i].complements.data()});
  rova::fss::CollapseResult r;
  ASSERT_TRUE(rova::fss::collapse({}, curves.data(), curves.size(), J, &r).ok());

  // The report's lines (12 digits, errors 3) and the -J file (17 digits,
  // every bit) that the golden case's command printed.
  std::ifstream out(dir + "stdout");
  std::string line;
  std::vector<std::string> parameters;
  std::vector<double> slots;
  std::string chi2_line, quality_line;
  while (std::getline(out, line)) {
    if (line.rfind("# quality", 0) == 0) quality_line = line;
    if (line.rfind("beta_c ", 0) == 0 || line.rfind("inv_nu ", 0) == 0 || line.rfind("x ", 0) == 0)
      parameters.push_back(line);
    if (line.rfind("chi2 ", 0) == 0) chi2_line = line;
    // A slot line has four fields, hence three spaces, and comes after the parameters and chi2.
    // The report's table has six fields and a parameter line three, so neither is mistaken for
    // one.
    if (!line.empty() && line[0] != '#' && std::count(line.begin(), line.end(), ' ') == 3 &&
        line.find('.') != std::string::npos && line.rfind("chi2", 0) != 0 &&
        parameters.size() == 3 && !chi2_line.empty()) {
      std::istringstream f(line);
      double k, a, b, c;
      // The whole line must be used up and k be whole; "0 0.44 1.01 0.25" then adds three numbers
      // and drops k.
      if (f >> k >> a >> b >> c && f.eof() && k == std::floor(k)) slots.insert(slots.end(), {a, b, c});
    }
  }
  ASSERT_EQ(parameters.size(), 3u);
  char text[200];
  for (int j = 0; j < 3; ++j) {
    // The formats repeat those of print_collapse_study, so a change there needs the same change
    // here and new golden output.
    std::snprintf(text, sizeof text, "%s %.12g %.3g", r.names[std::size_t(j)].c_str(),
                  r.values[std::size_t(j)], r.errors[std::size_t(j)]);
    EXPECT_EQ(parameters[std::size_t(j)], text);
  }
  std::snprintf(text, sizeof text, "chi2 %.12g dof %d p %.3g", r.chi2, r.dof, r.p);
  EXPECT_EQ(chi2_line, text);
  std::snprintf(text, sizeof text,
                "# quality S of Houdayer and Hartmann %.12g over %d points; chi2 = S*points",
                r.quality, r.points);
  EXPECT_EQ(quality_line, text);
  ASSERT_EQ(slots.size(), r.complements.size());
  for (std::size_t k = 0; k < slots.size(); ++k)
    EXPECT_EQ(bits(r.complements[k]), bits(slots[k])) << k << " " << std::hexfloat << slots[k];
  // The first slot row is k = 0, so it must also equal the reported values, here in every bit and
  // not just twelve digits.
  for (int j = 0; j < 3; ++j) EXPECT_EQ(bits(r.values[std::size_t(j)]), bits(slots[std::size_t(j)]));

  // Refusals: one curve, beta' out of order, a fixed start that is used.
  EXPECT_STREQ(rova::fss::collapse({}, curves.data(), 1, J, &r).text,
               "a collapse takes the curves of two sizes or more and JACK >= 2");
  std::vector<double> back(files[1].beta.rbegin(), files[1].beta.rend());
  // Only the copy gets the reversed beta', as curves is needed intact for the last call.
  std::vector<rova::fss::Curve> bad = curves;
  bad[1].beta = back.data();
  EXPECT_STREQ(rova::fss::collapse({}, bad.data(), 3, J, &r).text,
               "the beta' of the curve of L = 16 do not ascend at 0.445");
  rova::fss::CollapseSettings at;
  at.beta_c_given = true;
  at.beta_c = 0.4405;
  ASSERT_TRUE(rova::fss::collapse(at, curves.data(), 3, J, &r).ok());
  // Another start may reach the same minimum with other last digits, so a tolerance replaces the
  // comparison of bits.
  EXPECT_NEAR(r.values[0], 0.440759479855, 1e-6);
}

}  // namespace
