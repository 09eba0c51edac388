#include "core/absolute_error/wavelet_tree_mae.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/common/sample_order.hpp"
#include "core/criteria/weighted_median.hpp"

WaveletTreeMAE::WaveletTreeMAE(const arma::Row<float>& arr, const arma::Row<float>& weights) {
  if (arr.n_elem != weights.n_elem) {
    throw std::invalid_argument("WaveletTreeMAE: weights length must match arr length");
  }
  if (arr.n_elem > static_cast<arma::uword>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("WaveletTreeMAE: at most 2147483647 elements");
  }
  const std::int32_t n = static_cast<std::int32_t>(arr.n_elem);
  length_ = n;
  unitWeights_ = std::all_of(weights.begin(), weights.end(), [](float w) { return w == 1.0f; });

  // The sort's order is released before the levels are built.
  std::vector<std::int32_t> codes = assignCodes(arr);

  codeStart_.assign(static_cast<std::size_t>(numDistinct_) + 1, 0);
  if (n > 0 && numDistinct_ > 0) {
    for (std::int32_t c : codes) ++codeStart_[static_cast<std::size_t>(c) + 1];
    for (std::int32_t c = 0; c < numDistinct_; ++c) codeStart_[c + 1] += codeStart_[c];
    build(codes, arr, weights);
    codes_ = std::move(codes);
  }
}

std::vector<std::int32_t> WaveletTreeMAE::assignCodes(const arma::Row<float>& arr) {
  // One sort of the positions by value yields the distinct values and every code. It leaves
  // the infinities among the non-finite positions, so -inf goes first and +inf last here;
  // NaN has no place in the order and keeps code 0 (the lower bound of NaN in any sequence).
  const SampleOrder order = orderSamplesByValue(arr.memptr(), arr.n_elem);
  std::vector<std::int32_t> negativeInfinities;
  std::vector<std::int32_t> positiveInfinities;
  for (arma::uword k = order.numFinite; k < order.order.n_elem; ++k) {
    const std::int32_t position = static_cast<std::int32_t>(order.order[k]);
    if (std::isinf(arr[position])) {
      (arr[position] < 0 ? negativeInfinities : positiveInfinities).push_back(position);
    }
  }
  std::vector<std::int32_t> codes(arr.n_elem, 0);
  std::int32_t code = -1;
  std::int32_t firstInRun = 0;
  float previous = 0.0f;
  auto place = [&](std::int32_t k) {
    const float v = arr[k];
    if (code < 0 || previous < v) {
      ++code;
      distinctValues_.push_back(v);
      firstInRun = k;
    } else if (k < firstInRun) {
      // -0 and +0 are one value; like an ordered set, keep the one that came first.
      firstInRun = k;
      distinctValues_.back() = v;
    }
    previous = v;
    codes[static_cast<std::size_t>(k)] = code;
  };
  for (std::int32_t k : negativeInfinities) place(k);
  for (arma::uword k = 0; k < order.numFinite; ++k)
    place(static_cast<std::int32_t>(order.order[k]));
  for (std::int32_t k : positiveInfinities) place(k);
  numDistinct_ = static_cast<std::int32_t>(distinctValues_.size());
  return codes;
}

void WaveletTreeMAE::build(const std::vector<std::int32_t>& codes, const arma::Row<float>& arr,
                           const arma::Row<float>& weights) {
  const std::size_t n = codes.size();
  std::vector<std::int32_t> code(codes);
  std::vector<std::int32_t> nextCode(n);
  // The level's values and weights become the level's own arrays; the next level's are new.
  // Below the root the values are read from the distinct values by code (the same float but
  // for the sign of a zero, which adds the same to a prefix), so they are not carried down,
  // unless a NaN (which shares code 0) is present.
  std::unique_ptr<float[]> v(new float[n]());
  std::unique_ptr<float[]> w;
  std::copy(arr.begin(), arr.end(), v.get());
  if (!unitWeights_) {
    w.reset(new float[n]());
    std::copy(weights.begin(), weights.end(), w.get());
  }
  const std::size_t numMarks = n / kMarkEvery + 1;
  const std::size_t numBlocks = n / 64 + 1;

  // A NaN shares code 0 with the smallest value, so a leaf cannot stand for its elements'
  // values then, and every depth keeps them.
  const bool anyNaN = std::any_of(arr.begin(), arr.end(), [](float x) { return std::isnan(x); });
  int depth = 0;
  // Every code occurs, so every node (and both children of an inner node) is non-empty. A
  // node of the level is its code range. Halving keeps the sizes of one depth within one of
  // each other, so a level either has no leaves (its nodes span 3 codes or more) or its nodes
  // span at most 2 codes and the next level holds single codes only. One list, expanded in
  // place from the back, holds the levels' nodes; the single codes of the last level are
  // read from the two-code nodes of the list before it. Its capacity is only reserved: the
  // pages are touched as it grows (up to half of the n nodes of the last level).
  struct CodeRange {
    std::int32_t lo;
    std::int32_t hi;
  };
  std::vector<CodeRange> nodes;
  nodes.reserve(static_cast<std::size_t>(numDistinct_));
  nodes.push_back(CodeRange{0, numDistinct_ - 1});
  bool singles = false;  // this level's nodes are the codes of the two-code nodes in the list
  while (true) {
    Level level;
    level.valueMarks.reset(new double[numMarks]());
    if (!unitWeights_) level.weightMarks.reset(new double[numMarks]());
    std::size_t numInner = 0;
    std::int32_t widest = 0;
    if (!singles) {
      for (const CodeRange& u : nodes) {
        numInner += u.lo < u.hi ? 1 : 0;
        widest = std::max(widest, u.hi - u.lo);
      }
    }
    const bool anyInner = numInner > 0;
    // Offsets of the codes from the node's lowest code where they fit (see Level).
    const bool keepValues = depth % 2 == 0 || anyNaN || widest <= 0xFF;
    if (keepValues && depth > 0 && !anyNaN) {
      if (widest <= 0xFF) {
        level.offsets8.reset(new std::uint8_t[n]());
      } else if (widest <= 0xFFFF) {
        level.offsets16.reset(new std::uint16_t[n]());
      }
    }
    std::unique_ptr<float[]> nextV;
    std::unique_ptr<float[]> nextW;
    if (anyInner) {
      level.rank.reset(new RankBlock[numBlocks]());
      if (anyNaN) nextV.reset(new float[n]());
      if (!unitWeights_) nextW.reset(new float[n]());
    }

    for (const CodeRange& listed : nodes) {
      CodeRange parts[2] = {listed, listed};
      int numParts = 1;
      if (singles) {
        if (listed.lo == listed.hi) continue;
        parts[0] = CodeRange{listed.lo, listed.lo};
        parts[1] = CodeRange{listed.hi, listed.hi};
        numParts = 2;
      }
      for (int part = 0; part < numParts; ++part) {
        const CodeRange node = parts[part];
        const std::int32_t s = codeStart_[node.lo];
        const std::int32_t m = codeStart_[node.hi + 1] - codeStart_[node.lo];
        // The prefix sums in the order a stored prefix vector adds them; only the marks stay.
        double vp = 0.0;
        double wp = 0.0;
        for (std::int32_t j = 0; j < m; ++j) {
          const std::int64_t p = static_cast<std::int64_t>(s) + j;
          if (p % kMarkEvery == 0) {
            level.valueMarks[p / kMarkEvery] = vp;
            if (!unitWeights_) level.weightMarks[p / kMarkEvery] = wp;
          }
          const float value = v ? v[p] : distinctValues_[code[p]];
          vp = vp + weightedValueOf(value, unitWeights_ ? 1.0f : w[p]);
          if (!unitWeights_) wp = wp + static_cast<double>(w[p]);
        }
        if (level.offsets8) {
          for (std::int32_t j = 0; j < m; ++j) {
            level.offsets8[s + j] = static_cast<std::uint8_t>(code[s + j] - node.lo);
          }
        } else if (level.offsets16) {
          for (std::int32_t j = 0; j < m; ++j) {
            level.offsets16[s + j] = static_cast<std::uint16_t>(code[s + j] - node.lo);
          }
        }
        if (node.lo == node.hi) continue;

        const std::int32_t mid = node.lo + (node.hi - node.lo) / 2;
        std::int32_t leftPos = s;
        std::int32_t rightPos = codeStart_[mid + 1];
        for (std::int32_t j = 0; j < m; ++j) {
          const std::int32_t p = s + j;
          const std::int32_t goesLeft = code[p] <= mid ? 1 : 0;
          level.rank[p >> 6].bits |= static_cast<std::uint64_t>(goesLeft) << (p & 63);
          const std::int32_t dest = goesLeft ? leftPos : rightPos;
          leftPos += goesLeft;
          rightPos += 1 - goesLeft;
          nextCode[dest] = code[p];
          if (nextV) nextV[dest] = v[p];
          if (!unitWeights_) nextW[dest] = w[p];
        }
      }
    }
    if (anyInner) {
      std::int32_t before = 0;
      for (std::size_t b = 0; b < numBlocks; ++b) {
        level.rank[b].before = before;
        before += bitCount(level.rank[b].bits);
      }
    }
    if (keepValues && !level.offsets8 && !level.offsets16) {
      if (!v) {
        v.reset(new float[n]);
        for (std::size_t p = 0; p < n; ++p) v[p] = distinctValues_[code[p]];
      }
      level.values = std::move(v);
    } else {
      v.reset();
    }
    level.weights = std::move(w);
    levels_.push_back(std::move(level));
    code.swap(nextCode);
    v = std::move(nextV);
    w = std::move(nextW);
    ++depth;
    if (!anyInner) break;
    if (widest <= 1) {
      singles = true;
    } else {
      const std::size_t numNodes = nodes.size();
      nodes.resize(2 * numNodes);
      for (std::size_t k = numNodes; k-- > 0;) {
        const CodeRange u = nodes[k];
        const std::int32_t mid = u.lo + (u.hi - u.lo) / 2;
        nodes[2 * k] = CodeRange{u.lo, mid};
        nodes[2 * k + 1] = CodeRange{mid + 1, u.hi};
      }
    }
  }
}

WaveletTreeMAE::RangeSums WaveletTreeMAE::whole(const Node& node, std::int32_t l,
                                                std::int32_t r) const {
  if (r < l) return RangeSums{0.0, 0.0, 0};
  return RangeSums{weightAt(node, r + 1) - weightAt(node, l),
                   valueAt(node, r + 1) - valueAt(node, l), r - l + 1};
}

WaveletTreeMAE::RangeSums WaveletTreeMAE::atMost(const Node& node, std::int32_t l, std::int32_t r,
                                                 std::int32_t c) const {
  if (r < l || c < node.lo) return RangeSums{0.0, 0.0, 0};
  if (c >= node.hi || node.lo == node.hi) return whole(node, l, r);
  std::int32_t ll;
  std::int32_t lr;
  leftRanks(node, l, r + 1, ll, lr);
  const RangeSums right = atMost(rightChild(node), l - ll, r - lr, c);
  const RangeSums left = atMost(leftChild(node), ll, lr - 1, c);
  return RangeSums{right.weight + left.weight, right.weightedValue + left.weightedValue,
                   right.count + left.count};
}

double WaveletTreeMAE::weightAtMost(std::int32_t l, std::int32_t r, std::int32_t c) const {
  if (!validRange(l, r)) return 0.0;
  return atMost(root(), l, r, c).weight;
}

double WaveletTreeMAE::weightedValueAtMost(std::int32_t l, std::int32_t r, std::int32_t c) const {
  if (!validRange(l, r)) return 0.0;
  return atMost(root(), l, r, c).weightedValue;
}

std::int32_t WaveletTreeMAE::countAtMost(std::int32_t l, std::int32_t r, std::int32_t c) const {
  if (!validRange(l, r)) return 0;
  return atMost(root(), l, r, c).count;
}

template <typename GoLeft>
std::int32_t WaveletTreeMAE::followPath(Node node, std::int32_t l, std::int32_t r,
                                        GoLeft&& goLeft) const {
  while (l <= r) {
    if (node.lo == node.hi) return node.lo;
    std::int32_t ll;
    std::int32_t lr;
    leftRanks(node, l, r + 1, ll, lr);
    if (goLeft(node, l, r, ll, lr)) {
      l = ll;
      r = lr - 1;
      node = leftChild(node);
    } else {
      l -= ll;
      r -= lr;
      node = rightChild(node);
    }
  }
  return -1;
}

std::int32_t WaveletTreeMAE::kthSmallestCode(std::int32_t l, std::int32_t r, std::int32_t k) const {
  if (!validRange(l, r) || k < 1) return -1;
  return followPath(
      root(), l, r,
      [&k](const Node&, std::int32_t, std::int32_t, std::int32_t ll, std::int32_t lr) {
        const std::int32_t left = lr - ll;
        if (k <= left) return true;
        k -= left;
        return false;
      });
}

std::int32_t WaveletTreeMAE::weightedQuantileCode(std::int32_t l, std::int32_t r, double t) const {
  if (!validRange(l, r)) return -1;
  return followPath(
      root(), l, r,
      [this, &t](const Node& node, std::int32_t, std::int32_t, std::int32_t ll, std::int32_t lr) {
        const Node left = leftChild(node);
        const double lw = weightAt(left, lr) - weightAt(left, ll);
        if (lw > t) return true;
        t -= lw;
        return false;
      });
}

std::int32_t WaveletTreeMAE::codeBelow(double x) const {
  const auto it =
      std::lower_bound(distinctValues_.begin(), distinctValues_.end(), x,
                       [](float v, double key) { return static_cast<double>(v) < key; });
  return static_cast<std::int32_t>(it - distinctValues_.begin()) - 1;
}

std::int32_t WaveletTreeMAE::codeAtMost(double x) const {
  const auto it =
      std::upper_bound(distinctValues_.begin(), distinctValues_.end(), x,
                       [](double key, float v) { return key < static_cast<double>(v); });
  return static_cast<std::int32_t>(it - distinctValues_.begin()) - 1;
}

double WaveletTreeMAE::rangeWeightedValueSum(std::int32_t l, std::int32_t r) const {
  if (!validRange(l, r)) return 0.0;
  return valueAt(root(), r + 1) - valueAt(root(), l);
}

double WaveletTreeMAE::meanAbsoluteDeviation(std::int32_t l, std::int32_t r, double x) const {
  if (!validRange(l, r)) return 0.0;
  return deviationAround(l, r, x);
}

double WaveletTreeMAE::deviationAround(std::int32_t l, std::int32_t r, double x) const {
  const Node top = root();
  const double W = weightAt(top, r + 1) - weightAt(top, l);
  if (W <= 0) return 0.0;
  const std::int32_t a = codeBelow(x);
  const RangeSums below = a >= 0 ? atMost(top, l, r, a) : RangeSums{0.0, 0.0, 0};
  const std::int32_t e = codeAtMost(x);
  const RangeSums atOrBelow =
      e == a ? below : (e >= 0 ? atMost(top, l, r, e) : RangeSums{0.0, 0.0, 0});
  const double S = valueAt(top, r + 1) - valueAt(top, l);
  return deviationFromSums(x, W, S, below, atOrBelow);
}

std::int32_t WaveletTreeMAE::codeBelowWithin(double x, std::int32_t from, std::int32_t to) const {
  const auto first = distinctValues_.begin();
  const auto it = std::lower_bound(first + from, first + to + 1, x, [](float v, double key) {
    return static_cast<double>(v) < key;
  });
  return static_cast<std::int32_t>(it - first) - 1;
}

// The counting query at c follows d's path down to X, the first right turn whose left half
// holds c; above X it adds what d's query adds, at X it continues in the left child only.
WaveletTreeMAE::RangeSums WaveletTreeMAE::atMostBelow(const Descent& q, std::int32_t d,
                                                      const RangeSums& belowD,
                                                      std::int32_t c) const {
  if (c == d - 1) return belowD;
  // The mids of the right turns grow with depth (each lies below the codes of the nodes
  // under it), and the deepest one is d-1 >= c; X is the highest whose mid is still >= c.
  int x = -1;
  for (int j = q.numRights - 1; j >= 0; --j) {
    if (q.turns[q.rights[j].turn].node.mid() < c) break;
    x = j;
  }
  const Turn& split = q.turns[q.rights[x].turn];
  RangeSums acc = atMost(leftChild(split.node), split.ll, split.lr - 1, c);
  acc.weight = 0.0 + acc.weight;
  acc.weightedValue = 0.0 + acc.weightedValue;
  for (int j = x - 1; j >= 0; --j) {
    const RangeSums& part = q.rights[j].sums;
    acc.weight = acc.weight + part.weight;
    acc.weightedValue = acc.weightedValue + part.weightedValue;
    acc.count += part.count;
  }
  return acc;
}

MedianStats WaveletTreeMAE::medianStats(std::int32_t l, std::int32_t r) const {
  Descent q;
  if (startDescent(q, l, r)) walk(q, root(), l, r, WeightedMedianRule::half(q.W), 0, -1, 0);
  return finishDescent(q);
}

// A medianStats query is one descent to d, the smallest code whose cumulative weight exceeds
// half the range weight (the walk of weightedQuantileCode). The recorded turns give what the
// counting queries at codes d-1 and d add up without a walk of their own: the left child's
// sums at every right turn, and the whole range of T, the highest node on the path whose
// codes end at d (the left child of the last left turn, or the root). They are added
// bottom-up in the order those queries use, so the results are the same to the last bit.
bool WaveletTreeMAE::startDescent(Descent& q, std::int32_t l, std::int32_t r) const {
  q.valid = false;
  if (!validRange(l, r)) return false;
  q.l = l;
  q.r = r;
  rootSums(q);
  if (!(q.W > 0)) return false;
  q.valid = true;
  return true;
}

void WaveletTreeMAE::rootSums(Descent& q) const {
  const Node top = root();
  q.lWeight = weightAt(top, q.l);
  q.rWeight = weightAt(top, q.r + 1);
  q.lValue = valueAt(top, q.l);
  q.rValue = valueAt(top, q.r + 1);
  q.W = q.rWeight - q.lWeight;
  q.S = q.rValue - q.lValue;
}

// Walks from `node` (range nl..nr there, remaining weight t, numTurns turns recorded above
// it) down to the leaf of d, recording the turns. With `recorded`, the turn at numTurns
// already holds this node's ranges and sums (only its direction is to be decided again).
void WaveletTreeMAE::walk(Descent& q, Node node, std::int32_t nl, std::int32_t nr, double t,
                          int numTurns, int lastLeft, int numRights, bool recorded) const {
  while (node.lo != node.hi) {
    Turn& turn = q.turns[numTurns];
    const Node left = leftChild(node);
    if (!recorded) {
      std::int32_t ll;
      std::int32_t lr;
      leftRanks(node, nl, nr + 1, ll, lr);
      turn.llWeight = weightAt(left, ll);
      turn.lrWeight = weightAt(left, lr);
      turn.llValue = valueAt(left, ll);
      turn.lrValue = valueAt(left, lr);
      turn.node = node;
      turn.nl = nl;
      turn.nr = nr;
      turn.ll = ll;
      turn.lr = lr;
      turn.leftWeight = turn.lrWeight - turn.llWeight;
      turn.leftValue = turn.lrValue - turn.llValue;
      turn.rightsAbove = numRights;
    }
    recorded = false;
    const std::int32_t ll = turn.ll;
    const std::int32_t lr = turn.lr;
    const double lw = turn.leftWeight;
    const double lv = turn.leftValue;
    if (WeightedMedianRule::passesHalf(lw, t)) {
      turn.right = false;
      lastLeft = numTurns++;
      node = left;
      nl = ll;
      nr = lr - 1;
    } else {
      t -= lw;
      turn.right = true;
      q.rights[numRights++] =
          RightPart{numTurns, lr > ll ? RangeSums{lw, lv, lr - ll} : RangeSums{0.0, 0.0, 0}};
      ++numTurns;
      node = rightChild(node);
      nl -= ll;
      nr -= lr;
    }
    if (nr < nl) {
      q.valid = false;
      break;
    }
  }
  q.node = node;
  q.numTurns = numTurns;
  q.lastLeft = lastLeft;
  q.numRights = numRights;
}

MedianStats WaveletTreeMAE::finishDescent(const Descent& q) const {
  if (!q.valid) return MedianStats{};
  const Node top = root();
  const std::int32_t l = q.l;
  const std::int32_t r = q.r;
  const double W = q.W;
  const double S = q.S;
  const double half = WeightedMedianRule::half(W);
  const Turn* turns = q.turns;
  const int lastLeft = q.lastLeft;
  const RightPart* rights = q.rights;
  const int numRights = q.numRights;
  const std::int32_t d = q.node.lo;

  // Sums over the codes <= d and over the codes <= d-1, added bottom-up like the counting
  // queries do: T (see above) plus the right turns above it, and the deepest right turn's
  // left part plus the right turns above that one.
  RangeSums atOrBelow{W, S, 0};
  int rightsAboveT = 0;
  if (lastLeft >= 0) {
    // T is the left part of the last left turn, and not empty (the walk went into it).
    atOrBelow.weight = 0.0 + turns[lastLeft].leftWeight;
    atOrBelow.weightedValue = 0.0 + turns[lastLeft].leftValue;
    rightsAboveT = turns[lastLeft].rightsAbove;
  }
  RangeSums below{0.0, 0.0, 0};
  if (numRights > 0) {
    // The deepest right turn is where d-1 and d part.
    const RangeSums& first = rights[numRights - 1].sums;
    below = RangeSums{0.0 + first.weight, 0.0 + first.weightedValue, first.count};
  }
  for (int j = numRights - 1; j >= 0; --j) {
    const RangeSums& part = rights[j].sums;
    if (j != numRights - 1) {
      below.weight = below.weight + part.weight;
      below.weightedValue = below.weightedValue + part.weightedValue;
      below.count += part.count;
    }
    if (j < rightsAboveT) {
      atOrBelow.weight = atOrBelow.weight + part.weight;
      atOrBelow.weightedValue = atOrBelow.weightedValue + part.weightedValue;
    }
  }

  MedianStats out;
  out.count = r - l + 1;
  out.weightedValueSum = S;
  double x = static_cast<double>(distinctValues_[d]);
  out.median = x;
  if (d > 0) {
    const std::int32_t m = below.count;
    out.lowerRank = m > 0 ? m - 1 : 0;
    if (WeightedMedianRule::splitsEvenly(below.weight, half) && m > 0) {
      // Evenly split weight: the midpoint of the median value and k, the largest value below
      // it in the range (a zero-weight element counts). k sits in the left child of the
      // deepest right turn with a non-empty left side, as its largest code there.
      int j = numRights - 1;
      while (rights[j].sums.count == 0) --j;
      const Turn& p = turns[rights[j].turn];
      const std::int32_t k =
          followPath(leftChild(p.node), p.ll, p.lr - 1,
                     [](const Node&, std::int32_t nl, std::int32_t nr, std::int32_t ll,
                        std::int32_t lr) { return nr - lr < nl - ll; });  // right part empty
      const double lower = static_cast<double>(distinctValues_[k]);
      x = WeightedMedianRule::midpoint(lower, x);
      out.median = x;
      // The midpoint lies between the two values, so its neighbours among the distinct
      // values are found between k and d, and its counting queries below d.
      const bool inside = lower < x && x < static_cast<double>(distinctValues_[d]);
      const std::int32_t a = inside ? codeBelowWithin(x, k + 1, d) : codeBelow(x);
      // The values are distinct: the largest one <= x is the next after a if it equals x.
      const std::int32_t e =
          inside ? (static_cast<double>(distinctValues_[a + 1]) == x ? a + 1 : a) : codeAtMost(x);
      const RangeSums sumsA = a < 0    ? RangeSums{0.0, 0.0, 0}
                              : inside ? atMostBelow(q, d, below, a)
                                       : atMost(top, l, r, a);
      atOrBelow = e == a   ? sumsA
                  : e < 0  ? RangeSums{0.0, 0.0, 0}
                  : inside ? atMostBelow(q, d, below, e)
                           : atMost(top, l, r, e);
      below = sumsA;
    }
    out.weightedValueBelow = below.weightedValue;
  }
  out.meanAbsoluteDeviation = deviationFromSums(x, W, S, below, atOrBelow);
  return out;
}
