#pragma once

#include <pybind11/pybind11.h>

#include "trees/tree_records.hpp"

namespace py = pybind11;

// Pickle states of the two tree kinds, converted to and from records (trees/tree_records.hpp,
// which checks what a record holds). Format 1 is the positional tuple
// (1, criterion code, minLeafSize, minGainSplit, routing maxDepth, maxBranches, maxDepth,
// maxLeafNodes, fitted, numFeatures, structure or None, outputs or None), the structure being
// (rootIndex, nodes, children) with nodes as tuples (isLeaf, numPartitions, routingFeatures,
// binToPartition, thresholds), the outputs (numClasses, class weights per node) or
// (statistics, sample counts, values per node).
//
// A state the reader cannot take fails with ValueError: "unsupported tree state" for another
// layout, "invalid classification tree state: unknown criterion" (or regression), and for an
// element of the wrong type or out of range one message naming what the elements must be.
py::tuple stateOf(const qft::ClassificationTreeRecord& record);
py::tuple stateOf(const qft::RegressionTreeRecord& record);
qft::ClassificationTreeRecord classificationRecordOf(const py::tuple& state);
qft::RegressionTreeRecord regressionRecordOf(const py::tuple& state);
