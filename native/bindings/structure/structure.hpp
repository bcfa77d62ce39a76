// The classes and readers of `_structure` that other bindings build on
// (structures, architects, the design stack and the synthesis functions).
#pragma once

#include <nanobind/nanobind.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bindings/common/object_rules.hpp"
#include "bindings/structure/messages.hpp"
#include "materials/mix_rule.hpp"
#include "structure/gradient.hpp"
#include "structure/group.hpp"
#include "structure/layer.hpp"

namespace orvenna::bindings::structure {

namespace nb = nanobind;

// Python `Layer`: one layer record, owned by value; not thread-bound.
struct PyLayer {
    ObjectRules rules{ThreadRule::free};
    orvenna::structure::layer::Layer layer;
    explicit PyLayer(orvenna::structure::layer::Layer l) : layer(std::move(l)) {}
};

// Python `Group`: a shared group record; bound to its creating thread.
struct PyGroup {
    ObjectRules rules{ThreadRule::bound};
    orvenna::structure::group::SharedGroup record;
    explicit PyGroup(orvenna::structure::group::Group g)
        : record(std::make_shared<core::RefCell<orvenna::structure::group::Group>>(std::move(g))) {}
    explicit PyGroup(orvenna::structure::group::SharedGroup shared) : record(std::move(shared)) {}
    ~PyGroup() { release_on_owner(rules, msg::GROUP, record); }
};

// ---- variant arguments ----
// A name, or a one-key dict naming the variant with its parameters. Malformed
// values raise ValueError; a value's own conversion error (TypeError) passes up.

std::optional<orvenna::structure::gradient::InhMode> read_inh_mode(nb::handle h);
std::optional<orvenna::structure::gradient::GradientSpec> read_gradient(nb::handle h);
orvenna::structure::gradient::GradientMode read_grad_mode(nb::handle h);
orvenna::materials::MixRule read_ema(nb::handle h);

// The getters' forms: None for no mode or Fixed, else {"RateCapped": {...}};
// None or the gradient's JSON form.
nb::object inh_mode_to_py(const std::optional<orvenna::structure::gradient::InhMode>& m);
nb::object gradient_to_py(const std::optional<orvenna::structure::gradient::GradientSpec>& g);

// ---- sequences and maps of objects ----

// A sequence (not str) of `Layer` objects to copies of their records.
std::vector<orvenna::structure::layer::Layer> extract_layer_list(nb::handle seq);
// The same, appended to `out`: what was read before a failure or a Ctrl-C is
// left there, for the caller to free as it sees fit.
void extract_layer_list(nb::handle seq, std::vector<orvenna::structure::layer::Layer>& out);

// A dict of str to `Group` objects to their shared records (not copies).
std::map<std::string, orvenna::structure::group::SharedGroup> extract_group_dict(nb::handle dict);

// The `validate()` form of issues: warnings prefixed "warning: ".
nb::list issue_list(const orvenna::structure::validation::Issues& issues);

}  // namespace orvenna::bindings::structure
