// Kramers-Kronig machinery shared by the amorphous models: the fixed photon
// energy grid, the FFT Hilbert transform eps2 -> eps1 on it, the clamped
// linear lookup, and the evaluation sequence of a model given its eps2.
//
// The transform places eps2 oddly about zero energy on a grid of N = 4·GRID_N
// points, multiplies the positive frequencies of its spectrum by −i (a
// discrete Hilbert transform) and subtracts the result from eps_inf.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <mutex>

#include "core/result.hpp"
#include "materials/common.hpp"

namespace orvenna::materials::kk {

inline constexpr std::size_t GRID_N = 8192;
inline constexpr double GRID_MIN = 0.01;  // eV
inline constexpr double GRID_MAX = 80.0;  // eV

// The process-wide transform plans: r2c of N real points to N/2 + 1 bins and
// c2r back, both unnormalised. Built once, then only read.
struct KkPlan {
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
    std::size_t n = 0;
};

const KkPlan& plan();

// FFTW's planner is not thread-safe: every FFTW plan made in this process is
// made while holding this lock (executing a plan needs no lock).
std::mutex& fftw_planner_mutex();

// GRID_N energies from 0.01 to 80 eV inclusive in equal steps.
core::vec<double> energy_grid();

// eps1 on the grid from eps2 on the grid (exactly GRID_N values).
core::vec<double> kk_fft(View<double> eps2, double eps_inf);

// Clamped linear lookup over ascending abscissae; a NaN x (or a NaN in the
// grid that leaves x without a bracket) gives NaN.
double interp(View<double> xs, View<double> ys, double x);

// Steps every Kramers-Kronig model shares, given its eps2 over a contiguous
// array of energies: eps2 and eps1 on the grid, the range test of the target
// energies, eps2 directly and eps1 by lookup at the targets, and √eps.
// The range test: every non-NaN target energy within the grid.
core::Status check_range(const core::vec<double>& energies);

template <class Eps2>
core::Result<core::vec<cplx>> evaluate(View<double> wavelength_nm, double eps_inf, Eps2&& eps2_of) {
    const core::vec<double> grid = energy_grid();
    const core::vec<double> eps2_grid = eps2_of(grid);
    const core::vec<double> eps1_grid = kk_fft(eps2_grid, eps_inf);

    const std::size_t n = wavelength_nm.size();
    core::vec<double> energies(n);
    for (std::size_t i = 0; i < n; ++i) energies[i] = HC / wavelength_nm[i];
    if (auto ok = check_range(energies); !ok) return core::fail(std::move(ok.error()));

    const core::vec<double> eps2 = eps2_of(energies);
    core::vec<cplx> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = sqrt_eps(cplx(interp(grid, eps1_grid, energies[i]), eps2[i]));
    return out;
}

}  // namespace orvenna::materials::kk
