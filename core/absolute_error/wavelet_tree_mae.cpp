#include "core/absolute_error/wavelet_tree_mae.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/univariate/sample_order.hpp"

namespace {

// Codes are 32-bit, so a path from the root to a leaf has at most 31 turns.
constexpr int kMaxTurns = 32;

}  // namespace

WaveletTreeMAE::WaveletTreeMAE(const arma::Row<float>& arr, const arma::Row<float>& weights) {
  if (arr.n_elem != weights.n_elem) {
    throw std::invalid_argument("WaveletTreeMAE: weights length must match arr length");
  }
  if (arr.n_elem > static_cast<arma::uword>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("WaveletTreeMAE: at most 2147483647 elements");
  }
  const std::int32_t n = static_cast<std::int32_t>(arr.n_elem);
  length_ = n;

  // Sort (value key, position) pairs once: this yields the distinct values and every code.
  std::vector<std::uint64_t> packed;
  packed.reserve(static_cast<std::size_t>(n));
  for (std::int32_t k = 0; k < n; ++k) {
    if (std::isnan(arr[k])) continue;
    packed.push_back((std::uint64_t{detail::floatSortKey(arr[k])} << 32) |
                     static_cast<std::uint64_t>(k));
  }
  if (packed.size() >= 1024) {
    detail::radixSortByKey(packed);
  } else {
    std::sort(packed.begin(), packed.end());
  }
  // NaN has no place in the order; it keeps code 0 (the lower bound of NaN in any sequence).
  std::vector<std::int32_t> codes(static_cast<std::size_t>(n), 0);
  std::int32_t code = -1;
  std::int32_t firstInRun = 0;
  float previous = 0.0f;
  for (std::uint64_t item : packed) {
    const std::int32_t k = static_cast<std::int32_t>(item & 0xffffffffu);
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
  }
  numDistinct_ = static_cast<std::int32_t>(distinctValues_.size());

  codeStart_.assign(static_cast<std::size_t>(numDistinct_) + 1, 0);
  if (n > 0 && numDistinct_ > 0) {
    for (std::int32_t c : codes) ++codeStart_[static_cast<std::size_t>(c) + 1];
    for (std::int32_t c = 0; c < numDistinct_; ++c) codeStart_[c + 1] += codeStart_[c];
    build(codes, arr, weights);
  }
}

void WaveletTreeMAE::build(const std::vector<std::int32_t>& codes, const arma::Row<float>& arr,
                           const arma::Row<float>& weights) {
  const std::size_t n = codes.size();
  std::vector<std::int32_t> code(codes);
  std::vector<std::int32_t> nextCode(n);
  std::vector<double> w(n);
  std::vector<double> wv(n);
  std::vector<double> nextW(n);
  std::vector<double> nextWV(n);
  for (std::size_t k = 0; k < n; ++k) {
    w[k] = static_cast<double>(weights[k]);
    wv[k] = static_cast<double>(arr[k]) * w[k];
  }

  // Every code occurs, so every node (and both children of an inner node) is non-empty.
  std::vector<Node> nodes{root()};
  std::vector<Node> next;
  while (!nodes.empty()) {
    const std::int64_t slots = static_cast<std::int64_t>(n) + nodes.back().idx + 1;
    Level level;
    level.prefix.reset(new Prefix[static_cast<std::size_t>(slots)]);
    const bool anyInner =
        std::any_of(nodes.begin(), nodes.end(), [](const Node& v) { return v.lo < v.hi; });
    if (anyInner) level.leftRank.reset(new std::int32_t[static_cast<std::size_t>(slots)]);

    next.clear();
    for (const Node& node : nodes) {
      const std::int32_t s = node.start;
      const std::int32_t m = codeStart_[node.hi + 1] - codeStart_[node.lo];
      Prefix* p = level.prefix.get() + node.base();
      p[0] = Prefix{0.0, 0.0};
      for (std::int32_t j = 0; j < m; ++j) {
        p[j + 1] = Prefix{p[j].weight + w[s + j], p[j].weightedValue + wv[s + j]};
      }
      if (node.lo == node.hi) continue;

      const std::int32_t mid = node.lo + (node.hi - node.lo) / 2;
      std::int32_t* rank = level.leftRank.get() + node.base();
      rank[0] = 0;
      std::int32_t leftPos = s;
      std::int32_t rightPos = codeStart_[mid + 1];
      for (std::int32_t j = 0; j < m; ++j) {
        const bool goesLeft = code[s + j] <= mid;
        rank[j + 1] = rank[j] + (goesLeft ? 1 : 0);
        const std::int32_t dest = goesLeft ? leftPos++ : rightPos++;
        nextCode[dest] = code[s + j];
        nextW[dest] = w[s + j];
        nextWV[dest] = wv[s + j];
      }
      next.push_back(leftChild(node));
      next.push_back(rightChild(node));
    }
    levels_.push_back(std::move(level));
    code.swap(nextCode);
    w.swap(nextW);
    wv.swap(nextWV);
    nodes.swap(next);
  }
}

WaveletTreeMAE::RangeSums WaveletTreeMAE::whole(const Node& node, std::int32_t l,
                                                std::int32_t r) const {
  if (r < l) return RangeSums{0.0, 0.0, 0};
  const Prefix* p = prefixOf(node);
  return RangeSums{p[r + 1].weight - p[l].weight, p[r + 1].weightedValue - p[l].weightedValue,
                   r - l + 1};
}

WaveletTreeMAE::RangeSums WaveletTreeMAE::atMost(const Node& node, std::int32_t l,
                                                 std::int32_t r, std::int32_t c) const {
  if (r < l || c < node.lo) return RangeSums{0.0, 0.0, 0};
  if (c >= node.hi || node.lo == node.hi) return whole(node, l, r);
  const std::int32_t* rank = leftRankOf(node);
  const std::int32_t ll = rank[l];
  const std::int32_t lr = rank[r + 1];
  const RangeSums right = atMost(rightChild(node), l - ll, r - lr, c);
  const RangeSums left = atMost(leftChild(node), ll, lr - 1, c);
  return RangeSums{right.weight + left.weight, right.weightedValue + left.weightedValue,
                   right.count + left.count};
}

double WaveletTreeMAE::weightAtMost(std::int32_t l, std::int32_t r, std::int32_t c) const {
  if (!validRange(l, r)) return 0.0;
  return atMost(root(), l, r, c).weight;
}

double WaveletTreeMAE::weightedValueAtMost(std::int32_t l, std::int32_t r,
                                           std::int32_t c) const {
  if (!validRange(l, r)) return 0.0;
  return atMost(root(), l, r, c).weightedValue;
}

std::int32_t WaveletTreeMAE::countAtMost(std::int32_t l, std::int32_t r, std::int32_t c) const {
  if (!validRange(l, r)) return 0;
  return atMost(root(), l, r, c).count;
}

std::int32_t WaveletTreeMAE::kthSmallestCode(std::int32_t l, std::int32_t r,
                                             std::int32_t k) const {
  if (!validRange(l, r) || k < 1) return -1;
  Node node = root();
  while (l <= r) {
    if (node.lo == node.hi) return node.lo;
    const std::int32_t* rank = leftRankOf(node);
    const std::int32_t ll = rank[l];
    const std::int32_t lr = rank[r + 1];
    const std::int32_t left = lr - ll;
    if (k > left) {
      k -= left;
      l -= ll;
      r -= lr;
      node = rightChild(node);
    } else {
      l = ll;
      r = lr - 1;
      node = leftChild(node);
    }
  }
  return -1;
}

std::int32_t WaveletTreeMAE::weightedQuantileCode(std::int32_t l, std::int32_t r,
                                                  double t) const {
  if (!validRange(l, r)) return -1;
  Node node = root();
  while (l <= r) {
    if (node.lo == node.hi) return node.lo;
    const std::int32_t* rank = leftRankOf(node);
    const std::int32_t ll = rank[l];
    const std::int32_t lr = rank[r + 1];
    const Node left = leftChild(node);
    const Prefix* lp = prefixOf(left);
    const double lw = lp[lr].weight - lp[ll].weight;
    if (lw > t) {
      l = ll;
      r = lr - 1;
      node = left;
    } else {
      t -= lw;
      l -= ll;
      r -= lr;
      node = rightChild(node);
    }
  }
  return -1;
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
  const Prefix* p = prefixOf(root());
  return p[r + 1].weightedValue - p[l].weightedValue;
}

double WaveletTreeMAE::meanAbsoluteDeviation(std::int32_t l, std::int32_t r, double x) const {
  if (!validRange(l, r)) return 0.0;
  return deviationAround(l, r, x);
}

double WaveletTreeMAE::deviationAround(std::int32_t l, std::int32_t r, double x) const {
  const Prefix* p = prefixOf(root());
  const double W = p[r + 1].weight - p[l].weight;
  if (W <= 0) return 0.0;
  const std::int32_t a = codeBelow(x);
  const RangeSums below = a >= 0 ? atMost(root(), l, r, a) : RangeSums{0.0, 0.0, 0};
  const std::int32_t e = codeAtMost(x);
  const RangeSums atOrBelow =
      e == a ? below : (e >= 0 ? atMost(root(), l, r, e) : RangeSums{0.0, 0.0, 0});
  const double S = p[r + 1].weightedValue - p[l].weightedValue;
  // Elements equal to x fall between the two counts and contribute nothing.
  return (below.weight * x - below.weightedValue + (S - atOrBelow.weightedValue) -
          (W - atOrBelow.weight) * x) /
         W;
}

MedianStats WaveletTreeMAE::medianStats(std::int32_t l, std::int32_t r) const {
  if (!validRange(l, r)) return MedianStats{};
  const Prefix* top = prefixOf(root());
  const double W = top[r + 1].weight - top[l].weight;
  if (!(W > 0)) return MedianStats{};
  const double S = top[r + 1].weightedValue - top[l].weightedValue;
  const double half = W * 0.5;

  // One descent to d, the smallest code whose cumulative weight exceeds half (the walk of
  // weightedQuantileCode). On the way it keeps what the counting queries at codes d-1 and d
  // add up, so that they need no walk of their own: the left child's sums at every right
  // turn, and the whole range of T, the highest node on the path whose codes end at d (the
  // left child of the last left turn, or the root). The sums are then added bottom-up in the
  // order those queries use, so the results are the same to the last bit.
  struct Turn {
    bool right;
    double weight;
    double weightedValue;
    std::int32_t count;
  };
  Turn turns[kMaxTurns];
  int numTurns = 0;
  int lastLeft = -1;
  int lastRight = -1;
  Node node = root();
  Node tNode = node;
  std::int32_t tl = l;
  std::int32_t tr = r;
  double tWeight = W;
  std::int32_t nl = l;
  std::int32_t nr = r;
  double t = half;
  while (node.lo != node.hi) {
    const std::int32_t* rank = leftRankOf(node);
    const std::int32_t ll = rank[nl];
    const std::int32_t lr = rank[nr + 1];
    const Node left = leftChild(node);
    const Prefix* lp = prefixOf(left);
    const double lw = lp[lr].weight - lp[ll].weight;
    if (lw > t) {
      lastLeft = numTurns;
      turns[numTurns++] = Turn{false, 0.0, 0.0, 0};
      node = left;
      nl = ll;
      nr = lr - 1;
      tNode = left;
      tl = nl;
      tr = nr;
      tWeight = lw;
    } else {
      t -= lw;
      Turn turn{true, 0.0, 0.0, 0};
      if (lr > ll) {
        turn.weight = lw;
        turn.weightedValue = lp[lr].weightedValue - lp[ll].weightedValue;
        turn.count = lr - ll;
      }
      lastRight = numTurns;
      turns[numTurns++] = turn;
      node = rightChild(node);
      nl -= ll;
      nr -= lr;
    }
    if (nr < nl) return MedianStats{};
  }
  const std::int32_t d = node.lo;

  // Sums over the codes <= d.
  double atW = W;
  double atV = S;
  if (lastLeft >= 0) {
    const Prefix* tp = prefixOf(tNode);
    atW = 0.0 + tWeight;
    atV = 0.0 + (tp[tr + 1].weightedValue - tp[tl].weightedValue);
    for (int i = lastLeft - 1; i >= 0; --i) {
      if (turns[i].right) {
        atW = atW + turns[i].weight;
        atV = atV + turns[i].weightedValue;
      } else {
        atW = 0.0 + atW;
        atV = 0.0 + atV;
      }
    }
  }

  MedianStats out;
  out.count = r - l + 1;
  out.weightedValueSum = S;
  double x = static_cast<double>(distinctValues_[d]);
  out.median = x;
  RangeSums below{0.0, 0.0, 0};
  RangeSums atOrBelow{atW, atV, 0};
  if (d > 0) {
    // Sums over the codes <= d-1: the deepest right turn is where d-1 and d part.
    below = RangeSums{0.0 + turns[lastRight].weight, 0.0 + turns[lastRight].weightedValue,
                      turns[lastRight].count};
    for (int i = lastRight - 1; i >= 0; --i) {
      if (turns[i].right) {
        below.weight = below.weight + turns[i].weight;
        below.weightedValue = below.weightedValue + turns[i].weightedValue;
        below.count += turns[i].count;
      } else {
        below.weight = 0.0 + below.weight;
        below.weightedValue = 0.0 + below.weightedValue;
      }
    }
    const std::int32_t m = below.count;
    out.lowerRank = m > 0 ? m - 1 : 0;
    if (std::abs(below.weight - half) <= 1e-12 && m > 0) {
      // Evenly split weight: the midpoint of the median value and the largest value below it
      // in the range (a zero-weight element counts). The midpoint is usually no stored value,
      // so the sums around it are queried afresh.
      const std::int32_t k = kthSmallestCode(l, r, m);
      if (k >= 0 && k < numDistinct_) {
        x = (static_cast<double>(distinctValues_[k]) + x) * 0.5;
        out.median = x;
      }
      const std::int32_t a = codeBelow(x);
      below = a >= 0 ? atMost(root(), l, r, a) : RangeSums{0.0, 0.0, 0};
      const std::int32_t e = codeAtMost(x);
      atOrBelow = e == a ? below : (e >= 0 ? atMost(root(), l, r, e) : RangeSums{0.0, 0.0, 0});
    }
    out.weightedValueBelow = below.weightedValue;
  }
  out.meanAbsoluteDeviation = (below.weight * x - below.weightedValue +
                               (S - atOrBelow.weightedValue) - (W - atOrBelow.weight) * x) /
                              W;
  return out;
}
