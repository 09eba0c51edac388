#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The entropy split score of positions whose class weights are counts (every sample weight 1),
// bracketed cheaply so that only the positions that may hold the best split are scored with
// EntropyCriterion's formula.
//
// With counts c_k of total W on a side, W times its entropy is T(W) - sum T(c_k), where
// T(c) = c log2 c, and the split score (-wR) iR - wL iL is, in exact arithmetic,
// sum T(left counts) + sum T(right counts) - T(nL) - T(nR). A move of one sample changes one
// count on each side, so the score's estimate follows from a table of T in fixed point
// (integers in units of 2^-kEntropyFractionBits): sums of its entries are exact, and a scan's
// running sums never drift. The only errors are the table's own (std::log2, the product, the
// rounding to an integer) and those of the exact formula; entropyCountBound covers both.

// Counts up to this keep every entry of the table and every sum of them below 2^62.
constexpr std::uint64_t kEntropyMaxCount = std::uint64_t{1} << 26;
constexpr int kEntropyFractionBits = 30;

// Positions a scan estimates before it scores the survivors.
constexpr std::size_t kEntropyBlockCapacity = 256;

// T(c) = c log2 c in units of 2^-kEntropyFractionBits for c = 0..maxCount (T(0) = T(1) = 0);
// maxCount must not exceed kEntropyMaxCount.
void entropyCountTerms(std::uint64_t maxCount, std::vector<std::int64_t>& terms);

// The table for counts up to at least maxCount, shared by every scan: the one for the largest
// count seen is kept for later scans (of other columns) while it has at most
// kEntropySharedCount entries; a larger one lives as long as its users.
constexpr std::uint64_t kEntropySharedCount = std::uint64_t{1} << 21;
std::shared_ptr<const std::vector<std::int64_t>> entropyCountTable(std::uint64_t maxCount);

// A bound, in table units, on |estimate - exact score| for every split of a node of n samples
// and numClasses classes: the estimate being the table's sum and the exact score the one of
// EntropyCriterion's formula, (-wR) * iR - wL * iL, evaluated in double.
std::int64_t entropyCountBound(std::uint64_t n, std::size_t numClasses);

// Raises `floor` to the block's highest estimate less `bound` (start it at INT64_MIN) and writes
// the positions whose estimate plus `bound` reaches it to index[0..returned), ascending. A
// position left out scores strictly below another position of this block or of an earlier
// one, so it can be neither the first maximum nor tied with it.
std::size_t entropyCountSurvivors(const std::int64_t* estimate, std::size_t count,
                                  std::int64_t bound, std::int64_t& floor, std::size_t* index);

// Two classes, the positions of a block taken straight from the labels: position p has the
// samples before it on the left, leftSize + p of them, of which ones[p] are of class 1
// (onesBefore plus label[0..p]). Its estimate is the table's entries of both sides' two counts
// less those of the sides' totals: sums of whole numbers, the same the running sums of a
// scan reach, so the floor and the survivors are those of entropyCountSurvivors on the
// block's positions whose gap[p] is 1 (a position whose gap[p] is 0 is never a survivor).
struct EntropyTwoClassBlock {
  const std::uint8_t* label;  // count entries, each 0 or 1
  const std::uint8_t* gap;    // count entries, each 0 or 1
  const std::int64_t* terms;  // the table, with entries up to nodeCount
  std::uint32_t onesBefore;
  std::uint32_t leftSize;   // at least 1; leftSize + count at most nodeCount
  std::uint32_t nodeCount;  // at most kEntropyMaxCount
  std::uint32_t nodeOnes;   // the node's class-1 count
  std::size_t count;        // at most kEntropyBlockCapacity
};

// Writes ones[p] for every p < block.count and the survivors as entropyCountSurvivors does.
// Chooses the processor's vector instructions at run time where it has them (AVX2).
std::size_t entropyTwoClassSurvivors(const EntropyTwoClassBlock& block, std::int64_t bound,
                                     std::int64_t& floor, std::size_t* index, double* ones);

// entropyTwoClassSurvivors without the vector instructions: what runs where AVX2 is absent,
// callable anywhere so that both can be compared.
std::size_t entropyTwoClassSurvivorsPortable(const EntropyTwoClassBlock& block, std::int64_t bound,
                                             std::int64_t& floor, std::size_t* index, double* ones);
