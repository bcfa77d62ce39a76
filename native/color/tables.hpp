// CIE table documents and the built-in default tables.
//
// A CIE table document is JSON: {"data": {"<column>": {"values": [...]}, ...}}
// with numeric, finite columns of one length. The default tables are the
// CIE 1931 2-degree standard colorimetric observer (1 nm, 360-830 nm) and CIE
// standard illuminant D65 (1 nm, 300-830 nm, 100 at 560 nm), embedded as two
// JSON documents written by scripts/gen_cie_tables.py.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "color/common.hpp"
#include "core/alloc.hpp"
#include "core/result.hpp"

namespace orvenna::color::tables {

struct Column {
    std::string name;
    core::vec<double> values;
};

// Columns in ascending byte order of their names, all of one length >= 1.
struct CieTable {
    std::vector<Column> columns;
    // The first column named exactly `name`, or nullptr.
    const core::vec<double>* column(std::string_view name) const;
};

core::Result<CieTable> parse_cie_tables(std::string_view text);

// The columns that hold the wavelengths and the x, y, z functions.
struct TripletNames {
    std::string lambda, x, y, z;
};
core::Result<TripletNames> xyz_column_names(const CieTable& table);

struct DefaultTables {
    core::vec<double> cmf_wavelengths;  // nm
    core::vec<Vec3> cmf_xyz;            // (x̄, ȳ, z̄) per wavelength
    core::vec<double> d65_wavelengths;  // nm
    core::vec<double> d65_values;       // relative spectral power
};

// The process-wide default tables, built once on first use (safe under
// concurrent first use) and never changed.
const DefaultTables& default_tables();

// The embedded documents (one line of JSON each).
extern const char* const CMF_DEFAULT_JSON;
extern const char* const D65_DEFAULT_JSON;

}  // namespace orvenna::color::tables
