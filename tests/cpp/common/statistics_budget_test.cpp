#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "core/categorical/categorical_classification_discretizer.hpp"
#include "core/common/statistics_budget.hpp"
#include "tests/cpp/categorical/one_hot.hpp"
#include "tests/cpp/univariate/classification_data.hpp"

namespace {

using namespace testdata;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Sets a process-wide statistics memory limit for one test.
struct ScopedLimit {
  explicit ScopedLimit(std::uint64_t bytes) { setStatisticsMemoryLimit(bytes); }
  ~ScopedLimit() { setStatisticsMemoryLimit(0); }
};

std::string failure(std::uint64_t width, std::uint64_t count, std::uint64_t limit) {
  try {
    StatisticsBudget(limit).require(width, count);
  } catch (const std::bad_alloc& e) {
    return e.what();
  }
  return "";
}

struct BudgetCase {
  std::uint64_t width, count, limit;
  std::string message;  // empty: fits
};

TEST(StatisticsBudget, ComparesBytesWithoutOverflow) {
  const std::vector<BudgetCase> cases = {
      {3, 2, 48, ""},
      {3, 2, 47,
       "not enough memory to train: 2 statistics vectors of 3 doubles need 48 bytes, but only "
       "47 bytes are available"},
      {0, kMax, 0, ""},
      {kMax, 0, 0, ""},
      // 2^61 * 8 bytes wraps to 0 in 64 bits; 2^63 vectors times 2 doubles likewise.
      {std::uint64_t(1) << 61, 1, kMax,
       "not enough memory to train: 1 statistics vectors of 2305843009213693952 doubles need "
       "more than 18446744073709551615 bytes, but only 18446744073709551615 bytes are "
       "available"},
      {2, std::uint64_t(1) << 63, kMax,
       "not enough memory to train: 9223372036854775808 statistics vectors of 2 doubles need "
       "more than 18446744073709551615 bytes, but only 18446744073709551615 bytes are "
       "available"},
      {(std::uint64_t(1) << 61) - 1, 1, kMax, ""},
  };
  for (const BudgetCase& c : cases) {
    const std::string got = failure(c.width, c.count, c.limit);
    EXPECT_EQ(got, c.message) << c.width << " x " << c.count << " within " << c.limit;
  }
}

TEST(StatisticsBudget, ReadsTheSetLimitOnceAndSmallRequestsPassWithoutOne) {
  StatisticsBudget unlimited;
  EXPECT_NO_THROW(unlimited.require(1000, 1000));  // 8 MB: never checked against the system
  StatisticsBudget budget;
  {
    ScopedLimit limit(100);
    EXPECT_NO_THROW(budget.require(2, 6));
    EXPECT_THROW(budget.require(2, 7), StatisticsMemoryError);
  }
  // The limit stays the one read when the training started.
  EXPECT_THROW(budget.require(2, 7), StatisticsMemoryError);
}

// Two classes (16 bytes per vector) under a 200-byte limit: room for 12 vectors, enough for a
// tree of two leaves but not for a third (see statisticsHeld).
TEST(StatisticsBudget, UnivariateTrainingStopsWhenItsTreeOutgrowsTheLimit) {
  const Data clean = oneFeature({1, 2, 3, 4}, {0, 0, 1, 1});
  const Data mixed = oneFeature({1, 2, 3, 4, 5, 6}, {0, 1, 0, 1, 0, 1});
  GiniDiscretizer fresh;
  train(fresh, clean);

  GiniDiscretizer d;
  ScopedLimit limit(200);
  train(d, clean);
  EXPECT_EQ(d.numLeaves(), 2u);
  EXPECT_THROW(train(d, mixed), StatisticsMemoryError);
  // The bins of the earlier training stay readable and unchanged.
  ASSERT_TRUE(d.trained);
  EXPECT_EQ(d.numLeaves(), 2u);
  EXPECT_EQ(d.thresholds(), fresh.thresholds());
  EXPECT_EQ(d.binPredictions, fresh.binPredictions);
  EXPECT_EQ(d.inSampleDiscretizations, fresh.inSampleDiscretizations);
  EXPECT_EQ(d.leafStats, fresh.leafStats);
  arma::Row<arma::uword> bins;
  d.transform(clean.X, bins);
  EXPECT_EQ(std::vector<arma::uword>(bins.begin(), bins.end()),
            (std::vector<arma::uword>{0, 0, 1, 1}));

  setStatisticsMemoryLimit(0);
  train(d, mixed);
  GiniDiscretizer reference;
  train(reference, mixed);
  EXPECT_EQ(d.thresholds(), reference.thresholds());
  EXPECT_EQ(d.inSampleDiscretizations, reference.inSampleDiscretizations);
}

TEST(StatisticsBudget, HugeNumClassesFailsBeforeAnythingChanges) {
  for (bool categorical : {false, true}) {
    GiniDiscretizer univariate;
    CategoricalClassificationDiscretizer chain(SplitCriterion::Gini);
    ClassificationDiscretizer& d =
        categorical ? static_cast<ClassificationDiscretizer&>(chain) : univariate;
    const arma::Mat<float> X = oneHot(2, {0, 0, 1, 1});
    const arma::Col<arma::uword> features = {0, 1};
    const arma::Row<arma::uword> y = {0, 0, 1, 1};
    d.Train(X, features, y, 2, 1, 1e-7, 0, 0, {});
    std::vector<std::vector<arma::uword>> members = d.inSampleDiscretizations;

    for (std::uint64_t numClasses : {std::uint64_t(1) << 40, std::uint64_t(1) << 63, kMax}) {
      EXPECT_THROW(d.Train(X, arma::Col<arma::uword>{1, 0}, y, numClasses, 1, 1e-7, 0, 0, {}),
                   StatisticsMemoryError)
          << numClasses;
      EXPECT_TRUE(d.trained);
      EXPECT_EQ(d.inSampleDiscretizations, members);
    }
    if (categorical) {
      EXPECT_EQ(chain.featureIndices, (std::vector<arma::uword>{0, 1}));
    } else {
      EXPECT_EQ(univariate.feature, 0u);
    }
  }
}

// Categorical growth holds a fixed few vectors; the leaves' copies are checked once the chain is
// built. Four classes (32 bytes per vector), limit 160 bytes: five vectors, so three leaves fit
// (with the no-category bin and one being computed) and four do not.
TEST(StatisticsBudget, CategoricalTrainingChecksItsLeavesBeforeCopyingThem) {
  const arma::Mat<float> X = oneHot(4, {0, 0, 1, 1, 2, 2, 3, 3});
  const arma::Row<arma::uword> y = {0, 0, 1, 1, 2, 2, 3, 3};
  const arma::Col<arma::uword> all = {0, 1, 2, 3};
  CategoricalClassificationDiscretizer d(SplitCriterion::Gini);
  ScopedLimit limit(160);
  d.Train(X, arma::Col<arma::uword>{0, 1}, y, 4, 1, 1e-7, 0, 0, {});
  EXPECT_EQ(d.numLeaves(), 3u);
  EXPECT_THROW(d.Train(X, all, y, 4, 1, 1e-7, 0, 0, {}), StatisticsMemoryError);
  // The tree was rebuilt before the check, so reads are refused until a training succeeds.
  EXPECT_FALSE(d.trained);
  setStatisticsMemoryLimit(0);
  d.Train(X, all, y, 4, 1, 1e-7, 0, 0, {});
  EXPECT_TRUE(d.trained);
  EXPECT_EQ(d.numLeaves(), 4u);
}

}  // namespace
