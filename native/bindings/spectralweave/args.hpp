// Arguments of the weaving classes: curve keys, a tuple `(angle, type,
// polarisation)`, and plan-cache sizes.
#pragma once

#include "bindings/common/common.hpp"
#include "spectralweave/opticalweaver.hpp"

namespace orvenna::bindings::spectralweave {

// A tuple (or tuple subclass) of exactly three items: the angle through
// Python's float conversion, then two str. Nothing is normalised. Another
// object, or an item of the wrong kind, is a TypeError; another length a
// ValueError.
orvenna::spectralweave::opticalweaver::OpticalKey arg_key(nb::handle h, ArgContext ctx);

nb::object key_to_python(const orvenna::spectralweave::opticalweaver::OpticalKey& key);

// A non-negative int that fits 64 bits (else OverflowError); a capacity
// beyond the address space is as good as unbounded.
std::size_t arg_cache_size(nb::handle h, ArgContext ctx);

}  // namespace orvenna::bindings::spectralweave
