// Work arrays of the Kramers-Kronig transforms, for FFTW's execution of a
// plan on new arrays.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <memory>

#include "core/alloc.hpp"

namespace orvenna::materials {

// FFTW executes a plan on new arrays aligned as those it was made with, and
// its SIMD codelets need 16 to 64 bytes: every array here, those the plans
// are made with included, is aligned to 64. They come from the core's
// allocator, which keeps a freed array's memory for the next call, where
// the C allocator maps arrays of a few hundred kB afresh and unmaps them
// again, every page of them faulting on every call. A failed allocation
// throws core::OutOfMemory.
inline constexpr std::size_t FFT_ALIGN = 64;

struct FftFree {
    void operator()(void* p) const noexcept { core::mem::deallocate(p); }
};
using RealBuf = std::unique_ptr<double[], FftFree>;
using BinBuf = std::unique_ptr<fftw_complex[], FftFree>;

// n real values, and n complex bins (unwritten).
inline RealBuf real_buffer(std::size_t n) {
    return RealBuf(static_cast<double*>(core::mem::allocate(n * sizeof(double), FFT_ALIGN)));
}
inline BinBuf bin_buffer(std::size_t n) {
    return BinBuf(static_cast<fftw_complex*>(core::mem::allocate(n * sizeof(fftw_complex), FFT_ALIGN)));
}

}  // namespace orvenna::materials
