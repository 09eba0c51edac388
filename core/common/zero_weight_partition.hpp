#pragma once

#include <stdexcept>

// A partition (a bin of a split, a leaf) whose samples weigh nothing in the float sums it is
// grown with has no weighted mean to predict. Its own type, so that callers can tell it from
// other failures without reading the message; the message is the one it always had.
class ZeroWeightPartitionError : public std::runtime_error {
 public:
  ZeroWeightPartitionError()
      : std::runtime_error("Not possible to have a partition of weight 0 for a decision tree") {}
};
