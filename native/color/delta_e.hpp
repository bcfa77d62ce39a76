// The five colour differences of CIELAB pairs. Each formula has a per-pair
// function taking (reference, sample) and a batch over paired rows (see
// metrics.hpp); the batches require broadcastable row counts.
#pragma once

#include <span>

#include "color/common.hpp"
#include "core/alloc.hpp"

namespace orvenna::color {

namespace delta_e_76 {
double delta_e_76_single(const Vec3& ref, const Vec3& sample);
core::vec<double> delta_e_76(std::span<const Vec3> lab1, std::span<const Vec3> lab2);
}  // namespace delta_e_76

namespace delta_e_94 {
struct Weights {
    double kL, K1, K2;
};
Weights weights(bool textiles);
double single(const Vec3& ref, const Vec3& sample, const Weights& w);
core::vec<double> delta_e_94(std::span<const Vec3> lab1, std::span<const Vec3> lab2, const Weights& w);
}  // namespace delta_e_94

namespace delta_e_cmc {
double single(const Vec3& ref, const Vec3& sample, double l, double c);
core::vec<double> delta_e_cmc(std::span<const Vec3> lab1, std::span<const Vec3> lab2, double l, double c);
}  // namespace delta_e_cmc

namespace delta_e_2000 {
struct Weights {
    double kL, kC, kH;
};
// The textile preset (2, 1, 1) replaces whatever weights were given.
Weights weights(double kL, double kC, double kH, bool textiles);
double single(const Vec3& ref, const Vec3& sample, const Weights& w);
core::vec<double> delta_e_2000(std::span<const Vec3> lab1, std::span<const Vec3> lab2, const Weights& w);
}  // namespace delta_e_2000

namespace din99 {
struct Weights {
    double kE, kCH;
};
Weights weights(bool textiles);
// (L99, a99, b99) of one Lab colour.
Vec3 lab_to_din99(const Vec3& lab, const Weights& w);
double single(const Vec3& ref, const Vec3& sample, const Weights& w);
core::vec<double> delta_e_din99(std::span<const Vec3> lab1, std::span<const Vec3> lab2, const Weights& w);
}  // namespace din99

}  // namespace orvenna::color
