#include "bindings/trees/tree_state.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "bindings/common/numpy.hpp"

namespace {

constexpr int kFormat1 = 1;

// Runs the decoding of a state: an element of the wrong type or out of range (a negative
// count, a string for a list) becomes a ValueError about the state instead of pybind11's
// bare cast error.
template <typename Decode>
auto decodeState(Decode&& decode) {
  try {
    return decode();
  } catch (const py::cast_error&) {
    throw std::invalid_argument(
        "invalid tree state: an element has the wrong type or is out of range (counts, "
        "indices and flags are non-negative integers, lists hold numbers)");
  }
}

// The criterion of a state of the kind whose criteria are `first` and `second`.
SplitCriterion stateCriterion(std::int32_t code, SplitCriterion first, SplitCriterion second,
                              const char* kind) {
  if (code != static_cast<std::int32_t>(first) && code != static_cast<std::int32_t>(second)) {
    throw std::invalid_argument(std::string("invalid ") + kind +
                                " tree state: unknown criterion");
  }
  return static_cast<SplitCriterion>(code);
}

py::tuple structureOf(const qft::TreeRecord& record) {
  py::list nodes;
  for (const qft::NodeRecord& r : record.nodes) {
    nodes.append(py::make_tuple(r.isLeaf, r.numPartitions, toList(r.routingFeatures),
                                toList(r.binToPartition), toList(r.thresholds)));
  }
  py::list children;
  for (const auto& c : record.children) children.append(toList(c));
  return py::make_tuple(record.rootIndex, nodes, children);
}

py::tuple stateOfRecord(const qft::TreeRecord& record, SplitCriterion criterion,
                        const py::object& outputs) {
  const qft::TreeSettings& s = record.settings;
  return py::make_tuple(kFormat1, static_cast<std::int32_t>(criterion), s.minLeafSize,
                        s.minGainSplit, record.routingMaxDepth, s.maxBranches, s.maxDepth,
                        s.maxLeafNodes, record.fitted, record.numFeatures,
                        record.fitted ? py::object(structureOf(record)) : py::object(py::none()),
                        record.fitted ? outputs : py::object(py::none()));
}

void readStructure(qft::TreeRecord& record, const py::tuple& structure) {
  if (structure.size() != 3) throw std::invalid_argument("invalid tree state");
  record.rootIndex = structure[0].cast<std::uint64_t>();
  for (const py::handle& item : structure[1].cast<py::list>()) {
    const py::tuple t = item.cast<py::tuple>();
    if (t.size() != 5) throw std::invalid_argument("invalid node state");
    qft::NodeRecord r;
    r.isLeaf = t[0].cast<bool>();
    r.numPartitions = t[1].cast<std::uint64_t>();
    r.routingFeatures = fromList<std::uint64_t>(t[2]);
    r.binToPartition = fromList<std::uint64_t>(t[3]);
    r.thresholds = fromList<double>(t[4]);
    record.nodes.push_back(std::move(r));
  }
  for (const py::handle& item : structure[2].cast<py::list>()) {
    record.children.push_back(fromList<std::uint64_t>(item));
  }
}

// Reads the part both kinds share once the criterion is read; returns the outputs element
// (None for an unfitted tree).
py::object readCommon(qft::TreeRecord& record, const py::tuple& state) {
  if (state.size() != 12 || state[0].cast<int>() != kFormat1) {
    throw std::invalid_argument("unsupported tree state");
  }
  qft::TreeSettings& s = record.settings;
  s.minLeafSize = state[2].cast<std::uint64_t>();
  s.minGainSplit = state[3].cast<double>();
  record.routingMaxDepth = state[4].cast<std::uint64_t>();
  s.maxBranches = state[5].cast<std::uint64_t>();
  s.maxDepth = state[6].cast<std::uint64_t>();
  s.maxLeafNodes = state[7].cast<std::uint64_t>();
  record.fitted = state[8].cast<bool>();
  record.numFeatures = state[9].cast<std::uint64_t>();
  if (!record.fitted) return py::none();
  readStructure(record, state[10].cast<py::tuple>());
  return state[11];
}

}  // namespace

py::tuple stateOf(const qft::ClassificationTreeRecord& record) {
  py::list weights;
  for (const auto& w : record.classWeights) weights.append(toList(w));
  return stateOfRecord(record, record.criterion, py::make_tuple(record.numClasses, weights));
}

py::tuple stateOf(const qft::RegressionTreeRecord& record) {
  py::list statistics;
  for (const auto& s : record.statistics) statistics.append(toList(s));
  return stateOfRecord(record, record.criterion,
                       py::make_tuple(statistics, toList(record.sampleCounts),
                                      toList(record.values)));
}

qft::ClassificationTreeRecord classificationRecordOf(const py::tuple& state) {
  return decodeState([&] {
    qft::ClassificationTreeRecord record;
    record.criterion = stateCriterion(state.size() > 1 ? state[1].cast<std::int32_t>() : -1,
                                      SplitCriterion::Gini, SplitCriterion::Entropy,
                                      "classification");
    const py::object outputs = readCommon(record, state);
    if (!record.fitted) return record;
    const py::tuple o = outputs.cast<py::tuple>();
    if (o.size() != 2) throw std::invalid_argument("invalid classification tree state");
    record.numClasses = o[0].cast<std::uint64_t>();
    for (const py::handle& w : o[1].cast<py::list>()) {
      record.classWeights.push_back(fromList<double>(w));
    }
    return record;
  });
}

qft::RegressionTreeRecord regressionRecordOf(const py::tuple& state) {
  return decodeState([&] {
    qft::RegressionTreeRecord record;
    record.criterion = stateCriterion(state.size() > 1 ? state[1].cast<std::int32_t>() : -1,
                                      SplitCriterion::SquaredError,
                                      SplitCriterion::AbsoluteError, "regression");
    const py::object outputs = readCommon(record, state);
    if (!record.fitted) return record;
    const py::tuple o = outputs.cast<py::tuple>();
    if (o.size() != 3) throw std::invalid_argument("invalid regression tree state");
    for (const py::handle& s : o[0].cast<py::list>()) {
      record.statistics.push_back(fromList<float>(s));
    }
    record.sampleCounts = fromList<std::uint64_t>(o[1]);
    record.values = fromList<double>(o[2]);
    return record;
  });
}
