#include "bindings/trees/tree_state.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "bindings/common/criterion.hpp"
#include "bindings/common/numpy.hpp"

namespace {

constexpr int kFormat1 = 1;
constexpr int kFormat2 = 2;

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

// The criteria of one tree kind, and its name in messages.
struct Kind {
  SplitCriterion first;
  SplitCriterion second;
  const char* name;

  SplitCriterion criterion(std::int32_t code) const {
    if (code != static_cast<std::int32_t>(first) && code != static_cast<std::int32_t>(second)) {
      throw std::invalid_argument(std::string("invalid ") + name +
                                  " tree state: unknown criterion");
    }
    return static_cast<SplitCriterion>(code);
  }

  // By the criterion's name (bindings/common/criterion.hpp), not an alias.
  SplitCriterion criterion(const std::string& text) const {
    for (SplitCriterion c : {first, second}) {
      if (text == criterionName(c)) return c;
    }
    return criterion(-1);  // no criterion's code: refused
  }
};

constexpr Kind kClassification{SplitCriterion::Gini, SplitCriterion::Entropy, "classification"};
constexpr Kind kRegression{SplitCriterion::SquaredError, SplitCriterion::AbsoluteError,
                           "regression"};

// ---- Format 2 ---------------------------------------------------------------------------------

// A dict or list of the state as it is: anything else is an element of the wrong type, not
// something to convert (pybind11's casts would make a dict of pairs, a list of a string).
template <typename T>
T exactly(const py::handle& value) {
  if (!py::isinstance<T>(value)) throw py::cast_error();
  return py::reinterpret_borrow<T>(value);
}

// Interned: a pickle writes each key once and refers to it after.
py::str key(const char* name) {
  return py::reinterpret_steal<py::str>(PyUnicode_InternFromString(name));
}

// The fields of a dict, each taken once by name; what is not taken is refused by done().
class Fields {
 public:
  Fields(const py::handle& value, std::string where)
      : dict_(exactly<py::dict>(value)), where_(std::move(where)) {}

  py::object take(const char* name) {
    const py::str k = key(name);
    if (!dict_.contains(k)) fail("missing field '" + std::string(name) + "'");
    taken_.add(k);
    return dict_[k];
  }

  void done() const {
    if (taken_.size() == dict_.size()) return;
    for (const auto& item : dict_) {
      if (!taken_.contains(item.first)) fail("unknown field " + std::string(py::repr(item.first)));
    }
  }

 private:
  [[noreturn]] void fail(const std::string& problem) const {
    throw std::invalid_argument("invalid tree state: " + where_ + problem);
  }

  py::dict dict_;
  std::string where_;
  py::set taken_;
};

// writeTree(fields) adds the kind's fields of a fitted tree, writeNode(node, index) a node's
// outputs.
template <typename Record, typename WriteTree, typename WriteNode>
py::tuple namedState(const Record& record, WriteTree&& writeTree, WriteNode&& writeNode) {
  const qft::TreeSettings& s = record.settings;
  py::dict fields;
  fields[key("criterion")] = criterionName(record.criterion);
  fields[key("minLeafSize")] = s.minLeafSize;
  fields[key("minGainSplit")] = s.minGainSplit;
  fields[key("routingMaxDepth")] = record.routingMaxDepth;
  fields[key("maxBranches")] = s.maxBranches;
  fields[key("maxDepth")] = s.maxDepth;
  fields[key("maxLeafNodes")] = s.maxLeafNodes;
  fields[key("fitted")] = record.fitted;
  fields[key("numFeatures")] = record.numFeatures;
  if (record.fitted) {
    fields[key("rootIndex")] = record.rootIndex;
    writeTree(fields);
    py::list nodes;
    for (std::size_t n = 0; n < record.nodes.size(); ++n) {
      const qft::NodeRecord& r = record.nodes[n];
      py::dict node;
      node[key("isLeaf")] = r.isLeaf;
      node[key("numPartitions")] = r.numPartitions;
      node[key("routingFeatures")] = toList(r.routingFeatures);
      node[key("binToPartition")] = toList(r.binToPartition);
      node[key("thresholds")] = toList(r.thresholds);
      node[key("children")] = toList(record.children.at(n));
      writeNode(node, n);
      nodes.append(node);
    }
    fields[key("nodes")] = nodes;
  }
  return py::make_tuple(kFormat2, fields);
}

// Reads a format-2 state; readTree(record, fields) reads the kind's fields of a fitted tree
// before its nodes, readNode(record, node) a node's outputs.
template <typename Record, typename ReadTree, typename ReadNode>
Record readNamed(const py::handle& value, const Kind& kind, ReadTree&& readTree,
                 ReadNode&& readNode) {
  Record record;
  Fields fields(value, "");
  record.criterion = kind.criterion(exactly<py::str>(fields.take("criterion")).cast<std::string>());
  qft::TreeSettings& s = record.settings;
  s.minLeafSize = fields.take("minLeafSize").cast<std::uint64_t>();
  s.minGainSplit = fields.take("minGainSplit").cast<double>();
  record.routingMaxDepth = fields.take("routingMaxDepth").cast<std::uint64_t>();
  s.maxBranches = fields.take("maxBranches").cast<std::uint64_t>();
  s.maxDepth = fields.take("maxDepth").cast<std::uint64_t>();
  s.maxLeafNodes = fields.take("maxLeafNodes").cast<std::uint64_t>();
  record.fitted = fields.take("fitted").cast<bool>();
  record.numFeatures = fields.take("numFeatures").cast<std::uint64_t>();
  if (record.fitted) {
    record.rootIndex = fields.take("rootIndex").cast<std::uint64_t>();
    readTree(record, fields);
    std::uint64_t index = 0;
    for (const py::handle& item : exactly<py::list>(fields.take("nodes"))) {
      Fields node(item, "node " + std::to_string(index) + ": ");
      qft::NodeRecord r;
      r.isLeaf = node.take("isLeaf").cast<bool>();
      r.numPartitions = node.take("numPartitions").cast<std::uint64_t>();
      r.routingFeatures = fromList<std::uint64_t>(node.take("routingFeatures"));
      r.binToPartition = fromList<std::uint64_t>(node.take("binToPartition"));
      r.thresholds = fromList<double>(node.take("thresholds"));
      record.nodes.push_back(std::move(r));
      record.children.push_back(fromList<std::uint64_t>(node.take("children")));
      readNode(record, node);
      node.done();
      ++index;
    }
  }
  fields.done();
  return record;
}

bool isNamedState(const py::tuple& state) {
  return state.size() == 2 && py::isinstance<py::dict>(state[1]);
}

void requireFormat2(const py::tuple& state) {
  const py::object version = state[0];
  if (!py::isinstance<py::int_>(version) || !version.equal(py::int_(kFormat2))) {
    throw std::invalid_argument("unsupported tree state");
  }
}

// ---- Format 1 ---------------------------------------------------------------------------------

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

// Reads a format-1 state: the criterion first, then the version, the settings and, when
// fitted, the structure; returns the outputs element (None for an unfitted tree).
py::object readPositional(qft::TreeRecord& record, const py::tuple& state, const Kind& kind) {
  record.criterion = kind.criterion(state.size() > 1 ? state[1].cast<std::int32_t>() : -1);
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

// A record of the kind from a state of either format: readFields and readNode read the kind's
// fields of format 2 (as readNamed), readOutputs(record, outputs) the outputs element of a
// fitted tree's format-1 state.
template <typename Record, typename ReadFields, typename ReadNode, typename ReadOutputs>
Record recordOfState(const py::tuple& state, const Kind& kind, ReadFields&& readFields,
                     ReadNode&& readNode, ReadOutputs&& readOutputs) {
  return decodeState([&] {
    if (isNamedState(state)) {
      requireFormat2(state);
      return readNamed<Record>(state[1], kind, readFields, readNode);
    }
    Record record;
    const py::object outputs = readPositional(record, state, kind);
    if (record.fitted) readOutputs(record, outputs);
    return record;
  });
}

}  // namespace

py::tuple stateOf(const qft::ClassificationTreeRecord& record) {
  return namedState(
      record, [&record](py::dict& fields) { fields[key("numClasses")] = record.numClasses; },
      [&record](py::dict& node, std::size_t n) {
        node[key("classWeights")] = toList(record.classWeights.at(n));
      });
}

py::tuple stateOf(const qft::RegressionTreeRecord& record) {
  return namedState(
      record, [](py::dict&) {},
      [&record](py::dict& node, std::size_t n) {
        node[key("value")] = record.values.at(n);
        node[key("sampleCount")] = record.sampleCounts.at(n);
        node[key("statistics")] = toList(record.statistics.at(n));
      });
}

qft::ClassificationTreeRecord classificationRecordOf(const py::tuple& state) {
  using Record = qft::ClassificationTreeRecord;
  return recordOfState<Record>(
      state, kClassification,
      [](Record& record, Fields& fields) {
        record.numClasses = fields.take("numClasses").cast<std::uint64_t>();
      },
      [](Record& record, Fields& node) {
        record.classWeights.push_back(fromList<double>(node.take("classWeights")));
      },
      [](Record& record, const py::object& outputs) {
        const py::tuple o = outputs.cast<py::tuple>();
        if (o.size() != 2) throw std::invalid_argument("invalid classification tree state");
        record.numClasses = o[0].cast<std::uint64_t>();
        for (const py::handle& w : o[1].cast<py::list>()) {
          record.classWeights.push_back(fromList<double>(w));
        }
      });
}

qft::RegressionTreeRecord regressionRecordOf(const py::tuple& state) {
  using Record = qft::RegressionTreeRecord;
  return recordOfState<Record>(
      state, kRegression, [](Record&, Fields&) {},
      [](Record& record, Fields& node) {
        record.values.push_back(node.take("value").cast<double>());
        record.sampleCounts.push_back(node.take("sampleCount").cast<std::uint64_t>());
        record.statistics.push_back(fromList<float>(node.take("statistics")));
      },
      [](Record& record, const py::object& outputs) {
        const py::tuple o = outputs.cast<py::tuple>();
        if (o.size() != 3) throw std::invalid_argument("invalid regression tree state");
        for (const py::handle& s : o[0].cast<py::list>()) {
          record.statistics.push_back(fromList<float>(s));
        }
        record.sampleCounts = fromList<std::uint64_t>(o[1]);
        record.values = fromList<double>(o[2]);
      });
}
