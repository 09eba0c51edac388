/*
 * Supplies the steps that grow a category chain from explicit sample lists. makeRoot lists every
 * column, findBestSplit tries each open category and stores the winning partition in the
 * candidate, and makeChildren turns that stored partition into two nodes. makeChildren therefore
 * needs a candidate on which findBestSplit has returned true. The criterion enters only through
 * the virtual impurity.
 */
#include "core/categorical/categorical_splitter.hpp"

#include <algorithm>
#include <limits>

#include "core/categorical/has_category.hpp"

template <typename StatT, typename T>
double CategoricalSplitter<StatT, T>::weightOf(const SampleList& samples) const {
  double total = 0.0;
  for (arma::uword s : samples) total += static_cast<double>(weights(s));
  return total;
}

template <typename StatT, typename T>
void CategoricalSplitter<StatT, T>::makeRoot(CategoricalSplitCandidate& candidate) {
  candidate = CategoricalSplitCandidate();
  candidate.samples.resize(X.n_cols);
  // Ascending order matters: later partitions preserve it, so the samples of every leaf stay
  // ascending too.
  for (arma::uword s = 0; s < X.n_cols; ++s) candidate.samples[s] = s;
  candidate.categories = categoryRows;
  candidate.count = X.n_cols;
  candidate.weight = weightOf(candidate.samples);
  candidate.impurity = impurity(candidate.samples);
}

template <typename StatT, typename T>
bool CategoricalSplitter<StatT, T>::findBestSplit(CategoricalSplitCandidate& candidate,
                                                  std::uint64_t minLeafSize) {
  if (candidate.terminal) return false;
  const double nodeImpurity = impurity(candidate.samples);
  const double nodeWeight = weightOf(candidate.samples);
  if (nodeWeight <= 0 || candidate.categories.empty()) {
    candidate.gain = 0.0;
    return false;
  }

  // Starting at minus infinity lets the first admissible category win even with a zero or negative
  // gain, so a true result means a split exists, not that it lowers impurity.
  double best = -std::numeric_limits<double>::infinity();
  bool found = false;
  arma::uword bestCategory = 0;
  SampleList in;
  SampleList out;
  SampleList bestIn;
  SampleList bestOut;
  in.reserve(candidate.samples.size());
  out.reserve(candidate.samples.size());
  for (arma::uword category : candidate.categories) {
    in.clear();
    out.clear();
    for (arma::uword s : candidate.samples) {
      (hasCategory(X, category, s) ? in : out).push_back(s);
    }
    // The limit counts samples, not weight; at 0 even an empty side is admitted.
    if (in.size() < minLeafSize || out.size() < minLeafSize) continue;
    // Under Gini, a node with two samples of each of two classes has impurity 0.5. Peeling off one
    // sample leaves sides of weight 1 and 3 with impurities 0 and 4/9, so the gain is 0.5 - (4/9 *
    // 3) / 4, about 0.167.
    const double inWeight = weightOf(in);
    const double outWeight = weightOf(out);
    const double outImpurity = impurity(out);
    const double inImpurity = impurity(in);
    // Plain weighted impurity decrease of the node, not scaled by its share of the data.
    const double gain = nodeImpurity - (inImpurity * inWeight + outImpurity * outWeight) / nodeWeight;
    // Strictly greater: ties keep the earlier category.
    if (gain > best) {
      best = gain;
      bestCategory = category;
      // Swapping saves a copy; in and out now hold the former best, which the next pass clears.
      bestIn.swap(in);
      bestOut.swap(out);
      found = true;
    }
  }
  if (!found) {
    candidate.gain = 0.0;
    return false;
  }
  candidate.bestCategory = bestCategory;
  candidate.inSamples = std::move(bestIn);
  candidate.outSamples = std::move(bestOut);
  candidate.gain = best;
  return true;
}

template <typename StatT, typename T>
std::vector<CategoricalSplitCandidate> CategoricalSplitter<StatT, T>::makeChildren(
    const CategoricalSplitCandidate& candidate) {
  CategoricalSplitCandidate out;
  out.depth = candidate.depth + 1;
  out.samples = candidate.outSamples;
  out.categories.reserve(candidate.categories.size());
  // Dropping the peeled category, repeats included, shortens the list at every split, which bounds
  // the length of the chain.
  for (arma::uword c : candidate.categories) {
    if (c != candidate.bestCategory) out.categories.push_back(c);
  }
  out.count = out.samples.size();
  out.weight = weightOf(out.samples);
  out.impurity = impurity(out.samples);

  CategoricalSplitCandidate in;
  in.depth = candidate.depth + 1;
  in.samples = candidate.inSamples;
  in.count = in.samples.size();
  in.weight = weightOf(in.samples);
  in.impurity = impurity(in.samples);
  in.terminal = true;

  std::vector<CategoricalSplitCandidate> children;
  children.reserve(2);
  // The out-child must come first: buildTree's split callback reads children[0] as the rest and
  // children[1] as the peeled bin.
  children.push_back(std::move(out));
  children.push_back(std::move(in));
  return children;
}

template class CategoricalSplitter<double, unsigned long long>;
template class CategoricalSplitter<double, float>;
