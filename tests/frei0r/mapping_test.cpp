// The mapping of frei0r values onto the controls: a value typed with up to four decimals,
// passed as its frei0r value, is the very double the effect gets from the decimal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frei0r_mapping_values.h"

namespace {

using frei0r_params::Values;

// The decimal of `count` ten-thousandths, as a user types it.
void Decimal(long long count, char (&text)[32]) {
  std::snprintf(text, sizeof text, "%s%lld.%04lld", count < 0 ? "-" : "", std::llabs(count) / 10000,
                std::llabs(count) % 10000);
}

double& Held(Values& values, int index) {
  return index == frei0r_params::kDistance    ? values.distance
         : index == frei0r_params::kDirection ? values.direction
                                              : values.speed;
}

// Checks the counts given for Distance, Direction and Speed: the frei0r value computed as
// docs/frei0r_hosts.md states it, x / 100000 and 1 + x / 100000 for a negative x, also as Kdenlive
// stores a negative x (x / 100000), written with 17 significant digits and read back (as
// a host reads its text), set on the module's values, must give the decimal's double
// itself: strtod's, and the tool's (CLI11 reads an option through long double). Returns
// the number of counts where it does not.
template <typename Counts>
long long Mismatches(const Counts& counts, long long& checked) {
  long long wrong = 0;
  Values values = frei0r_params::Defaults();
  for (int index : {frei0r_params::kDistance, frei0r_params::kDirection, frei0r_params::kSpeed}) {
    for (long long n : counts) {
      char decimal[32];
      Decimal(n, decimal);
      const double typed = std::strtod(decimal, nullptr);
      const double tools = static_cast<double>(std::strtold(decimal, nullptr));
      wrong += tools != typed;
      for (double v : {typed < 0 ? 1 + typed / 100000 : typed / 100000, typed / 100000}) {
        char frei0r_text[40];
        std::snprintf(frei0r_text, sizeof frei0r_text, "%.17g", v);
        Held(values, index) = 12345.678;
        frei0r_params::SetValue(values, index, std::strtod(frei0r_text, nullptr));
        wrong += Held(values, index) != typed;
      }
      // The value the module reports maps back onto the same double.
      const double reported = frei0r_params::GetValue(values, index);
      Held(values, index) = 12345.678;
      frei0r_params::SetValue(values, index, reported);
      wrong += Held(values, index) != typed;
      ++checked;
    }
  }
  return wrong;
}

TEST(Frei0rMappingTest, FourDecimalValuesComeBackAsTheDoubleOfTheirDecimal) {
  // Every count of ten-thousandths in a stride across the +-30000 range, and every one
  // near its ends, zero and the values the host tests use.
  std::vector<long long> counts;
  for (long long n = -300000000; n <= 300000000; n += 7919) counts.push_back(n);
  for (long long centre : {-300000000LL, 0LL, 300000000LL, 70000LL, 35000LL, 1200000LL, -127500LL,
                           333000LL, -455000LL, 900000LL, 400000LL}) {
    for (long long n = centre - 20000; n <= centre + 20000; ++n) {
      if (n >= -300000000 && n <= 300000000) counts.push_back(n);
    }
  }
  long long checked = 0;
  EXPECT_EQ(Mismatches(counts, checked), 0) << "of " << checked;
}

// All 600000001 counts of each range: minutes of work, run by hand with
// --gtest_also_run_disabled_tests.
TEST(Frei0rMappingTest, DISABLED_EveryFourDecimalValueComesBackAsTheDoubleOfItsDecimal) {
  struct AllCounts {
    struct It {
      long long n;
      long long operator*() const { return n; }
      It& operator++() {
        ++n;
        return *this;
      }
      bool operator!=(const It& o) const { return n != o.n; }
    };
    It begin() const { return {-300000000}; }
    It end() const { return {300000001}; }
  };
  long long checked = 0;
  EXPECT_EQ(Mismatches(AllCounts{}, checked), 0) << "of " << checked;
}

TEST(Frei0rMappingTest, TheWholeRangeOfEachControlIsReached) {
  // Distance and Speed from -30000 to 30000 (0.7 to 1 and 0 to 0.3), Direction over the
  // 16.16 angle's range, Threads 0 to 1000, and each end beyond.
  struct Case {
    int index;
    double v, x;
  } cases[] = {
      {frei0r_params::kDistance, 0.7, -30000},
      {frei0r_params::kDistance, 0.3, 30000},
      {frei0r_params::kDistance, 0.0, 0},
      {frei0r_params::kDistance, 1.0, 0},
      {frei0r_params::kDistance, 0.5, 30000},
      {frei0r_params::kDistance, 0.5000001, -30000},
      {frei0r_params::kDistance, -0.3, -30000},
      {frei0r_params::kDistance, -0.6, -30000},
      {frei0r_params::kDistance, 1.5, 30000},
      {frei0r_params::kSpeed, 0.75, -25000},
      {frei0r_params::kSpeed, 0.25, 25000},
      {frei0r_params::kDirection, 0.67232, -32768},
      {frei0r_params::kDirection, 0.6, -32768},
      {frei0r_params::kDirection, 0.3276799, 32767.99},
      {frei0r_params::kDirection, 0.4, 2147483647.0 / 65536},
      {frei0r_params::kDirection, 0.0036, 360},
      {frei0r_params::kThreads, 0.0, 0},
      {frei0r_params::kThreads, 0.001, 1},
      {frei0r_params::kThreads, 1.0, 1000},
      {frei0r_params::kTiling, 0.0, 1},
      {frei0r_params::kTiling, 1.0, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frei0r_params::FromFrei0r(c.index, c.v), c.x) << c.index << " at " << c.v;
  }
}

}  // namespace
