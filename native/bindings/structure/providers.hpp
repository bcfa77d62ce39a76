// The material providers of `_structure` and the conversions of provider
// entries, shared by the structure and architect bindings (snapshots).
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

#include "bindings/common/common.hpp"
#include "bindings/common/object_rules.hpp"
#include "bindings/structure/messages.hpp"
#include "structure/providers.hpp"
#include "structure/weaver_provider.hpp"

namespace orvenna::bindings::structure {

// Hands a provider's entries to the reclaim thread (core::reclaim): a model
// of a million oscillator rows takes a tenth of a second to free.
void reclaim_entries(orvenna::structure::providers::EntryMap&& entries) noexcept;

// Python `DictProvider`: not thread-bound. Its entries are freed after the
// code that let go of it has run on.
struct PyDictProvider {
    ObjectRules rules{ThreadRule::free};
    orvenna::structure::providers::DictProvider core;
    PyDictProvider(ObjectRules r, orvenna::structure::providers::DictProvider p) : rules(r), core(std::move(p)) {}
    PyDictProvider(PyDictProvider&&) = default;
    ~PyDictProvider() { reclaim_entries(core.refresh({}, std::nullopt)); }
};

// Python `SpecProvider`: bound to its creating thread (`get_nk` fills the memo).
struct PySpecProvider {
    ObjectRules rules{ThreadRule::bound};
    orvenna::structure::providers::SpecProvider core;
    explicit PySpecProvider(orvenna::structure::providers::SpecProvider p) : core(std::move(p)) {}
    ~PySpecProvider() {
        release_on_owner(rules, msg::SPEC_PROVIDER, core);
        reclaim_entries(core.take_entries());  // none left when kept for a foreign thread
    }
};

// Python `WeaverProvider`: bound to its creating thread (`get_nk` fills the memo).
struct PyWeaverProvider {
    ObjectRules rules{ThreadRule::bound};
    orvenna::structure::weaver::WeaverProvider core;
    explicit PyWeaverProvider(orvenna::structure::weaver::WeaverProvider p) : core(std::move(p)) {}
    ~PyWeaverProvider() { release_on_owner(rules, msg::WEAVER_PROVIDER, core); }
};

// An attribute, or nothing when it is missing (AttributeError); any other
// error of the lookup (what a property's code, or a signal handler run
// meanwhile, raised) is raised on.
std::optional<nb::object> optional_attribute(nb::handle h, const char* name);

// A provider value (an n + ik array, a model dict, an object with
// `model` and `params`, or an object with `nk`) as a provider entry.
orvenna::structure::providers::Entry py_named_entry(nb::handle value, const std::string& name);
// A 1-D complex128 array copied, or a 1-D float64 array as n with k = 0.
core::vec<cplx> complex_array(nb::handle value, const std::string& name);
// Every item of a dict of str to provider values.
orvenna::structure::providers::EntryMap read_entries(nb::handle mat_dict, ArgContext ctx);
// A 1-D float64 grid argument, copied.
orvenna::structure::providers::Grid grid_arg(nb::handle h, ArgContext ctx);
nb::object grid_to_numpy(orvenna::structure::providers::GridView grid);

void register_dict_provider(nb::module_& m);
void register_spec_provider(nb::module_& m);
void register_weaver_provider(nb::module_& m);
void register_grids_equal(nb::module_& m);
void register_assert_provider_grid(nb::module_& m);

}  // namespace orvenna::bindings::structure
