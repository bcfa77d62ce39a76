// NumPy masked arrays read as numbers. A masked entry has no value: its data
// underneath is whatever the array held (a masked 0.0 would read as n = 0),
// and a masked element taken on its own converts to NaN. Wherever the
// bindings read an array from a caller's value, a masked array with any
// masked entry is refused, naming where it was met; one with no masked entry
// is read as its data.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bindings/common/common.hpp"

namespace orvenna::bindings::common {

// What a masked array with masked entries holds.
struct MaskedEntries {
    std::size_t count = 0;
    std::string first;  // the index of the first, "[i, j]" ("[]" for a masked scalar)
};

// The masked entries of o: none when o is no masked array (numpy.ma's
// MaskedArray or a subclass, the masked constant included) or when none of
// its entries is masked. Raises what the mask's own computation raises.
std::optional<MaskedEntries> masked_entries(PyObject* o);

// The refusal of a value met inside another, a ValueError: "{place}: {what}".
// The place is built as the refusal passes out of the containers the value
// was met in, innermost last: `inside` adds the key or index it was found
// under, `of` names the value the caller was reading ("material 'm'").
class PlacedValue : public ValueMessage {
public:
    // A masked array with masked entries, or the masked constant.
    explicit PlacedValue(const MaskedEntries& entries) : PlacedValue(masked_text(entries), {}, {}, false) {}
    // Any other refusal: what is wrong with the value, placed in front; a
    // TypeError rather than a ValueError when `type_error` (a dict key that is
    // no str).
    explicit PlacedValue(std::string what, bool type_error = false)
        : PlacedValue(std::move(what), {}, {}, type_error) {}
    PlacedValue inside_key(const std::string& key) const;
    PlacedValue inside_index(std::size_t index) const;
    PlacedValue of(const std::string& owner) const;
    bool type_error() const noexcept { return type_error_; }

private:
    PlacedValue(std::string what, std::vector<std::string> steps, std::string owner, bool type_error);
    static std::string masked_text(const MaskedEntries& e);
    static std::string text(const std::string& what, const std::vector<std::string>& steps, const std::string& owner);

    std::string what_;
    std::vector<std::string> steps_;  // outermost first: "'params'", "'osc'", "0"
    std::string owner_;
    bool type_error_;
};
// Its first and most common use.
using MaskedValue = PlacedValue;

// Raises MaskedValue, its place `owner`, when o is a masked array with
// masked entries.
void refuse_masked(PyObject* o, const std::string& owner);

// The same for the argument `ctx` names, placed "f(): argument 'x'": the
// check of every array argument, made where it is converted. Costs one type
// test for what exports no buffer (a list) or is no masked array.
void refuse_masked(PyObject* o, ArgContext ctx);

// The same for `item`, the element at `index` of the sequence argument `ctx`
// names, placed "f(): argument 'x'[i]": a masked scalar (numpy.ma.masked) in a
// list would read as NaN, or as 0 where a complex number is read. An exact
// float, int or complex, which can never be masked, costs a type comparison
// made inline: the readers of long lists of numbers pay it per item.
void refuse_masked_other_item(PyObject* item, ArgContext ctx, std::size_t index);
inline void refuse_masked_item(PyObject* item, ArgContext ctx, std::size_t index) {
    if (PyFloat_CheckExact(item) || PyLong_CheckExact(item) || PyComplex_CheckExact(item)) return;
    refuse_masked_other_item(item, ctx, index);
}

// Whether o is a numpy.ma.MaskedArray (or a subclass), masked entries or not.
bool is_masked_array(PyObject* o);

}  // namespace orvenna::bindings::common
