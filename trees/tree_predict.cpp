/*
 * Turns rows of feature values into leaf indices, classes, probabilities or regression values. The
 * public functions share forEachLeaf(), which finds each row's leaf through a TreeRouter and
 * passes it to a callback; they differ only in what the callback writes for that row.
 */
#include "trees/tree_predict.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/criteria/class_weights.hpp"
#include "trees/tree_structure.hpp"

namespace qft {

namespace {

// Rows walked at once through a flattened tree, their leaves then handed out in row order.
constexpr std::uint64_t kRowBlock = 1024;

// Calls out(row, leaf) for every row, in row order.
template <typename Out>
void forEachLeaf(const bindings::QuenfordTreePy& tree, std::uint64_t numFeatures, const float* rows,
                 std::uint64_t numRows, Out&& out) {
  TreeRouter router(tree, numFeatures);
  if (!router.flat()) {
    // A walk may fail here, so each row is written before the next is walked: an error at row 5
    // leaves rows 0 to 4 filled in.
    for (std::uint64_t r = 0; r < numRows; ++r) out(r, router.leafFor(rows + r * numFeatures));
    return;
  }
  // No walk of a flat tree fails, so a block's walks may all come before its outputs.
  std::uint64_t leaves[kRowBlock];
  // The last block may be shorter: 2500 rows are walked as 1024, 1024 and 452.
  for (std::uint64_t first = 0; first < numRows; first += kRowBlock) {
    const std::uint64_t count = std::min(kRowBlock, numRows - first);
    router.leavesFor(rows + first * numFeatures, count, leaves);
    for (std::uint64_t k = 0; k < count; ++k) out(first + k, leaves[k]);
  }
}

}  // namespace

// The row stride comes from the caller here, whereas the predict functions take it from
// tree.numFeatures.
void applyRows(const bindings::QuenfordTreePy& tree, std::uint64_t numFeatures, const float* rows,
               std::uint64_t numRows, std::uint64_t* out) {
  forEachLeaf(tree, numFeatures, rows, numRows,
              [out](std::uint64_t r, std::uint64_t leaf) { out[r] = leaf; });
}

void predictClasses(const bindings::ClassificationQuenfordTreePy& tree, const float* rows,
                    std::uint64_t numRows, std::uint64_t* out) {
  // The class is worked out once per node, not per row, as many rows can share a leaf.
  std::vector<std::uint64_t> classOf(tree.nodeClassWeights.size());
  for (std::size_t n = 0; n < classOf.size(); ++n) {
    classOf[n] = predictedClass(tree.nodeClassWeights[n]);
  }
  forEachLeaf(tree, tree.numFeatures, rows, numRows,
              [&](std::uint64_t r, std::uint64_t leaf) { out[r] = classOf.at(leaf); });
}

void predictProbabilities(const bindings::ClassificationQuenfordTreePy& tree, const float* rows,
                          std::uint64_t numRows, double* out) {
  const std::uint64_t k = tree.numClasses;
  forEachLeaf(tree, tree.numFeatures, rows, numRows, [&](std::uint64_t r, std::uint64_t leaf) {
    const std::vector<double>& w = tree.nodeClassWeights.at(leaf);
    // The loop below reads k weights unchecked, so a vector of another length must stop here.
    if (w.size() != k) throw std::runtime_error("leaf class weights do not match numClasses");
    const double total = classWeightTotal(w);
    double* row = out + r * k;
    // Weights {3, 1} give 0.75 and 0.25; a zero or NaN total fails the test and gives 1/k, 0.25
    // each for four classes.
    for (std::uint64_t c = 0; c < k; ++c) row[c] = total > 0 ? w[c] / total : 1.0 / k;
  });
}

void predictValues(const bindings::RegressionQuenfordTreePy& tree, const float* rows,
                   std::uint64_t numRows, double* out) {
  forEachLeaf(tree, tree.numFeatures, rows, numRows,
              [&](std::uint64_t r, std::uint64_t leaf) { out[r] = tree.nodeValues.at(leaf); });
}

}  // namespace qft
