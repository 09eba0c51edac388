#pragma once

// Single include point for Armadillo. Its configuration macros come from the build's
// interface target, so every translation unit sees the same layout.
#include <armadillo>
