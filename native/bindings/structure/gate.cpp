// `_structure`'s checks of a JSON text before it reaches the heavier entry
// points: `gate_document` (the program-document envelope) and
// `validate_targets` (a target-set document).
#include <nanobind/stl/string.h>

#include "bindings/common/common.hpp"
#include "bindings/structure/docs.hpp"
#include "program/gate.hpp"
#include "program/messages.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "synthesis/merit/messages.hpp"
#include "synthesis/merit/targets.hpp"

namespace orvenna::bindings::structure {

using namespace nb::literals;
namespace merit = orvenna::synthesis::merit;
namespace merit_msg = orvenna::synthesis::merit::msg;

namespace {

nb::tuple gate_document(nb::handle request_json) {
    const std::string text = arg_str(request_json, {"gate_document", "request_json"});
    auto value = core::json::parse(text);
    if (!value) raise_value(core::fmt::format(program::msg::INVALID_JSON, value.error()));
    auto gated = unwrap(program::gate_document(*value));
    const std::string payload = gated.payload.dump();
    nb::object name = gated.name ? nb::object(nb::str(gated.name->data(), gated.name->size())) : nb::none();
    return nb::make_tuple(nb::str(gated.kind.data(), gated.kind.size()), name,
                          nb::str(payload.data(), payload.size()));
}

void validate_targets(nb::handle request_json) {
    // Read in place (the str outlives the call): a copy of a large document
    // would cost as much as a pass over it, unpolled.
    const std::string_view text = arg_str_view(request_json, {"validate_targets", "request_json"});
    // A document of millions of numbers takes a while to read and check:
    // both answer Ctrl-C.
    auto set = answering_signals([&] { return merit::TargetSet::deserialize(text); });
    if (!set) raise_value(core::fmt::format(merit_msg::CHECK_INVALID, set.error()));
    unwrap(answering_signals([&] { return merit::check_target_set(*set); }));
}

}  // namespace

void register_validate_targets(nb::module_& m) {
    def(m, "validate_targets", &validate_targets, "request_json"_a.none(),
        nb::sig("def validate_targets(request_json: str) -> None"),
        doc::VALIDATE_TARGETS);
}

void register_gate_document(nb::module_& m) {
    def(m, "gate_document", &gate_document, "request_json"_a.none(),
        nb::sig("def gate_document(request_json: str) -> tuple[str, str | None, str]"),
        doc::GATE_DOCUMENT);
}

}  // namespace orvenna::bindings::structure
