// The incremental half of the wavelet tree: a medianStats descent carried over from one range
// to the next when a scan moves one end of the range by one position.
#include <cstdint>
#include <cstring>

#include "core/absolute_error/wavelet_tree_mae.hpp"
#include "core/criteria/weighted_median.hpp"

// Carries a descent over to a range that differs from the recorded one by the element at
// position `moved`, which has just entered at the end (grown) or left at the start. The
// element's code tells, at every node of the old path, whether the node's range and its left
// part change by it; the directions are then re-decided top-down with the same arithmetic as
// the walk, and the walk continues afresh from the first node whose direction changes.
void WaveletTreeMAE::moveDescent(Descent& q, std::int32_t l, std::int32_t r, std::int32_t moved,
                                 bool grown) const {
  q.l = l;
  q.r = r;
  // Every prefix sum that the move shifts by one element takes one more addition of that
  // element's terms, as the next entry of a stored prefix vector would.
  const double movedValue = weightedValueAt(levels_[0], moved);
  const double movedWeight = unitWeights_ ? 1.0 : static_cast<double>(levels_[0].weights[moved]);
  auto advance = [&](double& weightSum, double& valueSum, std::int32_t count) {
    weightSum = unitWeights_ ? static_cast<double>(count) : weightSum + movedWeight;
    valueSum = valueSum + movedValue;
  };
  if (grown) {
    advance(q.rWeight, q.rValue, r + 1);
  } else {
    advance(q.lWeight, q.lValue, l);
  }
  q.W = q.rWeight - q.lWeight;
  if (!(q.W > 0)) {
    q.valid = false;
    return;
  }
  q.S = q.rValue - q.lValue;
  double t = WeightedMedianRule::half(q.W);
  const std::int32_t c = codes_[moved];
  int lastLeft = -1;
  std::int32_t childL = l;
  std::int32_t childR = r;
  const int recorded = q.numTurns;
  // Continues the walk afresh from turn h, whose ranges and sums have been brought up to
  // date: only its direction changes. lastLeft is then the last left turn above h (the loops
  // below keep it as they pass).
  auto restartAt = [&](int h) {
    const Turn& turn = q.turns[h];
    q.valid = true;
    walk(q, turn.node, turn.nl, turn.nr, t, h, lastLeft, turn.rightsAbove, true);
  };
  int h = 0;
  // Nodes holding the moved element's code: they form the top of the path (nodes are
  // nested), and their ranges change at the growing or shrinking end. Only where the element
  // goes left does the left part change, and only then are its sums read again.
  for (; h < recorded; ++h) {
    Turn& turn = q.turns[h];
    const Node& node = turn.node;
    if (c < node.lo || c > node.hi) break;
    const bool leftChanged = c <= node.mid();
    if (grown) {
      ++turn.nr;
      if (leftChanged) advance(turn.lrWeight, turn.lrValue, ++turn.lr);
    } else {
      ++turn.nl;
      if (leftChanged) advance(turn.llWeight, turn.llValue, ++turn.ll);
    }
    const std::int32_t ll = turn.ll;
    const std::int32_t lr = turn.lr;
    if (leftChanged) {
      turn.leftWeight = turn.lrWeight - turn.llWeight;
      turn.leftValue = turn.lrValue - turn.llValue;
    }
    const double lw = turn.leftWeight;
    const bool goLeft = WeightedMedianRule::passesHalf(lw, t);
    if (goLeft == turn.right) {
      restartAt(h);
      return;
    }
    if (goLeft) {
      lastLeft = h;
      childL = ll;
      childR = lr - 1;
    } else {
      if (leftChanged) {
        q.rights[turn.rightsAbove].sums =
            lr > ll ? RangeSums{lw, turn.leftValue, lr - ll} : RangeSums{0.0, 0.0, 0};
      }
      t -= lw;
      childL = turn.nl - ll;
      childR = turn.nr - lr;
    }
    if (childR < childL) {
      q.valid = false;
      return;
    }
  }
  // Below, ranges and left parts are as recorded; only the directions are checked again
  // against the new half weight. The turns' directions are close to random, so a right turn's
  // subtraction is selected by a mask rather than branched over; a left turn subtracts +0,
  // which leaves t as it is (t is never -0: it starts above 0 and x - x is +0).
  if (unitWeights_) {
    // With unit weights t is a multiple of 1/2 and every left weight a count, all exact in a
    // double: twice t as an integer takes the same decisions and ends at the same t, without
    // a floating-point subtraction on the path from one level to the next.
    std::int64_t twiceT = static_cast<std::int64_t>(t * 2.0);
    for (; h < recorded; ++h) {
      const Turn& turn = q.turns[h];
      const std::int64_t twiceLeft = 2 * static_cast<std::int64_t>(turn.lr - turn.ll);
      if ((twiceLeft > twiceT) == turn.right) {
        t = static_cast<double>(twiceT) * 0.5;
        restartAt(h);
        return;
      }
      twiceT -= twiceLeft & (std::int64_t{0} - static_cast<std::int64_t>(turn.right));
      lastLeft = turn.right ? lastLeft : h;
    }
    q.valid = true;
    return;
  }
  for (; h < recorded; ++h) {
    const Turn& turn = q.turns[h];
    const bool goLeft = WeightedMedianRule::passesHalf(turn.leftWeight, t);
    if (goLeft == turn.right) {
      restartAt(h);
      return;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &turn.leftWeight, sizeof bits);
    bits &= std::uint64_t{0} - static_cast<std::uint64_t>(turn.right);
    double subtracted;
    std::memcpy(&subtracted, &bits, sizeof bits);
    t -= subtracted;
    lastLeft = turn.right ? lastLeft : h;
  }
  // The same leaf as before, and the same last left and right turns.
  q.valid = true;
}

MedianStats WaveletTreeMAE::Sweep::operator()(std::int32_t l, std::int32_t r) {
  // A scan skips the positions where it may not split; stepping over a few of them one
  // position at a time costs less than a fresh descent, and each step keeps every bit.
  if (primed_ && q_.valid && tree_.validRange(l, r)) {
    if (l == q_.l && r > q_.r && r - q_.r <= kMaxSteps) {
      while (q_.valid && q_.r < r) tree_.moveDescent(q_, l, q_.r + 1, q_.r + 1, true);
      if (q_.valid) return tree_.finishDescent(q_);
    } else if (r == q_.r && l > q_.l && l - q_.l <= kMaxSteps) {
      while (q_.valid && q_.l < l) tree_.moveDescent(q_, q_.l + 1, r, q_.l, false);
      if (q_.valid) return tree_.finishDescent(q_);
    }
  }
  if (tree_.startDescent(q_, l, r)) {
    tree_.walk(q_, tree_.root(), l, r, WeightedMedianRule::half(q_.W), 0, -1, 0);
  }
  primed_ = true;
  return tree_.finishDescent(q_);
}
