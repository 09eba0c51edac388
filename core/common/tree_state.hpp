#pragma once

// Progress of a discretizer's tree through one training.
enum class TreeState { Untrained = 0, Grown = 1, LeavesProcessed = 2 };
