#pragma once

#include <cstdint>

// Sums in the order NumPy computes them, so that results match a NumPy computation of the
// same quantities to the last bit. The file is compiled without contraction into fused
// multiply-adds: each product is rounded before it is added, as in NumPy's own loops.
namespace qft {

// numpy.sum of a float64 array: 0.0 plus the pairwise sum (runs below 8 added in order, runs
// up to 128 in 8 interleaved partial sums, longer runs split in two at a multiple of 8).
double numpySum(const double* a, std::uint64_t n);

// numpy.dot of two float64 vectors, which NumPy hands to the BLAS: the order of the ddot
// kernel OpenBLAS picks for this processor, run on one thread. NumPy's own result for vectors
// of more than 10000 entries depends on the BLAS thread count (OpenBLAS then splits the
// vector among its threads and adds the parts); this is the one-thread order.
double numpyDot(const double* x, const double* y, std::uint64_t n);

// OpenBLAS's AVX2 kernel: blocks of 16 products fused-added into 4 x 4 lanes, the lanes
// reduced pairwise, the tail added one rounded product at a time.
double numpyDotAvx2(const double* x, const double* y, std::uint64_t n);

// OpenBLAS's AVX-512 kernel (processors with AVX-512F): blocks of 32 fused-added into 4 x 8
// lanes, folded onto 4 x 4 lanes, a last block of 16 fused into those, the accumulators added
// in order and the lanes pairwise; the tail fused onto the sum one product at a time.
double numpyDotAvx512(const double* x, const double* y, std::uint64_t n);

// Whether numpyDot follows the AVX-512 kernel here (as OpenBLAS chooses its kernel: by the
// processor's AVX-512F support).
bool blasUsesAvx512();

}  // namespace qft
