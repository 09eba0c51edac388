#pragma once

#include <pybind11/pybind11.h>

#include "trees/tree_records.hpp"

namespace py = pybind11;

// Pickle states of the two tree kinds, converted to and from records (trees/tree_records.hpp,
// which checks what a record holds).
//
// Format 2, written: (2, fields), the fields a dict by name: "criterion" (the criterion's
// name), "minLeafSize", "minGainSplit", "routingMaxDepth", "maxBranches", "maxDepth",
// "maxLeafNodes", "fitted", "numFeatures" and, when fitted, "rootIndex", for classification
// "numClasses", and "nodes": one dict per node with "isLeaf", "numPartitions",
// "routingFeatures", "binToPartition", "thresholds" (empty without a routing), "children" and
// the node's outputs, "classWeights" or "value", "sampleCount" and "statistics".
//
// Format 1, read only: the positional tuple (1, criterion code, minLeafSize, minGainSplit,
// routingMaxDepth, maxBranches, maxDepth, maxLeafNodes, fitted, numFeatures, structure or
// None, outputs or None), the structure being (rootIndex, nodes, children) with nodes as
// tuples (isLeaf, numPartitions, routingFeatures, binToPartition, thresholds), the outputs
// (numClasses, class weights per node) or (statistics, sample counts, values per node).
//
// A state the reader cannot take fails with ValueError: "unsupported tree state" for another
// layout or version, "invalid classification tree state: unknown criterion" (or regression),
// "invalid tree state: ..." naming a missing or unknown field, and for an element of the wrong
// type or out of range one message saying what the elements must be.
py::tuple stateOf(const qft::ClassificationTreeRecord& record);
py::tuple stateOf(const qft::RegressionTreeRecord& record);
qft::ClassificationTreeRecord classificationRecordOf(const py::tuple& state);
qft::RegressionTreeRecord regressionRecordOf(const py::tuple& state);
