#pragma once

// What the split scan tests share: data made to defeat a scan's shortcuts (exact ties far apart,
// flat stretches, nodes of one class), the scan of every position one at a time with a
// criterion's formula, and the comparison of two scans' outcomes bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/criteria/class_weights.hpp"
#include "core/univariate/classification_splitter.hpp"

namespace scancomparison {

// Splitter's own findBestSplit with Criterion's impurity: every position, one at a time.
template <typename Criterion>
class EveryPosition final : public ClassificationSplitter {
 public:
  using ClassificationSplitter::ClassificationSplitter;
  double impurity(const Stats& stats, std::uint64_t, std::uint64_t) override {
    return classImpurity<Criterion>(stats);
  }
};

enum class Values { Distinct, Ties, Plateaus, LongPlateaus, TrailingNan };
// Mirrored: the second half mirrors the first, so mirrored splits score exactly alike.
// OneClass: every label 0 (every split scores the same). Dominant: one class in 50.
// Halves: two pure halves (a split of score 0 beside near-zero ones).
enum class Labels { Random, Mirrored, Bands, OneClass, Dominant, Halves };

// The value after v in sorted order.
inline float nextValue(Values kind, float v, std::mt19937_64& rng) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  switch (kind) {
    case Values::Distinct:
      return v + 1e-3f + unit(rng);
    case Values::Ties:
      return v + (unit(rng) < 0.7f ? 0.0f : 1.0f);
    // Long runs of one value between single steps, and steps under the gap of 1e-7.
    case Values::Plateaus:
      v = std::nextafter(v, 1e30f);
      return unit(rng) < 0.05f ? v + 1.0f : v;
    // Runs longer than a block of positions, none of which may split.
    case Values::LongPlateaus:
      return unit(rng) < 0.002f ? v + 1.0f : v;
    // endInNan then puts NaN last, as sorted order does; a scan stops at the first one.
    case Values::TrailingNan:
      return v + (unit(rng) < 0.5f ? 0.0f : 1.0f);
  }
  throw std::logic_error("unknown values");
}

inline void endInNan(arma::Row<float>& values) {
  const std::size_t n = values.n_elem;
  for (std::size_t k = n - n / 10; k < n; ++k) values[k] = std::numeric_limits<float>::quiet_NaN();
}

// The label of sample k of n, labels[0..k) being drawn already.
template <typename LabelRow>
arma::uword labelOf(Labels kind, std::size_t k, std::size_t n, std::uint64_t numClasses,
                    const LabelRow& labels, std::mt19937_64& rng) {
  switch (kind) {
    case Labels::Random:
      return rng() % numClasses;
    case Labels::Mirrored:
      return k < (n + 1) / 2 ? rng() % numClasses : labels[n - 1 - k];
    case Labels::Bands:
      return (k / 97) % numClasses;
    case Labels::OneClass:
      return 0;
    case Labels::Dominant:
      return rng() % 50 == 0 ? 1 + rng() % (numClasses - 1) : 0;
    case Labels::Halves:
      return k < n / 2 ? 0 : numClasses - 1;
  }
  throw std::logic_error("unknown labels");
}

struct Rows {
  arma::Row<float> values;
  arma::Row<float> weights;
  arma::Row<arma::uword> labels;
};

struct Outcome {
  bool found = false;
  std::string error;
  UnivariateSplitCandidate candidate;
  std::vector<std::vector<double>> sides;
};

// The best split of positions begin..end, the node's class weights added in position order
// (like the root's) and its impurity by Criterion.
template <typename Criterion>
Outcome scanNode(ClassificationSplitter& s, const Rows& rows, std::uint64_t numClasses,
                 std::uint64_t begin, std::uint64_t end, std::uint64_t minLeafSize) {
  UnivariateSplitCandidate c;
  c.begin = begin;
  c.end = end;
  c.count = end - begin + 1;
  c.weight = s.weightPrefix[end + 1] - s.weightPrefix[begin];
  std::vector<double> stats(numClasses, 0.0);
  for (std::uint64_t k = begin; k <= end; ++k) stats[rows.labels[k]] += rows.weights[k];
  c.impurity = Criterion::impurity(stats, classWeightTotal(stats));
  s.nodeStats[begin][end] = stats;
  Outcome out;
  try {
    out.found = s.findBestSplit(c, minLeafSize);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  out.candidate = c;
  if (out.found) out.sides = s.splitStats[begin][end];
  return out;
}

inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The same error, split, candidate and sides' class weights, to the last bit.
inline void expectSameOutcome(const Outcome& a, const Outcome& b, const std::string& where) {
  ASSERT_EQ(a.error, b.error) << where;
  ASSERT_EQ(a.found, b.found) << where;
  EXPECT_EQ(std::memcmp(&a.candidate, &b.candidate, sizeof a.candidate), 0)
      << where << ": split " << a.candidate.leftEnd << " against " << b.candidate.leftEnd;
  ASSERT_EQ(a.sides.size(), b.sides.size()) << where;
  for (std::size_t k = 0; k < a.sides.size(); ++k) {
    EXPECT_TRUE(sameBits(a.sides[k], b.sides[k])) << where;
  }
}

// Splitter against the scan of every position on the root, then on nodes of random extent
// anywhere in the rows (after the root, so that whatever a splitter keeps across scans is
// built for the largest node first, as in training, and is also reused).
template <typename Splitter, typename Criterion>
void expectSameSplitsAsEveryPosition(const Rows& rows, std::uint64_t numClasses,
                                     std::uint64_t minLeafSize, std::mt19937_64& rng,
                                     const std::string& run) {
  Splitter blocks(rows.values, rows.weights, rows.labels, numClasses);
  EveryPosition<Criterion> every(rows.values, rows.weights, rows.labels, numClasses);
  const std::uint64_t n = rows.values.n_elem;
  for (int node = 0; node < 8; ++node) {
    std::uint64_t begin = 0, end = n - 1;
    if (node > 0) {
      begin = rng() % n;
      end = begin + rng() % (n - begin);
    }
    const Outcome a = scanNode<Criterion>(blocks, rows, numClasses, begin, end, minLeafSize);
    const Outcome b = scanNode<Criterion>(every, rows, numClasses, begin, end, minLeafSize);
    expectSameOutcome(a, b,
                      run + " node [" + std::to_string(begin) + ", " + std::to_string(end) + "]");
  }
}

// Labels 0 or 1 and gap tests for the two-class kernels' blocks: labels random, in mirrored
// halves or with one class in 40; gaps all open, closed singly, or closed in long runs.
struct TwoClassNode {
  std::vector<std::uint8_t> label;  // n entries
  std::vector<std::uint8_t> gap;    // n + 1 entries, gap[j] for the split before position j
  std::uint32_t ones = 0;
};

enum class Gaps { Open, SomeClosed, ClosedRuns };

struct TwoClassShape {
  std::size_t n;
  Labels labels;  // Random, Mirrored or Dominant
  Gaps gaps;
};

// The nodes the two-class kernels are held to: sizes around a block and up to beyond 2^22,
// where the bounds are widest in absolute terms.
inline std::vector<TwoClassShape> twoClassShapes() {
  return {{2, Labels::Random, Gaps::Open},
          {9, Labels::Random, Gaps::SomeClosed},
          {257, Labels::Mirrored, Gaps::Open},
          {1000, Labels::Dominant, Gaps::SomeClosed},
          {5003, Labels::Mirrored, Gaps::SomeClosed},
          {20000, Labels::Random, Gaps::ClosedRuns},
          {100001, Labels::Mirrored, Gaps::ClosedRuns},
          {(std::size_t{1} << 22) + 3, Labels::Dominant, Gaps::SomeClosed}};
}

inline TwoClassNode twoClassNode(const TwoClassShape& shape, std::mt19937_64& rng) {
  const std::size_t n = shape.n;
  TwoClassNode node{std::vector<std::uint8_t>(n), std::vector<std::uint8_t>(n + 1, 1)};
  for (std::size_t k = 0; k < n; ++k) {
    const bool dominant = shape.labels == Labels::Dominant;
    node.label[k] = shape.labels == Labels::Mirrored && k >= (n + 1) / 2
                        ? node.label[n - 1 - k]
                        : static_cast<std::uint8_t>(dominant ? rng() % 40 == 0 : rng() % 2);
    node.ones += node.label[k];
  }
  bool closedRun = false;
  for (std::size_t j = 1; j < n; ++j) {
    if (shape.gaps == Gaps::SomeClosed) node.gap[j] = rng() % 5 != 0;
    if (shape.gaps == Gaps::ClosedRuns) {
      if (rng() % 300 == 0) closedRun = !closedRun;
      node.gap[j] = !closedRun;
    }
  }
  return node;
}

}  // namespace scancomparison
