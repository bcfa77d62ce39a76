// The names of the JSON value model and its cursors, for headers that only
// declare functions taking or returning a Value (by reference or by value) or
// a cursor by reference. Parsing the whole JSON library costs every
// translation unit that includes it seconds of compile time; a file that
// builds, reads, writes or copies values includes core/json.hpp instead.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace orvenna::core::json {

using Value = nlohmann::json;

class TextReader;
class ValueReader;

}  // namespace orvenna::core::json
