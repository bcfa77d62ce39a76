// Curve keys across the Python boundary: a tuple `(angle, type, polarisation)`.
#pragma once

#include "bindings/common.hpp"
#include "spectralweave/opticalweaver.hpp"

namespace orvenna::bindings {

// A tuple (or tuple subclass) of exactly three items: the angle through
// Python's float conversion, then two str. Nothing is normalised. Another
// object, or an item of the wrong kind, is a TypeError; another length a
// ValueError.
spectralweave::opticalweaver::OpticalKey arg_key(nb::handle h, ArgContext ctx);

nb::object key_to_python(const spectralweave::opticalweaver::OpticalKey& key);

}  // namespace orvenna::bindings
