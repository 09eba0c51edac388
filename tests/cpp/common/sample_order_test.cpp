/*
 * Compares orderSamplesByValue with a plain std::stable_sort reference on generated data. cases()
 * pairs generators with sample counts; for each case and stride the test draws values from a
 * freshly seeded engine, lays them out with gaps, orders them both ways and compares the finite
 * count, the full index order and the sorted values. Sizes and bit patterns are chosen around the
 * points where the sort changes its method.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/common/sample_order.hpp"

namespace {

float fromBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint32_t bitsOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The order by value built with std::stable_sort: finite samples ascending, equal values in
// sample order, then the non-finite ones in sample order. `signedZeros` orders -0 before +0
// (the radix path, from 1024 samples); otherwise the two zeros are equal values.
std::vector<arma::uword> referenceOrder(const std::vector<float>& values, bool signedZeros) {
  std::vector<arma::uword> finite;
  std::vector<arma::uword> nonFinite;
  for (arma::uword s = 0; s < values.size(); ++s) {
    (std::isfinite(values[s]) ? finite : nonFinite).push_back(s);
  }
  // NaN must stay out of this sort: it compares false with everything and would break the strict
  // weak ordering. With signedZeros the last line is true just for a = -0 and b = +0; other equal
  // pairs stay tied and keep sample order.
  std::stable_sort(finite.begin(), finite.end(), [&](arma::uword a, arma::uword b) {
    const float va = values[a];
    const float vb = values[b];
    if (va != vb) return va < vb;
    return signedZeros && std::signbit(va) && !std::signbit(vb);
  });
  finite.insert(finite.end(), nonFinite.begin(), nonFinite.end());
  return finite;
}

using Generator = std::function<float(std::mt19937_64&, std::size_t)>;

// value is called once per sample in index order with the engine and the index, so a generator can
// depend on position as well as on chance.
struct Case {
  std::string name;
  std::size_t size;
  Generator value;
};

// Values in [1, 1.25) that share the top 11 key bits and differ in their `width` lowest bits.
Generator lowBits(int width) {
  // Width 21 gives low bits up to 0x1fffff, just below 1.25, and width 0 makes every value 1.0. A
  // larger width would spill into the top 11 bits.
  return [width](std::mt19937_64& rng, std::size_t) {
    return fromBits(0x3f800000u | static_cast<std::uint32_t>(rng() & ((1u << width) - 1)));
  };
}

// `inBucket` samples of lowBits(width), the rest spread over other top-key buckets.
Generator bucketOf(std::size_t inBucket, int width) {
  return [inBucket, width](std::mt19937_64& rng, std::size_t s) {
    if (s < inBucket) return lowBits(width)(rng, s);
    // Magnitudes 2 to 65 have a larger exponent than [1, 1.25), so none of these samples joins the
    // bucket and its size is exactly inBucket.
    const float magnitude = 2.0f + static_cast<float>(rng() % 64);
    return rng() % 2 ? magnitude : -magnitude;
  };
}

std::vector<Case> cases() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const auto normal = [](std::mt19937_64& rng, std::size_t) {
    return std::normal_distribution<float>()(rng);
  };
  const auto fewDistinct = [](std::mt19937_64& rng, std::size_t) {
    return static_cast<float>(std::poisson_distribution<int>(2.0)(rng));
  };
  const auto integers = [](std::mt19937_64& rng, std::size_t) {
    return static_cast<float>(18 + rng() % 62);
  };
  const auto allEqual = [](std::mt19937_64&, std::size_t) { return 3.5f; };
  const auto zeros = [](std::mt19937_64& rng, std::size_t) {
    const float choices[] = {0.0f, -0.0f, 0.0f, -0.0f, 1.0f, -1.0f};
    return choices[rng() % 6];
  };
  const auto nonFinite = [nan, inf](std::mt19937_64& rng, std::size_t) {
    const float choices[] = {nan, inf, -inf, -nan, 2.0f, -0.0f, 0.0f, -7.25f};
    return choices[rng() % 8];
  };
  const auto denormals = [](std::mt19937_64& rng, std::size_t) {
    // Adding 1 gives bit patterns 1 to 0x7fffff, so zero is left out and the exponent field stays
    // 0.
    const float d = fromBits(static_cast<std::uint32_t>(rng() % 0x7fffffu) + 1);
    return rng() % 2 ? d : -d;
  };
  const auto positiveDenormals = [](std::mt19937_64& rng, std::size_t) {
    return fromBits(static_cast<std::uint32_t>(rng() % 4096));
  };
  const auto wide = [](std::mt19937_64& rng, std::size_t) {
    float value;
    do {
      value = fromBits(static_cast<std::uint32_t>(rng()));
    } while (!std::isfinite(value));
    return value;
  };
  const auto descendingRuns = [](std::mt19937_64&, std::size_t s) {
    // Falls from 100 to -99 and restarts every 200 samples, so equal values lie 200 apart and must
    // keep that order. The cast to int matters: unsigned subtraction would wrap below zero.
    return static_cast<float>(100 - static_cast<int>(s % 200));
  };
  const auto allNonFinite = [nan, inf](std::mt19937_64& rng, std::size_t) {
    return rng() % 2 ? nan : inf;
  };
  std::vector<Case> table;
  // 1023 and 1024 lie on either side of the size from which -0 sorts before +0.
  for (const std::size_t n : {1000, 1023, 1024, 1025, 3000, 70000}) {
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, Generator>>{{"normal", normal},
                                                        {"fewDistinct", fewDistinct},
                                                        {"integers", integers},
                                                        {"allEqual", allEqual},
                                                        {"signedZeros", zeros},
                                                        {"nonFinite", nonFinite},
                                                        {"denormals", denormals},
                                                        {"positiveDenormals", positiveDenormals},
                                                        {"wide", wide},
                                                        {"descendingRuns", descendingRuns},
                                                        {"allNonFinite", allNonFinite}}) {
      table.push_back({name, n, value});
    }
  }
  // One top bucket holding 256 or 257 samples (either side of the in-bucket radix), and
  // low bits spanning one digit (11 bits) or two (12 and 21 bits).
  for (const std::size_t inBucket : {255, 256, 257, 258, 2000, 5000}) {
    for (const int width : {1, 11, 12, 21}) {
      table.push_back({"bucket" + std::to_string(inBucket) + "width" + std::to_string(width), 6000,
                       bucketOf(inBucket, width)});
    }
  }
  for (const int width : {0, 1, 11, 12, 20, 21}) {
    table.push_back({"oneBucketWidth" + std::to_string(width), 40000, lowBits(width)});
  }
  return table;
}

TEST(SampleOrder, MatchesStableSortByValue) {
  std::uint64_t seed = 0;
  for (const Case& c : cases()) {
    for (const arma::uword stride : {1, 3}) {
      SCOPED_TRACE(c.name + " n=" + std::to_string(c.size) + " stride=" + std::to_string(stride));
      // Each pair of case and stride gets its own seed, so runs repeat; inserting a case shifts
      // the seeds of those after it.
      std::mt19937_64 rng(++seed);
      std::vector<float> values(c.size);
      for (std::size_t s = 0; s < c.size; ++s) values[s] = c.value(rng, s);
      // The samples sit `stride` floats apart, with poison between them.
      std::vector<float> strided(c.size * stride, std::numeric_limits<float>::quiet_NaN());
      // With stride 3, sample 2 lands at index 6; a read at index 5 would meet NaN and count as
      // non-finite.
      for (std::size_t s = 0; s < c.size; ++s) strided[s * stride] = values[s];

      const SampleOrder order = orderSamplesByValue(strided.data(), c.size, stride);
      const std::vector<arma::uword> expected = referenceOrder(values, c.size >= 1024);
      const std::size_t numFinite = static_cast<std::size_t>(
          std::count_if(values.begin(), values.end(), [](float v) { return std::isfinite(v); }));
      // These sizes are asserted first because the loops below index into both results.
      ASSERT_EQ(order.numFinite, numFinite);
      ASSERT_EQ(order.order.n_elem, c.size);
      ASSERT_EQ(order.sortedValues.n_elem, numFinite);
      for (std::size_t k = 0; k < c.size; ++k) {
        ASSERT_EQ(order.order[k], expected[k]) << "position " << k;
      }
      for (std::size_t k = 0; k < numFinite; ++k) {
        // Bits are compared because -0 == +0 as floats, which would hide a zero with the wrong
        // sign.
        ASSERT_EQ(bitsOf(order.sortedValues[k]), bitsOf(values[expected[k]])) << "position " << k;
      }
    }
  }
}

}  // namespace
