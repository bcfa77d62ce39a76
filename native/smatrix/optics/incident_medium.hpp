// The incident medium of a solve: an absorbing ambient is replaced by its
// transparent part, with a warning text saying so.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/alloc.hpp"

namespace orvenna::smatrix::optics {

using core::cplx;

// An absorbing ambient has no well-defined reflectance: returns nothing when
// every Im(n) is exactly zero, otherwise a copy with Im(n) dropped and a
// warning text saying so.
std::optional<std::pair<core::vec<cplx>, std::string>> sanitize_incident_index(std::span<const cplx> ambient_row);

}  // namespace orvenna::smatrix::optics
