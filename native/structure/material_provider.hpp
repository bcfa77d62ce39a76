// Material providers: n + ik of a named material on a wavelength grid.
//
// The structure model reaches materials only through MaterialProvider. A
// provider with a grid answers only on that exact grid (compared bit for bit):
// none of them interpolates onto another grid. The providers that hold
// material models and stored arrays are in providers.hpp.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "materials/common.hpp"

namespace orvenna::structure::providers {

using core::cplx;
using GridView = materials::View<double>;
using Grid = core::vec<double>;
using NkArray = core::vec<cplx>;

// Same length and the same 64-bit pattern at every point: -0.0 differs from
// 0.0, a NaN equals a NaN of the same bits.
bool grids_equal(GridView a, GridView b);

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
// The n + ik a provider has computed, by name, on its current grid.
using NkMemo = std::unordered_map<std::string, NkArray, NameHash, std::equal_to<>>;
// Forgets one name's memo entry, or every entry when no name is given.
void forget(NkMemo& memo, std::optional<std::string_view> name);

class MaterialProvider {
public:
    virtual ~MaterialProvider() = default;
    // n + ik of `name` at every point of `grid`, or one message.
    virtual core::Result<NkArray> nk(std::string_view name, GridView grid) const = 0;
    virtual bool contains(std::string_view name) const = 0;
    // The provider's own grid, when it has one.
    virtual std::optional<GridView> grid() const = 0;
    // Every material name held, in no defined order.
    virtual std::vector<std::string> names() const = 0;
};

class DictProvider;
class SpecProvider;

}  // namespace orvenna::structure::providers
