/*
 * Checks what a trained univariate discretizer reports: its thresholds, the bin given to a value,
 * the class predicted per bin, and the errors raised when it cannot answer. The tests share one
 * course: build a small data set, train a discretizer on it, then read bins through transform for
 * whole matrices or binForFeatureValues for single values. Hand-made data pins down exact
 * thresholds and bins, while random data is passed to expectOutputsMatchData together with the
 * discretizer trained on it. The order of the virtual functions is tested as well, because callers
 * may depend on it.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

#include "tests/cpp/univariate/classification_data.hpp"

namespace {

using namespace testdata;

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Trained on the second row (the first is noise); thresholds {2.5, +inf}.
Data twoRowData() {
  // The labels change between the values 2 and 3 of the inserted row, which puts the finite
  // threshold at their midpoint, 2.5. The noise row would split elsewhere, so reading the wrong
  // row shows up in the thresholds.
  Data data = oneFeature({9, -9, kNan, 0}, {0, 0, 1, 1});
  data.X.insert_rows(1, arma::Row<float>{1, 2, 3, 4});
  data.features = {1};
  return data;
}

struct BinCase {
  std::string name;
  float value;
  arma::uword bin;
};

class BinOfValue : public ::testing::TestWithParam<BinCase> {};

TEST_P(BinOfValue, UsesTheLowerBoundOfTheThresholds) {
  GiniDiscretizer d;
  train(d, twoRowData());
  ASSERT_EQ(d.thresholds(), (std::vector<double>{2.5, INFINITY}));
  const BinCase& c = GetParam();
  // Row 0 holds a NaN and a zero, row 1 the value under test twice. Both columns must get the same
  // bin, which fails if transform reads row 0 instead of the trained row.
  const arma::Mat<float> X = {{kNan, 0.0f}, {c.value, c.value}};
  // The leaf count is only reported: overwriting it changes no bin.
  for (std::uint64_t numLeaves : {std::uint64_t{2}, std::uint64_t{0}, std::uint64_t{7}}) {
    // For non-finite values the expected bin is 2, the number of thresholds, and it must stay 2
    // when this field says 0 or 7.
    d.numLeaves_ = numLeaves;
    EXPECT_EQ(d.numLeaves(), numLeaves);
    // Starts with three elements although X has two columns, so transform has to resize it as well
    // as overwrite it.
    arma::Row<arma::uword> out = {5, 5, 5};
    d.transform(X, out);
    EXPECT_EQ(out.n_elem, 2u);
    EXPECT_EQ(out[0], c.bin);
    EXPECT_EQ(out[1], c.bin);
    // Only the first value counts.
    EXPECT_EQ(d.binForFeatureValues({c.value}), c.bin);
    // The trained feature is row 1 of the matrix, yet its value is passed at index 0 here.
    // Indexing this list by the feature number would pick the NaN and give bin 2.
    EXPECT_EQ(d.binForFeatureValues({c.value, kNan}), c.bin);
    EXPECT_EQ(d.binForFeatureValues({c.value, 1.0f, 100.0f}), c.bin);
  }
}

// The bin is the index of the first threshold not less than the value: 2.5 gives 0, and the next
// float above it gives 1, whose threshold is +inf. Plus infinity would also land in 1 by that
// rule, but non-finite values get a bin of their own, 2, after the leaves.
INSTANTIATE_TEST_SUITE_P(
    Outputs, BinOfValue,
    ::testing::Values(BinCase{"AtTheThreshold", 2.5f, 0},
                      BinCase{"JustAboveTheThreshold", std::nextafter(2.5f, 3.0f), 1},
                      BinCase{"JustBelowTheThreshold", std::nextafter(2.5f, 2.0f), 0},
                      BinCase{"SmallestTrainingValue", 1.0f, 0}, BinCase{"NegativeZero", -0.0f, 0},
                      BinCase{"FarBelowTheTrainingRange", -FLT_MAX, 0},
                      BinCase{"FarAboveTheTrainingRange", FLT_MAX, 1}, BinCase{"Nan", kNan, 2},
                      BinCase{"NegativeNan", -kNan, 2}, BinCase{"PlusInfinity", kInf, 2},
                      BinCase{"MinusInfinity", -kInf, 2}),
    [](const ::testing::TestParamInfo<BinCase>& info) { return info.param.name; });

// Read errors: the trained check comes first in both operations.
struct ReadErrorCase {
  std::string name;
  bool trained;
  std::function<void(const Discretizer&)> read;
  std::type_index error;
  std::string message;
};

class ReadErrors : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReadErrors, ComeInOrder) {
  const ReadErrorCase& c = GetParam();
  GiniDiscretizer d;
  if (c.trained) train(d, twoRowData());
  try {
    c.read(d);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // typeid on a reference to a polymorphic object yields its dynamic type, so an exception
    // merely derived from the expected class fails here.
    EXPECT_EQ(std::type_index(typeid(e)), c.error);
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

const char kUntrained[] = "Cannot use discretizer outputs without first training it";

// The matrix has a single row, so feature 1, trained by twoRowData, is out of range. An untrained
// discretizer must report its own error for the same call.
void transformOneRow(const Discretizer& d) {
  arma::Row<arma::uword> out;
  d.transform(arma::Mat<float>(1, 3, arma::fill::zeros), out);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ReadErrors,
    ::testing::Values(ReadErrorCase{"TransformUntrained", false, transformOneRow,
                                    typeid(std::runtime_error), kUntrained},
                      ReadErrorCase{"TransformFeatureBeyondRows", true, transformOneRow,
                                    typeid(std::invalid_argument),
                                    "Trained feature must be an index < X.n_rows"},
                      ReadErrorCase{"BinUntrained", false,
                                    [](const Discretizer& d) { d.binForFeatureValues({}); },
                                    typeid(std::runtime_error), kUntrained},
                      ReadErrorCase{"BinWithoutValues", true,
                                    [](const Discretizer& d) { d.binForFeatureValues({}); },
                                    typeid(std::runtime_error), "featureValues is empty"}),
    [](const ::testing::TestParamInfo<ReadErrorCase>& info) { return info.param.name; });

TEST(Outputs, SingleLeafTree) {
  GiniDiscretizer d;
  // The only sample of class 0 has an infinite value. The finite samples are all of class 1, which
  // leaves nothing to split: one leaf, threshold +inf, prediction 1.
  const Data data = oneFeature({1, 2, 3, kInf}, {1, 1, 1, 0});
  train(d, data);
  EXPECT_EQ(d.thresholds(), (std::vector<double>{INFINITY}));
  EXPECT_EQ(d.binPredictions, (std::vector<unsigned long long>{1}));
  arma::Row<arma::uword> out;
  d.transform(arma::Mat<float>{{-5.0f, 100.0f, kNan}}, out);
  EXPECT_EQ(std::vector<arma::uword>(out.begin(), out.end()), (std::vector<arma::uword>{0, 0, 1}));
  expectOutputsMatchData(d, data);
}

TEST(Outputs, UsableThroughTheInterfaces) {
  std::unique_ptr<ClassificationDiscretizer> trainer = std::make_unique<EntropyDiscretizer>();
  InnerDiscretizerBase<double>* inner = trainer.get();
  EXPECT_FALSE(inner->trained);
  EXPECT_EQ(inner->numLeaves(), 0u);
  train(*trainer, oneFeature({1, 2, 3, 4, 5}, {0, 1, 1, 0, 0}));
  const auto* thresholds = dynamic_cast<const UnivariateThresholds*>(inner);
  ASSERT_NE(thresholds, nullptr);
  // Compares addresses, not contents: the accessor must return a reference to the member itself.
  EXPECT_EQ(&thresholds->thresholds(), &dynamic_cast<EntropyDiscretizer&>(*trainer).thresholds_);
  EXPECT_EQ(thresholds->thresholds().size(), inner->numLeaves());
  EXPECT_EQ(thresholds->thresholds().back(), INFINITY);
  // Destroyed through the output interface.
  std::unique_ptr<InnerDiscretizerBase<double>> owner(
      dynamic_cast<InnerDiscretizerBase<double>*>(trainer.release()));
  // The labels change after 1 and after 3, so the thresholds are 1.5, 3.5 and +inf, and 4.5 falls
  // in bin 2.
  EXPECT_EQ(owner->binForFeatureValues({4.5f}), 2u);
}

// Discretizers cross module boundaries behind InnerDiscretizerBase<double> handles, so code
// built elsewhere calls these operations by their slot in the virtual table: the order of
// declaration is part of the interface. Read from the Itanium representation of a pointer to
// a virtual member function (1 + byte offset of the slot).
template <typename P>
std::ptrdiff_t virtualSlot(P member) {
  struct {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } raw;
  static_assert(sizeof member == sizeof raw, "unexpected member pointer size");
  std::memcpy(&raw, &member, sizeof raw);
  // With 8-byte pointers, a stored value of 17 means byte offset 16, hence slot 2.
  return static_cast<std::ptrdiff_t>((raw.ptr - 1) / sizeof(void*));
}

TEST(Outputs, VirtualOperationsKeepTheirOrder) {
#if defined(__x86_64__) || defined(__i386__)
  // A virtual destructor takes two slots in this ABI, so declaring one ahead of numLeaves would
  // move it from 0 to 2.
  EXPECT_EQ(virtualSlot(&InnerDiscretizerBase<double>::numLeaves), 0);
  EXPECT_EQ(virtualSlot(&InnerDiscretizerBase<double>::transform), 1);
  EXPECT_EQ(virtualSlot(&InnerDiscretizerBase<double>::binForFeatureValues), 2);
  EXPECT_EQ(virtualSlot(&ClassificationDiscretizer::Train), 0);
#else
  GTEST_SKIP() << "member pointer layout checked on x86 only";
#endif
}

template <typename D>
class RandomData : public ::testing::Test {};
using Families = ::testing::Types<GiniDiscretizer, EntropyDiscretizer>;
TYPED_TEST_SUITE(RandomData, Families);

// Random values drawn from a small pool (ties, -0 and +0, extremes, non-finite values),
// random labels, weights and limits; sizes from 0 to past the switch to radix sorting.
Data randomData(std::mt19937_64& rng, std::size_t n) {
  const std::vector<float> pool = {
      -FLT_MAX, -3.5f, -1.0f, -0.0f,   0.0f, 1e-30f, 0.25f, 1.0f, std::nextafter(1.0f, 2.0f),
      2.0f,     7.0f,  1e30f, FLT_MAX, kNan, kInf,   -kInf};
  const std::uint64_t numClasses = 2 + rng() % 3;
  const bool weighted = rng() % 2;
  std::vector<float> values(n), weights;
  std::vector<arma::uword> labels(n);
  for (std::size_t k = 0; k < n; ++k) {
    // About one value in three comes from the pool, the others from a continuous range. Three of
    // the 16 pool entries are non-finite, so roughly one sample in 16 is.
    values[k] = rng() % 3 ? std::uniform_real_distribution<float>(-100, 100)(rng)
                          : pool[rng() % pool.size()];
    labels[k] = rng() % numClasses;
    if (weighted) weights.push_back(std::uniform_real_distribution<float>(0.1f, 3.0f)(rng));
  }
  return oneFeature(values, labels, weights, numClasses);
}

TYPED_TEST(RandomData, OutputsDescribeTheTrainingSamples) {
  std::mt19937_64 rng(99);
  for (int run = 0; run < 120; ++run) {
    // The first 110 runs have 0 to 79 samples, the last ten 1024 to 4023.
    const std::size_t n = run < 110 ? rng() % 80 : 1024 + rng() % 3000;
    const Data data = randomData(rng, n);
    Limits limits;
    limits.minLeafSize = rng() % 4;
    limits.minGainSplit = (rng() % 2) ? 0.0 : 0.01;
    limits.maxDepth = rng() % 5;
    limits.maxLeafNodes = (rng() % 2) ? 0 : 1 + rng() % 10;
    TypeParam d;
    train(d, data, limits);
    std::size_t finite = 0;
    for (arma::uword s = 0; s < n; ++s) finite += std::isfinite(data.X(0, s));
    // Without a finite value, which includes n = 0, training must return without an error and
    // leave the discretizer untrained, so there are no outputs to compare.
    if (finite == 0) {
      EXPECT_FALSE(d.trained);
      continue;
    }
    SCOPED_TRACE("run " + std::to_string(run));
    expectOutputsMatchData(d, data);
    // Zero means no limit, here and for maxDepth below, so the bound is checked only when one was
    // set.
    if (limits.maxLeafNodes != 0) EXPECT_LE(d.numLeaves(), limits.maxLeafNodes);
    for (const auto& leaf : d.leaves) {
      if (limits.maxDepth != 0) EXPECT_LE(leaf.second.depth, limits.maxDepth);
    }
  }
}

// Each training replaces every output, also with data of another length.
TYPED_TEST(RandomData, RetrainingRebuildsEverything) {
  std::mt19937_64 rng(7);
  TypeParam d;
  // The sizes alternate between larger and smaller, so anything kept from a longer earlier
  // training would remain visible after a shorter one.
  for (std::size_t n : {40, 7, 1500, 3, 60}) {
    const Data data = randomData(rng, n);
    train(d, data, {1, 0.0});
    SCOPED_TRACE("n " + std::to_string(n));
    expectOutputsMatchData(d, data);
  }
}

}  // namespace
