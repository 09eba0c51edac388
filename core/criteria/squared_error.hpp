#pragma once

// The squared-error criterion over the two running sums of a target range, one policy for the
// numeric and the categorical splitters, the tree module and the refinement: the statistics of
// a range are S1 = sum of w*y and S2 = sum of (w*y)*y, with w and y widened to double.

// What one sample of weight w and target y adds to S1 and S2.
struct SquaredErrorTerms {
  double wy;
  double wyy;
};

inline SquaredErrorTerms squaredErrorTerms(double w, double y) {
  const double wy = w * y;
  return {wy, wy * y};
}

// The weighted variance of a range of total weight w from its two sums; 0 when w <= 0. The
// evaluation order is part of the result.
inline double weightedVariance(double s1, double s2, double w) {
  if (w <= 0) return 0.0;
  const double m = s1 / w;
  return ((s2 - (m + m) * s1) + (m * w) * m) / w;
}
