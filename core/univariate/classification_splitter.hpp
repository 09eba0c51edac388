#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/criteria/class_weights.hpp"
#include "core/criteria/entropy_block.hpp"
#include "core/criteria/gini_block.hpp"
#include "core/univariate/inline_stats.hpp"
#include "core/univariate/splitter.hpp"

// The labels of the sorted positions, stored in 1, 2, 4 or 8 bytes each: the training entry
// narrows them to the fewest bytes numClasses allows, so that reading them in sorted order
// touches a small array.
class SortedLabels {
 public:
  SortedLabels(const void* data, std::size_t bytes) : data_(data), bytes_(bytes) {}
  explicit SortedLabels(const arma::Row<arma::uword>& labels)
      : data_(labels.memptr()), bytes_(sizeof(arma::uword)) {}

  // Calls f(const T* labels) with the labels' own unsigned type T.
  template <typename F>
  decltype(auto) visit(F&& f) const {
    switch (bytes_) {
      case 1:
        return f(static_cast<const std::uint8_t*>(data_));
      case 2:
        return f(static_cast<const std::uint16_t*>(data_));
      case 4:
        return f(static_cast<const std::uint32_t*>(data_));
      default:
        return f(static_cast<const arma::uword*>(data_));
    }
  }

  std::size_t bytes() const { return bytes_; }
  const std::uint8_t* bytes1() const { return static_cast<const std::uint8_t*>(data_); }

  arma::uword operator[](std::size_t k) const {
    return visit([k](const auto* labels) { return static_cast<arma::uword>(labels[k]); });
  }

  // The number of bytes per label that holds every label below numClasses.
  static std::size_t bytesFor(std::uint64_t numClasses) {
    if (numClasses <= (1u << 8)) return 1;
    if (numClasses <= (1u << 16)) return 2;
    if (numClasses <= (std::uint64_t{1} << 32)) return 4;
    return sizeof(arma::uword);
  }

 private:
  const void* data_;
  std::size_t bytes_;
};

// Classification side of the univariate splitter: the statistics of a node are its class
// weights, indexed by label. Every label must be < numClasses (the training entry checks it).
class ClassificationSplitter : public Splitter<double, unsigned long long> {
 public:
  // Labels in a row of their own: narrowed to one byte each when numClasses allows.
  ClassificationSplitter(const arma::Row<float>& values, const arma::Row<float>& weights,
                         const arma::Row<arma::uword>& labels, std::uint64_t numClasses)
      : Splitter(values, weights, numClasses),
        narrowed_(SortedLabels::bytesFor(numClasses) == 1 ? labels.n_elem : 0),
        labels(narrow(labels, narrowed_)) {}
  ClassificationSplitter(const arma::Row<float>& values, const arma::Row<float>& weights,
                         SortedLabels labels, std::uint64_t numClasses)
      : Splitter(values, weights, numClasses), labels(labels) {}

  UnivariateSplitCandidate makeRoot() override {
    const std::uint64_t n = values.n_elem;
    Stats stats(numStats, 0.0);
    const float* const w = weights.memptr();
    if (unitWeights() && labels.bytes() == 1) {
      // Sums of ones are counts; four interleaved tallies keep repeated labels from waiting on
      // one another.
      std::vector<std::uint64_t> tally(4 * numStats, 0);
      std::uint64_t* const t = tally.data();
      const std::uint8_t* const label = labels.bytes1();
      const std::size_t width = numStats;
      std::uint64_t k = 0;
      for (; k + 4 <= n; k += 4) {
        ++t[label[k]];
        ++t[width + label[k + 1]];
        ++t[2 * width + label[k + 2]];
        ++t[3 * width + label[k + 3]];
      }
      for (; k < n; ++k) ++t[label[k]];
      for (std::size_t c = 0; c < width; ++c) {
        stats[c] = static_cast<double>(t[c] + t[width + c] + t[2 * width + c] + t[3 * width + c]);
      }
    } else {
      labels.visit([&stats, w, n](const auto* label) {
        for (std::uint64_t k = 0; k < n; ++k) stats[label[k]] += static_cast<double>(w[k]);
      });
    }
    const double rootImpurity = impurity(stats, 0, n - 1);
    return recordRoot(std::move(stats), rootImpurity);
  }

  // Class of the largest weight; the lowest class wins ties, and all zeros give class 0.
  unsigned long long leafValue(const UnivariateSplitCandidate& candidate) override {
    return majorityClass(partitionStats(candidate));
  }

  double nodeImpurity(const UnivariateSplitCandidate& candidate) override {
    return impurity(partitionStats(candidate), candidate.begin, candidate.end);
  }

  void moveSampleLeft(Stats& right, Stats& left, std::uint64_t position) override {
    const arma::uword c = labels[position];
    const double w = static_cast<double>(weights[position]);
    left[c] += w;
    right[c] -= w;
  }

 private:
  std::vector<std::uint8_t> narrowed_;

  static SortedLabels narrow(const arma::Row<arma::uword>& labels,
                             std::vector<std::uint8_t>& narrowed) {
    if (narrowed.empty()) return SortedLabels(labels);
    for (arma::uword k = 0; k < labels.n_elem; ++k) {
      narrowed[k] = static_cast<std::uint8_t>(labels[k]);
    }
    return SortedLabels(narrowed.data(), 1);
  }

 public:
  const SortedLabels labels;

 protected:
  // Criterion's impurity of a class-weight vector, whose total is taken in class order.
  template <typename Criterion, typename Container>
  static double classImpurity(const Container& stats) {
    return Criterion::impurity(stats, classWeightTotal(stats));
  }

  // The split scan with a criterion known at compile time. With few classes the running
  // class weights live in fixed-size arrays; the arithmetic is the same as the generic path.
  template <typename Criterion>
  bool scanClassification(UnivariateSplitCandidate& candidate, std::uint64_t minLeafSize) {
    return labels.visit([&](const auto* label) {
      const float* const weight = weights.memptr();
      const auto move = [label, weight](auto& right, auto& left, std::uint64_t k) {
        const arma::uword c = label[k];
        const double w = static_cast<double>(weight[k]);
        left[c] += w;
        right[c] -= w;
      };
      const auto impurityOf = [](const auto& stats, std::uint64_t, std::uint64_t) {
        return classImpurity<Criterion>(stats);
      };
      switch (numStats) {
        case 2:
          return scanBestSplit<std::array<double, 2>>(candidate, minLeafSize, move, impurityOf);
        case 3:
          return scanBestSplit<std::array<double, 3>>(candidate, minLeafSize, move, impurityOf);
        case 4:
          return scanBestSplit<std::array<double, 4>>(candidate, minLeafSize, move, impurityOf);
        default:
          if (numStats <= 16) {
            return scanBestSplit<InlineStats<16>>(candidate, minLeafSize, move, impurityOf);
          }
          return scanBestSplit<Stats>(candidate, minLeafSize, move, impurityOf);
      }
    });
  }

  // The Gini split scan in two passes per block of candidate positions (two to six classes,
  // labels of one byte; otherwise scanClassification): a serial pass keeps
  // the running class weights (the same additions and subtractions, in the same order, as
  // scanBestSplit) and writes them for each position that passes the size and gap tests; the
  // block kernel then evaluates the impurities and scores of all of them at once, and the
  // positions are taken in order with scanBestSplit's rule (a position whose score is not <=
  // the best so far replaces it: equal scores keep the leftmost, a NaN score is taken). The
  // result is the one of scanBestSplit<..., GiniCriterion> to the last bit.
  //
  // With every weight 1 the class weights are counts, and any number of classes takes
  // scanCounts instead.
  bool scanGini(UnivariateSplitCandidate& candidate, std::uint64_t minLeafSize) {
    if (numStats >= 2 && allValuesFinite() && unitWeights() &&
        candidate.count <= GiniCountEstimates::kMaxCount) {
      const std::optional<bool> found = labels.visit([&](const auto* label) {
        return scanCounts<GiniCountEstimates>(candidate, minLeafSize, label);
      });
      if (found) return *found;
    }
    if (labels.bytes() == 1 && numStats >= 2 && numStats <= 6 && allValuesFinite()) {
      return scanGiniWidth(candidate, minLeafSize, labels.bytes1(), std::make_index_sequence<5>{});
    }
    return scanClassification<GiniCriterion>(candidate, minLeafSize);
  }

  // The entropy split scan: with every weight 1, scanCounts; otherwise (or when the node
  // is beyond the count table) the scan of every position.
  bool scanEntropy(UnivariateSplitCandidate& candidate, std::uint64_t minLeafSize) {
    if (numStats >= 2 && allValuesFinite() && unitWeights() &&
        candidate.count <= EntropyCountEstimates::kMaxCount) {
      const std::optional<bool> found = labels.visit([&](const auto* label) {
        return scanCounts<EntropyCountEstimates>(candidate, minLeafSize, label);
      });
      if (found) return *found;
    }
    return scanClassification<EntropyCriterion>(candidate, minLeafSize);
  }

 private:
  // scanGiniBlocks<numStats> for numStats in 2..6; wider running vectors no longer fit in
  // registers, and the scan of every position is faster for them.
  template <std::size_t... I>
  bool scanGiniWidth(UnivariateSplitCandidate& candidate, std::uint64_t minLeafSize,
                     const std::uint8_t* label, std::index_sequence<I...>) {
    bool found = false;
    if (unitWeights()) {
      ((numStats == I + 2
            ? (found = scanGiniBlocks<I + 2, true>(candidate, minLeafSize, label), true)
            : false) ||
       ...);
    } else {
      ((numStats == I + 2
            ? (found = scanGiniBlocks<I + 2, false>(candidate, minLeafSize, label), true)
            : false) ||
       ...);
    }
    return found;
  }

  // Width is numStats. The running class weights stay in registers. With Unit, every weight
  // is 1: the weight and its prefix sums are not read, since weightPrefix[k] is k exactly.
  template <std::size_t Width, bool Unit, typename Label>
  bool scanGiniBlocks(UnivariateSplitCandidate& c, std::uint64_t minLeafSize,
                      const Label* const label) {
    constexpr std::size_t B = kGiniBlockCapacity;
    const Stats& nodeStatistics = partitionStats(c);
    const std::size_t numClasses = numStats;
    std::array<double, Width> left{};
    std::array<double, Width> right{};
    std::copy(nodeStatistics.begin(), nodeStatistics.end(), right.begin());
    // count < 2 * minLeafSize, without overflowing for huge minLeafSize.
    if (minLeafSize > c.count / 2 || c.weight <= 0) return false;

    scanBuffer_.resize((2 * Width + 5) * B);
    double* const sideLeft = scanBuffer_.data();
    double* const sideRight = sideLeft + Width * B;
    double* const weightLeft = sideRight + Width * B;
    double* const weightRight = weightLeft + B;
    double* const impurityLeft = weightRight + B;
    double* const impurityRight = impurityLeft + B;
    double* const score = impurityRight + B;
    std::array<std::size_t, B> survivor;
    std::array<std::uint64_t, B> position;

    const float* const weight = weights.memptr();
    const double* const prefix = weightPrefix.data();
    const double prefixBegin = prefix[c.begin];
    const double prefixEnd = prefix[c.end + 1];
    double best = -std::numeric_limits<double>::infinity();
    // Finite weights give finite class weights (a sum of float weights cannot overflow a
    // double), the condition of the block survivors' bound.
    const bool finiteWeights = std::isfinite(prefix[values.n_elem]);
    double floor = -std::numeric_limits<double>::infinity();
    bool found = false;
    std::uint64_t bestJ = 0;
    double bestWL = 0.0, bestWR = 0.0, bestIL = 0.0, bestIR = 0.0;
    std::array<double, Width> bestLeft{};
    std::array<double, Width> bestRight{};

    const std::uint64_t begin = c.begin;
    const std::uint64_t end = c.end;
    const CandidatePositions candidates = candidatePositions(c, minLeafSize);
    const std::uint64_t jFirst = candidates.first;
    const std::uint64_t jLast = candidates.last;
    const std::uint8_t* const gap = gapPasses();
    // Every class gets its weight masked to +0.0 unless it is the sample's class, without a
    // branch on the label: adding +0.0 leaves a left entry unchanged (it starts at +0, so it
    // is never -0), and x - (+0) is x for every x.
    const auto moveLeft = [&left, &right, label, weight](std::uint64_t i) {
      const std::uint64_t yi = label[i];
      const double wi = Unit ? 1.0 : static_cast<double>(weight[i]);
      std::uint64_t wiBits;
      std::memcpy(&wiBits, &wi, sizeof wiBits);
      for (std::size_t k = 0; k < Width; ++k) {
        const std::uint64_t dBits = wiBits & (std::uint64_t{0} - std::uint64_t{yi == k});
        double d;
        std::memcpy(&d, &dBits, sizeof d);
        left[k] += d;
        right[k] -= d;
      }
    };
    for (std::uint64_t j = begin + 1; j < jFirst; ++j) moveLeft(j - 1);
    std::uint64_t j = jFirst;
    while (j <= jLast) {
      std::size_t m = 0;
      for (; m < B && j <= jLast; ++j) {
        moveLeft(j - 1);
        for (std::size_t k = 0; k < Width; ++k) {
          sideLeft[k * B + m] = left[k];
          sideRight[k * B + m] = right[k];
        }
        const double prefixJ = Unit ? static_cast<double>(j) : prefix[j];
        weightLeft[m] = prefixJ - prefixBegin;
        weightRight[m] = prefixEnd - prefixJ;
        position[m] = j;
        m += gap[j];
      }
      if (m == 0) continue;
      const GiniBlock block{sideLeft, sideRight, weightLeft, weightRight, B, numClasses, m};
      std::size_t kept = m;
      if (finiteWeights) {
        kept =
            giniBlockSurvivors(block, floor, survivor.data(), impurityLeft, impurityRight, score);
      } else {
        giniBlockScores(block, impurityLeft, impurityRight, score);
        for (std::size_t q = 0; q < m; ++q) survivor[q] = q;
      }
      std::size_t taken = B;
      for (std::size_t q = 0; q < kept; ++q) {
        // Equal scores keep the leftmost position; NaN compares false and is taken.
        if (score[q] <= best) continue;
        best = score[q];
        taken = q;
      }
      if (taken == B) continue;
      found = true;
      const std::size_t t = survivor[taken];
      bestJ = position[t];
      bestWL = weightLeft[t];
      bestWR = weightRight[t];
      bestIL = impurityLeft[taken];
      bestIR = impurityRight[taken];
      for (std::size_t k = 0; k < numClasses; ++k) {
        bestLeft[k] = sideLeft[k * B + t];
        bestRight[k] = sideRight[k * B + t];
      }
    }
    if (!found) return false;
    recordSplit(c, bestJ, bestWL, bestWR, bestIL, bestIR, bestLeft.data(), bestRight.data());
    return true;
  }

  // The split scans with every weight 1: the running class weights are integer counts, and the
  // criterion's Estimates bracket each position's score at a cost that does not grow with the
  // number of classes. Block by block, Estimates keeps the positions that may still hold the
  // best split; their counts are rebuilt, by replaying the block's moves or, with two classes
  // and one-byte labels, from the class-1 counts of Estimates' two-class kernel (every position
  // follows from the class-1 count of its left side, a prefix sum of the labels, so nothing is
  // moved or replayed), and Estimates scores them with its criterion's formula. Counts are
  // exact in a double, so these are the class weights scanBestSplit adds up; with its rule
  // (equal scores keep the leftmost position) the result is scanBestSplit's to the last bit.
  // Empty when the node's class weights are not whole counts of its own samples (the caller
  // then scans otherwise).
  template <typename Estimates, typename Label>
  std::optional<bool> scanCounts(UnivariateSplitCandidate& c, std::uint64_t minLeafSize,
                                 const Label* const label) {
    constexpr std::size_t B = Estimates::kBlock;
    const std::size_t numClasses = numStats;
    if (!loadNodeCounts(c, Estimates::kMaxCount)) return std::nullopt;
    // count < 2 * minLeafSize, without overflowing for huge minLeafSize.
    if (minLeafSize > c.count / 2 || c.weight <= 0) return false;
    Estimates estimates(*this, c);
    // Counts of the node's own labels add up to its sample count (and weight).
    const double nodeWeight = static_cast<double>(c.count);

    scanBuffer_.resize((2 * numClasses + 6) * B);
    double* const keptWeightLeft = scanBuffer_.data();
    double* const keptWeightRight = keptWeightLeft + B;
    double* const impurityLeft = keptWeightRight + B;
    double* const impurityRight = impurityLeft + B;
    double* const score = impurityRight + B;
    double* const ones = score + B;
    double* const sideLeft = ones + B;
    double* const sideRight = sideLeft + numClasses * B;
    std::array<std::size_t, B> survivor;
    std::array<std::uint64_t, B> position;

    std::int64_t* const left = countLeft_.data();
    std::int64_t* const right = countRight_.data();
    const std::uint8_t* const gap = gapPasses();
    const std::uint64_t begin = c.begin;
    const CandidatePositions candidates = candidatePositions(c, minLeafSize);
    const std::uint64_t jFirst = candidates.first;
    const std::uint64_t jLast = candidates.last;
    constexpr bool kByteLabels = std::is_same_v<Label, std::uint8_t>;
    const bool twoClasses = kByteLabels && numClasses == 2;
    std::uint32_t onesBefore = 0;
    if (twoClasses) {
      for (std::uint64_t i = begin; i + 1 < jFirst; ++i) onesBefore += label[i];
    } else {
      for (std::uint64_t j = begin + 1; j < jFirst; ++j) {
        const std::size_t y = label[j - 1];
        ++left[y];
        --right[y];
      }
    }
    // The running sums, a local of their own so that they stay in registers.
    typename Estimates::Running running = estimates.start(left, right);
    typename Estimates::Block block;

    double best = -std::numeric_limits<double>::infinity();
    bool found = false;
    std::uint64_t bestJ = 0;
    double bestWL = 0.0, bestWR = 0.0, bestIL = 0.0, bestIR = 0.0;
    Stats bestLeft(numClasses);
    Stats bestRight(numClasses);
    std::uint64_t j = jFirst;
    while (j <= jLast) {
      // Each branch leaves the block's survivors, ascending: their positions and their sides'
      // counts, class k of survivor q at k * kept + q.
      std::size_t kept = 0;
      if (twoClasses) {
        if constexpr (kByteLabels) {
          const std::size_t count =
              static_cast<std::size_t>(std::min<std::uint64_t>(B, jLast + 1 - j));
          kept = estimates.twoClassSurvivors(label + (j - 1), gap + j, onesBefore,
                                             static_cast<std::uint32_t>(j - begin), right[1], count,
                                             survivor.data(), ones);
          onesBefore = static_cast<std::uint32_t>(ones[count - 1]);
          const double node0 = static_cast<double>(right[0]);
          const double node1 = static_cast<double>(right[1]);
          for (std::size_t q = 0; q < kept; ++q) {
            const std::size_t p = survivor[q];
            const double tL = static_cast<double>(j + p - begin);
            const double o = ones[p];
            // Whole numbers below 2^26: every difference is exact.
            sideLeft[q] = tL - o;
            sideLeft[kept + q] = o;
            sideRight[q] = node0 - (tL - o);
            sideRight[kept + q] = node1 - o;
            position[q] = j + p;
          }
          j += count;
        }
      } else {
        // The counts before the block's first move, for the replay.
        countReplay_.assign(countLeft_.begin(), countLeft_.end());
        const std::uint64_t blockStart = j;
        std::size_t m = 0;
        for (; m < B && j <= jLast; ++j) {
          // move takes the counts by value, and its stores (which may alias the counts) come
          // after the counts' own: the counts' addresses need no register while move works.
          const std::size_t y = label[j - 1];
          const std::int64_t l = left[y];
          const std::int64_t r = right[y];
          left[y] = l + 1;
          right[y] = r - 1;
          running.move(block, m, l, r, j - begin);
          position[m] = j;
          m += gap[j];
        }
        if (m == 0) continue;
        kept = estimates.survivors(block, m, survivor.data());
        // Replays the block's moves up to each survivor, ascending: before the step for `at`,
        // replay holds the left counts of the split before position at - 1.
        std::int64_t* const replay = countReplay_.data();
        std::uint64_t at = blockStart;
        for (std::size_t q = 0; q < kept; ++q) {
          const std::uint64_t pj = position[survivor[q]];
          for (; at <= pj; ++at) ++replay[label[at - 1]];
          // A side's counts: the node's (left + right now) less the other side's.
          for (std::size_t k = 0; k < numClasses; ++k) {
            sideLeft[k * kept + q] = static_cast<double>(replay[k]);
            sideRight[k * kept + q] = static_cast<double>(left[k] + right[k] - replay[k]);
          }
          position[q] = pj;
        }
      }
      if (kept == 0) continue;
      for (std::size_t q = 0; q < kept; ++q) {
        // weightPrefix[k] is k: the sides' weights are their counts.
        keptWeightLeft[q] = static_cast<double>(position[q] - begin);
        keptWeightRight[q] = nodeWeight - keptWeightLeft[q];
      }
      estimates.score(sideLeft, sideRight, keptWeightLeft, keptWeightRight, kept, impurityLeft,
                      impurityRight, score);
      std::size_t taken = B;
      for (std::size_t q = 0; q < kept; ++q) {
        // Equal scores keep the leftmost position.
        if (score[q] <= best) continue;
        best = score[q];
        taken = q;
      }
      if (taken == B) continue;
      found = true;
      bestJ = position[taken];
      bestWL = keptWeightLeft[taken];
      bestWR = keptWeightRight[taken];
      bestIL = impurityLeft[taken];
      bestIR = impurityRight[taken];
      for (std::size_t k = 0; k < numClasses; ++k) {
        bestLeft[k] = sideLeft[k * kept + taken];
        bestRight[k] = sideRight[k * kept + taken];
      }
    }
    if (!found) return false;
    recordSplit(c, bestJ, bestWL, bestWR, bestIL, bestIR, bestLeft.data(), bestRight.data());
    return true;
  }

  // Gini's estimates for scanCounts: each side's sum of squared counts follows from one count
  // per move ((a + 1)^2 = a^2 + 2a + 1), bracketed by giniCountSurvivors (two classes:
  // giniTwoClassSurvivors); the survivors' impurities and scores come from the exact kernel.
  struct GiniCountEstimates {
    static constexpr std::size_t kBlock = kGiniBlockCapacity;
    // Squares of counts up to this stay exact in a double (and in 64-bit integers).
    static constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 26;

    GiniCountEstimates(const ClassificationSplitter& s, const UnivariateSplitCandidate& c)
        : numClasses(s.numStats), nodeWeight(static_cast<double>(c.count)) {}

    // A block's estimates, on the scan's stack.
    struct Block {
      std::array<double, kBlock> squaresLeft;
      std::array<double, kBlock> squaresRight;
      std::array<double, kBlock> weightLeft;
    };

    // The running sums: a small local of the scan's, whose members stay in registers.
    struct Running {
      std::int64_t sumSquaresLeft = 0;
      std::int64_t sumSquaresRight = 0;

      // A sample moves left from counts l (left) and r (right) of its class; the position
      // after it, with nL samples on the left, is the block's m-th.
      void move(Block& block, std::size_t m, std::int64_t l, std::int64_t r, std::uint64_t nL) {
        sumSquaresLeft += 2 * l + 1;
        sumSquaresRight -= 2 * r - 1;
        block.squaresLeft[m] = static_cast<double>(sumSquaresLeft);
        block.squaresRight[m] = static_cast<double>(sumSquaresRight);
        block.weightLeft[m] = static_cast<double>(nL);
      }
    };

    // The sums of the first position's sides, from their counts.
    Running start(const std::int64_t* left, const std::int64_t* right) {
      Running running;
      for (std::size_t k = 0; k < numClasses; ++k) {
        running.sumSquaresLeft += left[k] * left[k];
        running.sumSquaresRight += right[k] * right[k];
      }
      return running;
    }

    std::size_t survivors(const Block& block, std::size_t m, std::size_t* index) {
      const GiniCountBlock counts{block.squaresLeft.data(),
                                  block.squaresRight.data(),
                                  block.weightLeft.data(),
                                  nodeWeight,
                                  numClasses,
                                  m};
      return giniCountSurvivors(counts, floor, index);
    }

    std::size_t twoClassSurvivors(const std::uint8_t* label, const std::uint8_t* gap,
                                  std::uint32_t onesBefore, std::uint32_t leftSize,
                                  std::int64_t nodeOnes, std::size_t count, std::size_t* index,
                                  double* ones) {
      const GiniTwoClassBlock block{
          label, gap, onesBefore, leftSize, nodeWeight, static_cast<double>(nodeOnes), count};
      return giniTwoClassSurvivors(block, floor, index, ones);
    }

    void score(const double* sideLeft, const double* sideRight, const double* wL, const double* wR,
               std::size_t kept, double* iL, double* iR, double* s) const {
      const GiniBlock exact{sideLeft, sideRight, wL, wR, kept, numClasses, kept};
      giniBlockScores(exact, iL, iR, s);
    }

    std::size_t numClasses;
    double nodeWeight;
    double floor = -std::numeric_limits<double>::infinity();
  };

  // Entropy's estimates for scanCounts: each side's sum of c log2 c over its counts changes by
  // one table difference per move (entropy_block.hpp); the survivors are scored with
  // EntropyCriterion's formula on their counts.
  struct EntropyCountEstimates {
    static constexpr std::size_t kBlock = kEntropyBlockCapacity;
    static constexpr std::uint64_t kMaxCount = kEntropyMaxCount;

    EntropyCountEstimates(ClassificationSplitter& s, const UnivariateSplitCandidate& c)
        : numClasses(s.numStats),
          nodeCount(c.count),
          bound(entropyCountBound(c.count, s.numStats)),
          sideLeft(s.numStats),
          sideRight(s.numStats) {
      if (!s.entropyTerms_ || s.entropyTerms_->size() <= c.count) {
        s.entropyTerms_ = entropyCountTable(c.count);
      }
      T = s.entropyTerms_->data();
    }

    struct Block {
      std::array<std::int64_t, kBlock> estimate;
    };

    struct Running {
      const std::int64_t* T;
      std::uint64_t nodeCount;
      std::int64_t termsLeft = 0;
      std::int64_t termsRight = 0;

      // As GiniCountEstimates::Running::move. Each side's sum of T over its counts, less T of
      // its total: at most 0, above -2^62.
      void move(Block& block, std::size_t m, std::int64_t l, std::int64_t r, std::uint64_t nL) {
        termsLeft += T[l + 1] - T[l];
        termsRight += T[r - 1] - T[r];
        block.estimate[m] = (termsLeft - T[nL]) + (termsRight - T[nodeCount - nL]);
      }
    };

    Running start(const std::int64_t* left, const std::int64_t* right) {
      Running running{T, nodeCount};
      for (std::size_t k = 0; k < numClasses; ++k) {
        running.termsLeft += T[left[k]];
        running.termsRight += T[right[k]];
      }
      return running;
    }

    std::size_t survivors(const Block& block, std::size_t m, std::size_t* index) {
      return entropyCountSurvivors(block.estimate.data(), m, bound, floor, index);
    }

    std::size_t twoClassSurvivors(const std::uint8_t* label, const std::uint8_t* gap,
                                  std::uint32_t onesBefore, std::uint32_t leftSize,
                                  std::int64_t nodeOnes, std::size_t count, std::size_t* index,
                                  double* ones) {
      const EntropyTwoClassBlock block{label,
                                       gap,
                                       T,
                                       onesBefore,
                                       leftSize,
                                       static_cast<std::uint32_t>(nodeCount),
                                       static_cast<std::uint32_t>(nodeOnes),
                                       count};
      return entropyTwoClassSurvivors(block, bound, floor, index, ones);
    }

    void score(const double* left, const double* right, const double* wL, const double* wR,
               std::size_t kept, double* iL, double* iR, double* s) {
      for (std::size_t q = 0; q < kept; ++q) {
        for (std::size_t k = 0; k < numClasses; ++k) {
          sideLeft[k] = left[k * kept + q];
          sideRight[k] = right[k * kept + q];
        }
        iL[q] = classImpurity<EntropyCriterion>(sideLeft);
        iR[q] = classImpurity<EntropyCriterion>(sideRight);
        s[q] = (-wR[q]) * iR[q] - wL[q] * iL[q];
      }
    }

    std::size_t numClasses;
    std::uint64_t nodeCount;
    std::int64_t bound;
    const std::int64_t* T = nullptr;
    std::int64_t floor = std::numeric_limits<std::int64_t>::min();
    Stats sideLeft;
    Stats sideRight;
  };

  // Loads the node's class weights as counts into countRight_, countLeft_ being zeroed, when
  // they are whole counts of the node's own samples adding up to at most maxCount; false
  // otherwise. A -0.0 entry would stay -0.0 in scanBestSplit's right side, where the counts
  // give +0.0: it is refused too.
  bool loadNodeCounts(const UnivariateSplitCandidate& c, std::uint64_t maxCount) {
    const Stats& nodeStatistics = partitionStats(c);
    const std::size_t numClasses = numStats;
    countLeft_.assign(numClasses, 0);
    countRight_.resize(numClasses);
    double total = 0.0;
    for (std::size_t k = 0; k < numClasses; ++k) {
      const double s = nodeStatistics[k];
      total += s;
      if (!(s >= 0 && total <= static_cast<double>(maxCount)) || std::signbit(s) ||
          static_cast<double>(static_cast<std::int64_t>(s)) != s) {
        return false;
      }
      countRight_[k] = static_cast<std::int64_t>(s);
    }
    return total == static_cast<double>(c.count) && c.count == c.end - c.begin + 1;
  }

  // The sorted positions j a node may split before: from first (nL >= minLeafSize) to last
  // (nR >= minLeafSize); the positions before first only move left.
  struct CandidatePositions {
    std::uint64_t first;
    std::uint64_t last;
  };
  static CandidatePositions candidatePositions(const UnivariateSplitCandidate& c,
                                               std::uint64_t minLeafSize) {
    return {c.begin + std::max<std::uint64_t>(minLeafSize, 1),
            minLeafSize == 0 ? c.end : c.end + 1 - minLeafSize};
  }

  // Writes the split before sorted position j into c, with its sides' class weights.
  void recordSplit(UnivariateSplitCandidate& c, std::uint64_t j, double wL, double wR, double iL,
                   double iR, const double* left, const double* right) {
    const std::uint64_t n = values.n_elem;
    const double totalWeight = weightPrefix[n];
    c.threshold =
        splitThreshold(static_cast<double>(values[j - 1]), static_cast<double>(values[j]));
    c.leftBegin = c.begin;
    c.leftEnd = j - 1;
    c.leftCount = j - c.begin;
    c.leftWeight = wL;
    c.leftImpurity = iL;
    c.rightBegin = j;
    c.rightEnd = c.end;
    c.rightCount = c.end - j + 1;
    c.rightWeight = wR;
    c.rightImpurity = iR;
    const double norm = totalWeight > 0 ? c.weight / totalWeight
                                        : static_cast<double>(c.count) / static_cast<double>(n);
    c.gain = norm * (c.impurity - ((wR / c.weight) * iR + (wL / c.weight) * iL));
    std::vector<Stats>& sides = splitStats[c.begin][c.end];
    sides.clear();
    sides.emplace_back(left, left + numStats);
    sides.emplace_back(right, right + numStats);
  }

  // gap[j] is 1 when a split may fall between positions j - 1 and j: the same for every node,
  // so worked out once.
  const std::uint8_t* gapPasses() {
    if (gap_.empty()) {
      const arma::uword n = values.n_elem;
      gap_.resize(n + 1);
      const float* const v = values.memptr();
      std::uint8_t* const gap = gap_.data();
      // No split before the first position or after the last.
      gap[0] = 0;
      gap[n] = 0;
      for (arma::uword j = 1; j < n; ++j) gap[j] = splitsBetween(v[j - 1], v[j]);
    }
    return gap_.data();
  }

  bool unitWeights() const { return unitWeights_; }

  // The block scan assumes finite values: scanBestSplit stops at the first non-finite value.
  bool allValuesFinite() {
    if (finiteValues_ < 0) finiteValues_ = allFinite(values.memptr(), values.n_elem) ? 1 : 0;
    return finiteValues_ == 1;
  }

  // The block buffers of the weighted Gini scan and of the count scans, kept across scans.
  std::vector<double> scanBuffer_;
  UninitializedVector<std::uint8_t> gap_;
  // The count scan's running counts, and the counts a block's replay starts from.
  std::vector<std::int64_t> countLeft_;
  std::vector<std::int64_t> countRight_;
  std::vector<std::int64_t> countReplay_;
  // c log2 c in fixed point for the counts of the largest node scanned (entropy_block.hpp).
  std::shared_ptr<const std::vector<std::int64_t>> entropyTerms_;
  int finiteValues_ = -1;
};
