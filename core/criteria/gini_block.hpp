#pragma once

#include <cstddef>
#include <cstdint>

// GiniCriterion::impurity and the split score of many candidate positions at once, one SIMD
// lane per position: each lane performs the scalar formula's operations in the scalar order
// (totals and sums of squares in class order, starting from 0.0; 0 when the total is not above
// 0; score = (-wR) * iR - wL * iL), so every result is bit-identical to the scalar one. The
// kernel is compiled without floating-point contraction (no fused multiply-add) and chooses
// AVX2 at run time where the processor has it.
//
// Class k of position p is left[k * stride + p] and right[k * stride + p], p < count.
struct GiniBlock {
  const double* left;
  const double* right;
  const double* weightLeft;
  const double* weightRight;
  std::size_t stride;
  std::size_t numClasses;
  std::size_t count;
};

constexpr std::size_t kGiniBlockCapacity = 256;

// Writes impurityLeft[p], impurityRight[p] and score[p] for p < block.count; count must not
// exceed kGiniBlockCapacity.
void giniBlockScores(const GiniBlock& block, double* impurityLeft, double* impurityRight,
                     double* score);

// The positions of a block that can still hold the best split, with their exact impurities and
// scores. Requires finite class weights (sums of finite float weights, so that every score is
// finite). Each position's score is bracketed by an estimate with one division per side
// and a rounding-error bound; `floor` is the highest lower bracket end seen so far (start it at
// -infinity), and a position whose upper end lies below it has a strictly worse score than
// another position, so it can be neither the first maximum nor tied with it. The survivors,
// ascending, are written to index[0..returned) with their exact results in the same slots.
std::size_t giniBlockSurvivors(const GiniBlock& block, double& floor, std::size_t* index,
                               double* impurityLeft, double* impurityRight, double* score);

// Positions whose class weights are counts (every sample weight 1, the node's class weights
// being the counts of its labels): each side's total is its weight, the sums of squared counts
// are exact, and the node's weight n is the sum of both sides'. Bracketing and the survivor
// rule are those of giniBlockSurvivors; the caller evaluates the survivors exactly.
struct GiniCountBlock {
  const double* sumSquaresLeft;
  const double* sumSquaresRight;
  const double* weightLeft;  // each at least 1 and at most n - 1
  double nodeWeight;
  std::size_t numClasses;
  std::size_t count;
};

// Writes the positions of the block that can still hold the best split to index[0..returned),
// ascending, and raises `floor` as giniBlockSurvivors does.
std::size_t giniCountSurvivors(const GiniCountBlock& block, double& floor, std::size_t* index);

// giniCountSurvivors without the processor's vector instructions: what runs where AVX2 is
// absent, callable anywhere so that both can be compared.
std::size_t giniCountSurvivorsPortable(const GiniCountBlock& block, double& floor,
                                       std::size_t* index);

// Two classes with counts, the positions of a block taken straight from the labels: position p
// has the samples before it on the left, leftSize + p of them, of which ones[p] are of class 1
// (onesBefore plus label[0..p]). Each side's sum of squared counts is then a sum of two exact
// squares, the same whole number the incremental sums reach, so every position's estimate and
// bracket are those of giniCountSurvivors; a position whose gap[p] is 0 is never a survivor.
struct GiniTwoClassBlock {
  const std::uint8_t* label;  // count entries, each 0 or 1
  const std::uint8_t* gap;    // count entries, each 0 or 1
  std::uint32_t onesBefore;
  std::uint32_t leftSize;  // at least 1; leftSize + count at most nodeWeight
  double nodeWeight;       // a count below 2^26
  double nodeOnes;         // the node's class-1 count
  std::size_t count;       // at most kGiniBlockCapacity
};

// Writes ones[p] for every p < block.count (ones has room for kGiniBlockCapacity entries) and
// the survivors as giniCountSurvivors does.
std::size_t giniTwoClassSurvivors(const GiniTwoClassBlock& block, double& floor, std::size_t* index,
                                  double* ones);

// giniTwoClassSurvivors without the processor's vector instructions.
std::size_t giniTwoClassSurvivorsPortable(const GiniTwoClassBlock& block, double& floor,
                                          std::size_t* index, double* ones);
