// Program documents: the envelope gate and the configuration records read
// from JSON values and text, validated and written back.
#include <gtest/gtest.h>

#include <string>

#include "program/gate.hpp"
#include "program/records.hpp"

using namespace orvenna;
using program::BlockCfg;
using program::ErrorParamsCfg;
using program::GroupRow;
using program::MaterialDef;
using program::TabData;
using Value = core::json::Value;

namespace {

Value parse(std::string_view text) { return Value::parse(text); }

// Turns a read into a string that can be compared: the error text, or a marker on success. A
// refused case that is accepted after all then fails with "<accepted>" in the output.
template <class T>
std::string error_of(const core::Result<T>& r) {
    return r ? std::string("<accepted>") : r.error();
}

// The counterpart for validate(), with its own marker, so the tables below can list valid and
// refused records side by side.
std::string validate_error(const core::Status& s) { return s ? std::string("<valid>") : s.error(); }

}  // namespace

// ---- envelope gate ----

TEST(GateDocument, RefusalsInCheckOrder) {
    // A document without "kind" is taken as a legacy one and needs "materials" or "layers";
    // "groups" alone is not enough. With a kind, the checks go on to the version, the top-level
    // keys and, for a program, the sections. A version that is not an unsigned integer, such as
    // 1.0, "1", -1 or null, is reported as None, the same as an absent one. Unknown keys are
    // listed in alphabetical order, not in that of the text.
    const std::pair<const char*, const char*> cases[] = {
        {"[]", "document top level must be a mapping."},
        {"\"x\"", "document top level must be a mapping."},
        {"5", "document top level must be a mapping."},
        {"{}", "legacy document needs 'materials' or 'layers' at top level."},
        {R"({"groups": []})", "legacy document needs 'materials' or 'layers' at top level."},
        {R"({"kind": 5})", "program kind must be a string."},
        {R"({"kind": "Program", "schema_version": 1})",
         "program kind \"Program\" unknown (expected one of materials, groups, structure, architect, program)."},
        {R"({"kind": "a\"b\\c\nd"})",
         "program kind \"a\\\"b\\\\c\\nd\" unknown (expected one of materials, groups, structure, architect, "
         "program)."},
        {R"({"kind": "groups"})", "program schema_version None unsupported (code reads 1)."},
        {R"({"kind": "groups", "schema_version": 1.0})", "program schema_version None unsupported (code reads 1)."},
        {R"({"kind": "groups", "schema_version": "1"})", "program schema_version None unsupported (code reads 1)."},
        {R"({"kind": "groups", "schema_version": -1})", "program schema_version None unsupported (code reads 1)."},
        {R"({"kind": "groups", "schema_version": null})", "program schema_version None unsupported (code reads 1)."},
        {R"({"kind": "groups", "schema_version": 2})", "program schema_version Some(2) unsupported (code reads 1)."},
        {R"({"kind": "groups", "schema_version": 18446744073709551615})",
         "program schema_version Some(18446744073709551615) unsupported (code reads 1)."},
        {R"({"kind": "structure", "schema_version": 1, "zeta": 1, "sections": {}, "alpha": 0, "layers": []})",
         "unknown top-level keys: [\"alpha\", \"sections\", \"zeta\"]."},
        {R"({"kind": "materials", "schema_version": 1, "sections": {}})", "unknown top-level keys: [\"sections\"]."},
        {R"({"kind": "program", "schema_version": 1})", "program document needs a 'sections' mapping."},
        {R"({"kind": "program", "schema_version": 1, "sections": []})",
         "program document needs a 'sections' mapping."},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(error_of(program::gate_document(parse(text))), want) << text;
}

TEST(GateDocument, KindIsJudgedBeforeVersion) {
    // The document has two faults, an unknown kind and no schema_version, and the message names
    // the kind.
    EXPECT_EQ(error_of(program::gate_document(parse(R"({"kind": "stack"})"))),
              "program kind \"stack\" unknown (expected one of materials, groups, structure, architect, program).");
}

TEST(GateDocument, PayloadsByKind) {
    // The payload is given as JSON text and parsed for the comparison, so key order and spacing do
    // not matter.
    struct Case {
        const char* text;
        const char* kind;
        std::optional<std::string> name;
        const char* payload;
    };
    // The gate looks at the envelope and not into the payload: "materials": 3 passes as it is, and
    // a list that is absent becomes []. A name that is not a string counts as no name. For a
    // structure the envelope keys are taken out and the rest is the payload. A legacy structure
    // always gets the label "stack", even when the document has one of its own, and an empty
    // groups list if none is given.
    const Case cases[] = {
        {R"({"kind": "program", "schema_version": 1, "name": "ar", "sections": {"x": 1}})", "program", "ar",
         R"({"x": 1})"},
        {R"({"kind": "materials", "schema_version": 1, "name": 7})", "materials", std::nullopt, "[]"},
        {R"({"kind": "materials", "schema_version": 1, "materials": 3})", "materials", std::nullopt, "3"},
        {R"({"kind": "groups", "schema_version": 1, "groups": [{"name": "H"}]})", "groups", std::nullopt,
         R"([{"name": "H"}])"},
        {R"({"kind": "structure", "schema_version": 1, "name": "s", "label": "a", "layers": []})", "structure", "s",
         R"({"label": "a", "layers": []})"},
        {R"({"kind": "architect", "schema_version": 1, "blocks": []})", "architect", std::nullopt,
         R"({"blocks": []})"},
        // Legacy documents: "materials" wins over "layers"; no name, version or key checks.
        {R"({"materials": [1], "layers": [2], "name": "n", "schema_version": 9, "odd": 0})", "materials",
         std::nullopt, "[1]"},
        {R"({"layers": [2], "label": "ignored"})", "structure", std::nullopt,
         R"({"groups": [], "label": "stack", "layers": [2]})"},
        {R"({"layers": [2], "groups": {"g": 1}})", "structure", std::nullopt,
         R"({"groups": {"g": 1}, "label": "stack", "layers": [2]})"},
    };
    for (const auto& c : cases) {
        const Value doc = parse(c.text);
        // Kept to show that the gate leaves its input alone: taking envelope keys out of a payload
        // must happen on a copy, not in the caller's document.
        const Value before = doc;
        auto g = program::gate_document(doc);
        ASSERT_TRUE(g.has_value()) << c.text << ": " << g.error();
        EXPECT_EQ(g->kind, c.kind) << c.text;
        EXPECT_EQ(g->name, c.name) << c.text;
        EXPECT_EQ(g->payload, parse(c.payload)) << c.text;
        EXPECT_EQ(doc, before) << c.text;
    }
}

// ---- group rows and error parameters ----

TEST(GroupRow, DefaultsFromEveryForm) {
    // The expected record is a default-built one with its name set, so the reader's defaults and
    // the type's initial values cannot drift apart unnoticed. The name is the one field without a
    // default.
    GroupRow want;
    want.name = "H";
    for (const char* text : {R"({"name": "H"})", R"(["H"])"}) {
        auto v = GroupRow::deserialize(parse(text));
        ASSERT_TRUE(v.has_value()) << v.error();
        EXPECT_EQ(*v, want) << text;
        // The text overload is a reader of its own with its own error positions, so each form goes
        // through both readers and must give the same record.
        auto t = GroupRow::deserialize(std::string_view(text));
        ASSERT_TRUE(t.has_value()) << t.error();
        EXPECT_EQ(*t, want) << text;
    }
    // Six entries that default to 0 and seven that default to 1. The lengths differ, and a mask of
    // the wrong length is refused by validate().
    EXPECT_EQ(want.error_mask, std::vector<std::int32_t>(6, 0));
    EXPECT_EQ(want.optimization_mask, std::vector<std::int32_t>(7, 1));
    // In field order: abs_std_dev and abs_variance are 0.01, rel_std_dev is 1, and the other five
    // are 0. The cases in the next test build on these numbers.
    EXPECT_EQ(want.thickness_error_params, (ErrorParamsCfg{0, 0.01, 0, 1, 0, 0.01, 0, 0}));
    EXPECT_TRUE(want.validate());
}

TEST(GroupRow, ErrorParameterForms) {
    // Each field has a default, so even an empty object or array is a full record. An array fills
    // fields from the front: [0, 0.02] sets abs_mean_delta_g and abs_std_dev and leaves six
    // defaults. The case with 1 to 8 gives each field a different number, so two swapped fields
    // would show.
    const std::pair<const char*, ErrorParamsCfg> cases[] = {
        {"{}", {}},
        {"[]", {}},
        {R"({"abs_std_dev": 0.5})", {0, 0.5, 0, 1, 0, 0.01, 0, 0}},
        {"[0, 0.02]", {0, 0.02, 0, 1, 0, 0.01, 0, 0}},
        {"[1, 2, 3, 4, 5, 6, 7, 8]", {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& [params, want] : cases) {
        const std::string text = std::string(R"({"name": "H", "k_error_params": )") + params + "}";
        auto v = GroupRow::deserialize(parse(text));
        ASSERT_TRUE(v.has_value()) << text << ": " << v.error();
        EXPECT_EQ(v->k_error_params, want) << text;
        auto t = GroupRow::deserialize(std::string_view(text));
        ASSERT_TRUE(t.has_value()) << text << ": " << t.error();
        EXPECT_EQ(t->k_error_params, want) << text;
    }
}

TEST(GroupRow, ReaderRefusals) {
    // Shared by the value and text expectations of the unknown-field case, which differ just in
    // the position at the end.
    const std::string params_fields =
        "expected one of `abs_mean_delta_g`, `abs_std_dev`, `rel_mean_delta_g`, `rel_std_dev`, "
        "`abs_mean_delta_h`, `abs_variance`, `rel_mean_delta_h`, `rel_variance`";
    // (text, error from the value, error from the text)
    const std::tuple<const char*, std::string, std::string> cases[] = {
        {"[]", "invalid length 0, expected struct GroupRow with 22 elements",
         "invalid length 0, expected struct GroupRow with 22 elements at line 1 column 1"},
        {"{}", "missing field `name`", "missing field `name` at line 1 column 2"},
        {"5", "invalid type: integer `5`, expected struct GroupRow",
         "invalid type: integer `5`, expected struct GroupRow at line 1 column 1"},
        {R"(["H",1,0,1,1,0,0,0,[0,0,0,0,0,0],[1,1,1,1,1,1,1],0,0,0,0,0,0,{},{},{},{},{},{},{}])",
         "invalid length 23, expected fewer elements in array", "trailing characters at line 1 column 80"},
        {R"({"name": "H", "error_mask": null})", "invalid type: null, expected a sequence",
         "invalid type: null, expected a sequence at line 1 column 32"},
        {R"({"name": "H", "thickness_error_params": null})", "invalid type: null, expected struct ErrorParamsCfg",
         "invalid type: null, expected struct ErrorParamsCfg at line 1 column 44"},
        {R"({"name": "H", "n_error_type": 1.0})", "invalid type: floating point `1`, expected i32",
         "invalid type: floating point `1`, expected i32 at line 1 column 33"},
        {R"({"name": "H", "n_error_type": 2147483648})", "invalid value: integer `2147483648`, expected i32",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 40"},
        {R"({"name": "H", "error_mask": [0, 1.5]})", "invalid type: floating point `1.5`, expected i32",
         "invalid type: floating point `1.5`, expected i32 at line 1 column 35"},
        {R"({"name": "H", "n_error_params": {"sigma": 1}})", "unknown field `sigma`, " + params_fields,
         "unknown field `sigma`, " + params_fields + " at line 1 column 41"},
        {R"({"name": "H", "n_error_params": [1,2,3,4,5,6,7,8,9]})",
         "invalid length 9, expected fewer elements in array", "trailing characters at line 1 column 50"},
        {R"({"name": "H", "Name": "x"})",
         "unknown field `Name`, expected one of `name`, `thick_factor`, `thick_summand`, `n_factor`, `k_factor`, "
         "`inh_delta_summand`, `roughness_summand`, `interface_summand`, `error_mask`, `optimization_mask`, "
         "`thickness_error_type`, `n_error_type`, `k_error_type`, `inh_delta_error_type`, "
         "`roughness_error_type`, `interface_error_type`, `thickness_error_params`, `inh_delta_error_params`, "
         "`roughness_error_params`, `interface_error_params`, `n_error_params`, `k_error_params`",
         ""},
    };
    for (const auto& [text, from_value, from_text] : cases) {
        EXPECT_EQ(error_of(GroupRow::deserialize(parse(text))), from_value) << text;
        // An empty third entry means the text error is not compared for that case.
        if (!from_text.empty()) {
            EXPECT_EQ(error_of(GroupRow::deserialize(std::string_view(text))), from_text) << text;
        }
    }
    // Tested from text alone, because a parsed value keeps one entry per key and the repetition is
    // gone. Column 21 is the colon after the second "name".
    EXPECT_EQ(error_of(GroupRow::deserialize(std::string_view(R"({"name": "H", "name": "G"})"))),
              "duplicate field `name` at line 1 column 21");
}

TEST(GroupRow, ListStopsAtTheFirstFailingRowWithoutIndex) {
    // The second row fails and the message is the plain one of a single row, so a caller who wants
    // to name the row has to add that. StructureCfg::validate, in contrast, puts "layers[2]" in
    // front.
    EXPECT_EQ(error_of(GroupRow::deserialize_list(parse(R"([{"name": "a"}, {"k_factor": 1}])"))),
              "missing field `name`");
    EXPECT_EQ(error_of(GroupRow::deserialize_list(parse(R"({"name": "a"})"))),
              "invalid type: map, expected a sequence");
    // An empty list is a valid result with no rows, not an error.
    auto empty = GroupRow::deserialize_list(std::string_view("[]"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(GroupRow, ValidateReportsTheFirstProblem) {
    // The checks run in a fixed order: error_mask, optimization_mask, then the error types. A row
    // with k = 3 and n = 5 is reported for n, which comes first. For error_mask the length alone
    // counts, so a 5 in it is valid, whereas optimization_mask must also be binary. The group name
    // is quoted with its special characters escaped.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"name": "H", "error_mask": [5, 0, 0, 0, 0, 0]})", "<valid>"},
        {R"({"name": "H", "error_mask": []})", "group \"H\": error_mask needs 6 entries."},
        {R"({"name": "H", "error_mask": [0,0,0,0,0], "optimization_mask": [1,1,1,1,1,1,1,1]})",
         "group \"H\": error_mask needs 6 entries."},
        {R"({"name": "H", "optimization_mask": [1, 1, 1, 1, 1, 1, 2]})",
         "group \"H\": optimization_mask must be 7 binary entries."},
        {R"({"name": "H", "optimization_mask": [1, 1, 1, 1, 1, 1]})",
         "group \"H\": optimization_mask must be 7 binary entries."},
        {R"({"name": "H", "k_error_type": 3})", "group \"H\": k error type must be 0, 1 or 2."},
        {R"({"name": "H", "k_error_type": 3, "n_error_type": 5})", "group \"H\": n error type must be 0, 1 or 2."},
        {R"({"name": "H", "thickness_error_type": -1})", "group \"H\": thickness error type must be 0, 1 or 2."},
        {R"({"name": "H", "interface_error_type": 7})", "group \"H\": interface error type must be 0, 1 or 2."},
        {R"({"name": "a\"b", "error_mask": []})", "group \"a\\\"b\": error_mask needs 6 entries."},
    };
    for (const auto& [text, want] : cases) {
        auto row = GroupRow::deserialize(parse(text));
        // All these rows read without error. Reading checks types and field names, validate()
        // checks the values, and a caller needs both.
        ASSERT_TRUE(row.has_value()) << text << ": " << row.error();
        EXPECT_EQ(validate_error(row->validate()), want) << text;
    }
}

TEST(GroupRow, WrittenRowReadsBackEqual) {
    // Mixes fields that are set with fields left at their defaults, and gives the parameters as a
    // short array, so the round trip covers each of these.
    auto row = GroupRow::deserialize(parse(
        R"({"name": "H", "thick_factor": 1.01, "error_mask": [1, 0, 1, 0, 0, 0], "k_error_type": 2,
            "n_error_params": [0.1, 0.2, 0.3], "interface_summand": -0.5})"));
    ASSERT_TRUE(row.has_value());
    const Value out = row->serialize();
    // Writing leaves nothing out: all 22 fields appear, defaults included. The three numbers read
    // for n_error_params come back as a record of eight, and values are reached by field name, so
    // the array form is not kept.
    EXPECT_EQ(out.size(), 22u);
    EXPECT_EQ(out["n_error_params"].size(), 8u);
    EXPECT_EQ(out["k_error_params"]["rel_variance"], 0.0);
    auto back = GroupRow::deserialize(out);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, *row);
}

// ---- material definitions and tables ----

TEST(MaterialDef, ReadsObjectAndArrayForms) {
    // The third element is the last one without a default, so three elements are the shortest
    // array that can be read. The null in second place is how an array leaves out the code.
    auto a = MaterialDef::deserialize(parse(R"(["glass", null, "Konstant"])"));
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(a->name, "glass");
    EXPECT_FALSE(a->code);
    EXPECT_EQ(a->model, "Konstant");
    EXPECT_EQ(a->params, Value::object());
    EXPECT_FALSE(a->n_data);

    // Covers the two forms of a table: an object with named lists, and an array of two lists. The
    // second has one wavelength and no value and is still read, so the reader does not compare the
    // lengths.
    auto t = MaterialDef::deserialize(std::string_view(
        R"({"name": "T", "code": "t1", "model": "TableMaterial",
            "n_data": {"wavelengths": [400, 500], "values": [1.5, 1.4]}, "k_data": [[400], []]})"));
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(t->code, "t1");
    EXPECT_EQ(t->n_data, (TabData{{400, 500}, {1.5, 1.4}}));
    EXPECT_EQ(t->k_data, (TabData{{400}, {}}));

    // "n_data": null and an absent "n_data" read the same.
    EXPECT_EQ(MaterialDef::deserialize(parse(R"({"name": "a", "model": "Cauchy", "n_data": null})")),
              MaterialDef::deserialize(parse(R"({"name": "a", "model": "Cauchy"})")));
}

TEST(MaterialDef, ReaderRefusals) {
    // Absent and null are not the same for each field: "params" may be left out but not be null,
    // while "n_data" may be either. With ["glass", null] the count given is that of the elements
    // present, 2, against the 6 of a full record, although three would do.
    const std::tuple<const char*, std::string, std::string> cases[] = {
        {R"(["glass", null])", "invalid length 2, expected struct MaterialDef with 6 elements",
         "invalid length 2, expected struct MaterialDef with 6 elements at line 1 column 14"},
        {R"(["a", null, "Konstant", {}, null, null, 7])", "invalid length 7, expected fewer elements in array",
         "trailing characters at line 1 column 41"},
        {R"({"model": "Cauchy"})", "missing field `name`", "missing field `name` at line 1 column 19"},
        {R"({"name": "a"})", "missing field `model`", "missing field `model` at line 1 column 13"},
        {R"({"name": "a", "model": "Cauchy", "note": 1})",
         "unknown field `note`, expected one of `name`, `code`, `model`, `params`, `n_data`, `k_data`", ""},
        {R"({"name": "a", "model": "Cauchy", "params": []})", "invalid type: sequence, expected a map",
         "invalid type: sequence, expected a map at line 1 column 44"},
        {R"({"name": "a", "model": "Cauchy", "params": null})", "invalid type: null, expected a map",
         "invalid type: null, expected a map at line 1 column 47"},
        {R"({"name": "a", "model": "T", "n_data": {"values": [1, "x"]}})",
         "invalid type: string \"x\", expected f64", "invalid type: string \"x\", expected f64 at line 1 column 56"},
        {R"({"name": "a", "model": "T", "n_data": {"grid": []}})",
         "unknown field `grid`, expected `wavelengths` or `values`", ""},
        {R"({"name": "a", "model": "T", "n_data": [[], [], []]})",
         "invalid length 3, expected fewer elements in array", "trailing characters at line 1 column 48"},
        {R"({"name": 5, "model": "T"})", "invalid type: integer `5`, expected a string",
         "invalid type: integer `5`, expected a string at line 1 column 10"},
    };
    for (const auto& [text, from_value, from_text] : cases) {
        EXPECT_EQ(error_of(MaterialDef::deserialize(parse(text))), from_value) << text;
        if (!from_text.empty()) {
            EXPECT_EQ(error_of(MaterialDef::deserialize(std::string_view(text))), from_text) << text;
        }
    }
    // As with group rows, a repeated key can be seen from text alone; the position is that of the
    // colon after the second "name".
    EXPECT_EQ(error_of(MaterialDef::deserialize(std::string_view(R"({"name": "a", "name": "b", "model": "x"})"))),
              "duplicate field `name` at line 1 column 21");
    // The first entry is complete, and column 32 is the closing brace of the second. The position
    // is all that tells which entry failed, since the message has no index.
    EXPECT_EQ(error_of(MaterialDef::deserialize_list(std::string_view(R"([{"name": "a", "model": "x"}, {}])"))),
              "missing field `name` at line 1 column 32");
}

TEST(MaterialDef, ValidateByModel) {
    // Model names are matched with their case. Required parameters must be numbers, so the string
    // "1.45" fails, but optional ones are judged only when they are numbers: a "k" of "x" passes
    // and -0.1 does not. A table needs n_data to be present, not to be filled, so {} is valid.
    // "Table", the name spec_from_def writes into a spec, is not a model name in a definition.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"model": "Cauchy", "params": {"A": 1.45, "B": 0.004, "C": 0}})", "<valid>"},
        {R"({"model": "Cauchy", "params": {"A": 1.45, "B": 0.004}})", "Cauchy: 'C' must be a number."},
        {R"({"model": "Cauchy", "params": {"A": "1.45", "B": 0.004, "C": 0}})", "Cauchy: 'A' must be a number."},
        {R"({"model": "cauchy", "params": {"A": 1.45, "B": 0.004, "C": 0}})", "Unknown model: cauchy"},
        {R"({"model": "Konstant", "params": {"n": 1.5}})", "<valid>"},
        {R"({"model": "Konstant", "params": {"n": 1.5, "k": "x"}})", "<valid>"},
        {R"({"model": "Konstant", "params": {"n": 1.5, "k": -0.1}})", "Konstant: 'k' must be >= 0."},
        {R"({"model": "Konstant", "params": {"n": 0}})", "Konstant: 'n' must be > 0."},
        {R"({"model": "Konstant"})", "Konstant: 'n' must be a number."},
        {R"({"model": "Sellmeier", "params": {"B1": 1, "C1": 0.1, "B2": 0.2, "C2": 100}})", "<valid>"},
        {R"({"model": "Sellmeier", "params": {"B1": 0, "C1": 0.1, "B2": 0.2, "C2": 100}})",
         "Sellmeier: 'B1' must be > 0."},
        {R"({"model": "Sellmeier", "params": {"B1": 1, "C1": 0.1, "B2": 0.2, "C2": 100, "C3": -1}})",
         "Sellmeier: 'C3' must be >= 0."},
        {R"({"model": "SellmeierUrbach", "params": {"B1": 1, "C1": 0.1, "B2": 0.2, "C2": 100, "alpha0": 1,
             "Eu": 0.1}})",
         "SellmeierUrbach: 'lambda_g' must be a number."},
        {R"({"model": "CauchyUrbach", "params": {"A": 1, "B": 0, "C": 0, "alpha0": 1, "Eu": -1, "lambda_g": 300}})",
         "CauchyUrbach: 'Eu' must be > 0."},
        {R"({"model": "TableMaterial"})", "TableMaterial requires n_data"},
        {R"({"model": "TableMaterial", "n_data": {}})", "<valid>"},
        {R"({"model": "TableMaterial", "n_data": {}, "params": {"k_factor": -2}})",
         "TableMaterial: 'k_factor' must be >= 0."},
        {R"({"model": "Table", "n_data": {}})", "Unknown model: Table"},
    };
    for (const auto& [fields, want] : cases) {
        Value v = parse(fields);
        // The cases leave out the name to keep the table short; without it the reader would refuse
        // each of them before validate() is reached.
        v["name"] = "m";
        auto def = MaterialDef::deserialize(v);
        ASSERT_TRUE(def.has_value()) << fields << ": " << def.error();
        EXPECT_EQ(validate_error(def->validate()), want) << fields;
    }
}

TEST(MaterialDef, WrittenFormHasEveryKey) {
    auto def = MaterialDef::deserialize(parse(R"({"name": "a", "model": "Cauchy"})"));
    ASSERT_TRUE(def.has_value());
    // Absent optional fields are written as null and empty params as {}, so a written definition
    // shows all six keys whatever was set.
    EXPECT_EQ(def->serialize(), parse(R"({"code": null, "k_data": null, "model": "Cauchy", "n_data": null,
                                          "name": "a", "params": {}})"));
    MaterialDef t = *def;
    // JSON cannot hold NaN, so it goes out as null. The wavelengths, given as integers in the
    // code, are stored as doubles and come out as such.
    t.n_data = TabData{{400, 500}, {1.5, std::nan("")}};
    EXPECT_EQ(t.serialize()["n_data"], parse(R"({"values": [1.5, null], "wavelengths": [400.0, 500.0]})"));
    // The NaN has to go before the round trip: it does not compare equal even to itself, so the
    // last check could not hold with it.
    t.n_data->values[1] = 1.4;
    EXPECT_EQ(MaterialDef::deserialize(t.serialize()), t);
}

// ---- architect blocks ----

TEST(BlockCfg, DefaultsAndRefusals) {
    // In field order: structure, inverted, repeat_count, label, kind. A block needs nothing but
    // its structure and then appears once, not inverted, without a label and with kind 1.
    const BlockCfg want{"s", false, 1, "", 1};
    EXPECT_EQ(BlockCfg::deserialize(parse(R"({"structure": "s"})")), want);
    EXPECT_EQ(BlockCfg::deserialize(parse(R"(["s"])")), want);
    // A repeat_count of -3 is read as it stands; refusing it is left to validate().
    EXPECT_EQ(BlockCfg::deserialize(parse(R"(["s", true, -3, "b", 0])")), (BlockCfg{"s", true, -3, "b", 0}));
    // Integers are strict in type and width. 1.0 and 2e0 count as floating point although their
    // values are whole. 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits, and
    // 9223372036854775808 is 2^63, one above the largest i64. Both are refused instead of wrapped.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"structure": "s", "label": null})", "invalid type: null, expected a string"},
        {R"({"structure": "s", "kind": 1.0})", "invalid type: floating point `1`, expected i32"},
        {R"({"structure": "s", "kind": 4294967297})", "invalid value: integer `4294967297`, expected i32"},
        {R"({"structure": "s", "repeat_count": 9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"structure": "s", "repeat_count": 2e0})", "invalid type: floating point `2`, expected i64"},
        {R"({"structure": "s", "extra": 1})",
         "unknown field `extra`, expected one of `structure`, `inverted`, `repeat_count`, `label`, `kind`"},
        {R"({"label": "x"})", "missing field `structure`"},
        {R"(["s", false, 1, "", 1, 0])", "invalid length 6, expected fewer elements in array"},
    };
    for (const auto& [text, want_error] : refused)
        EXPECT_EQ(error_of(BlockCfg::deserialize(parse(text))), want_error) << text;
}

TEST(BlockCfg, ValidateAndWrite) {
    // Zero and a negative count share one message, so the lower bound is 1 and not merely "not
    // negative".
    EXPECT_EQ(validate_error((BlockCfg{"s", false, 0, "", 1}).validate()), "repeat_count must be >= 1.");
    EXPECT_EQ(validate_error((BlockCfg{"s", false, -3, "", 1}).validate()), "repeat_count must be >= 1.");
    const BlockCfg b{"s", true, 4, "", 0};
    // The empty label is written too: an absent label and an empty one read the same, but the
    // output has all five keys.
    EXPECT_EQ(b.serialize(),
              parse(R"({"inverted": true, "kind": 0, "label": "", "repeat_count": 4, "structure": "s"})"));
    EXPECT_EQ(BlockCfg::deserialize(b.serialize()), b);
}

// ---- layer rows and structure records ----

using program::LayerRow;
using program::StructureCfg;

TEST(LayerRow, DefaultsFromEveryForm) {
    // Code and thickness are set here because they are the two fields a row must give; what the
    // forms below leave out has to match the type's own defaults.
    LayerRow want;
    want.material_code = "H";
    want.thickness_nm = 100.0;
    // An object, a short array and an object with a null gradient must all give the same row. The
    // null matters because it is what serialize() writes for a row without a gradient.
    for (const char* text : {R"({"material_code": "H", "thickness_nm": 100})", R"(["H", 100])",
                             R"({"material_code": "H", "thickness_nm": 100, "gradient": null})"}) {
        EXPECT_EQ(LayerRow::deserialize(parse(text)), want) << text;
        EXPECT_EQ(LayerRow::deserialize(std::string_view(text)), want) << text;
    }
    EXPECT_TRUE(want.coherent && want.optimize && want.needle && !want.inhomogen && !want.interface);
    EXPECT_EQ(want.inh_delta, 0.1);
    EXPECT_EQ(want.layer_type, 1);
    // The third position is coherent. Its default is true, so a false here proves that the array
    // element was read and not skipped.
    auto no_coherence = LayerRow::deserialize(parse(R"(["H", 100, false])"));
    ASSERT_TRUE(no_coherence.has_value());
    EXPECT_FALSE(no_coherence->coherent);
}

TEST(LayerRow, ReaderRefusals) {
    // Two elements are the least and 13 the most; the message for a short array names the full 13.
    // Of the null cases here, coherent and roughness_nm are refused, so null does not stand for a
    // default. A fault inside the gradient is reported by its field alone, "material_b", without
    // saying that it lies in the gradient.
    const std::pair<const char*, const char*> cases[] = {
        {R"(["H"])", "invalid length 1, expected struct LayerRow with 13 elements"},
        {"[]", "invalid length 0, expected struct LayerRow with 13 elements"},
        {R"(["H", 1, true, 0, 0, false, 0.1, false, 0, true, true, 1, null, 0])",
         "invalid length 14, expected fewer elements in array"},
        {R"({})", "missing field `material_code`"},
        {R"({"material_code": "H"})", "missing field `thickness_nm`"},
        {R"({"material_code": "H", "thickness_nm": 1, "Coherent": true})",
         "unknown field `Coherent`, expected one of `material_code`, `thickness_nm`, `coherent`, `roughness_nm`, "
         "`rough_type`, `inhomogen`, `inh_delta`, `interface`, `interface_thickness_nm`, `optimize`, `needle`, "
         "`layer_type`, `gradient`"},
        {R"({"material_code": "H", "thickness_nm": 1, "coherent": null})", "invalid type: null, expected a boolean"},
        {R"({"material_code": "H", "thickness_nm": 1, "roughness_nm": null})", "invalid type: null, expected f64"},
        {R"({"material_code": "H", "thickness_nm": 1, "layer_type": 2.0})",
         "invalid type: floating point `2`, expected i32"},
        {R"({"material_code": "H", "thickness_nm": 1, "gradient": {"material_a": "A"}})",
         "missing field `material_b`"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(error_of(LayerRow::deserialize(parse(text))), want) << text;
    // Both values are booleans, so the repetition alone is the fault. Column 26 is the colon after
    // the second key.
    EXPECT_EQ(error_of(LayerRow::deserialize(std::string_view(R"({"needle": true, "needle": false})"))),
              "duplicate field `needle` at line 1 column 26");
    // A list may mix objects and arrays. The first two rows are fine in their two forms, and the
    // third fails for its absent thickness, again without an index.
    EXPECT_EQ(error_of(LayerRow::deserialize_list(parse(
                  R"([{"material_code": "a", "thickness_nm": 1}, ["b", 2], {"material_code": "c"}])"))),
              "missing field `thickness_nm`");
}

TEST(LayerRow, GradientArrayFormOnlyFromText) {
    // The span is given as a bare array, [0.2, 0.8], in place of an object with f_start and f_end.
    const char* text = R"({"material_code": "H", "thickness_nm": 10,
        "gradient": {"material_a": "A", "material_b": "B", "ema": "Looyenga", "mode": {"FixedSpan": [0.2, 0.8]}}})";
    auto t = LayerRow::deserialize(std::string_view(text));
    ASSERT_TRUE(t.has_value()) << t.error();
    ASSERT_TRUE(t->gradient);
    EXPECT_EQ(t->gradient->material_b, "B");
    // The same text fails once it has been parsed into a value, so the two readers are not
    // interchangeable here. A row that should be readable both ways must use the object form of
    // FixedSpan, as the other gradient tests do.
    EXPECT_FALSE(LayerRow::deserialize(parse(text)).has_value());
}

TEST(LayerRow, ValidateReportsTheFirstProblem) {
    // Thickness comes first: with thickness 0 and layer type 7 it is the thickness that is named.
    // Thickness must be above 0, while roughness and interface thickness may be 0. Both ends of
    // the inh_delta range belong to it, so 0 and 1 pass and 1.5 and -0.1 do not. A gradient from 0
    // to 1 is valid even with one sublayer, but one that starts and ends at 0.3 has no gradient
    // left and is refused.
    const std::pair<const char*, std::string> cases[] = {
        {R"({"thickness_nm": 100})", "<valid>"},
        {R"({"thickness_nm": -5})", "thickness_nm must be > 0."},
        {R"({"thickness_nm": 0, "layer_type": 7})", "thickness_nm must be > 0."},
        {R"({"thickness_nm": 1, "roughness_nm": -1})", "roughness_nm must be >= 0."},
        {R"({"thickness_nm": 1, "roughness_nm": 0, "interface_thickness_nm": 0})", "<valid>"},
        {R"({"thickness_nm": 1, "rough_type": 6})",
         "rough_type: RoughnessType: invalid discriminant 6 (valid: 0, 1, 2, 3, 4, 5)."},
        {R"({"thickness_nm": 1, "inh_delta": 0})", "<valid>"},
        {R"({"thickness_nm": 1, "inh_delta": 1})", "<valid>"},
        {R"({"thickness_nm": 1, "inh_delta": 1.5})", "inh_delta must be in [0, 1]."},
        {R"({"thickness_nm": 1, "inh_delta": -0.1})", "inh_delta must be in [0, 1]."},
        {R"({"thickness_nm": 1, "interface_thickness_nm": -2})", "interface_thickness_nm must be >= 0."},
        {R"({"thickness_nm": 1, "layer_type": 3})", "layer_type must be 0, 1 or 2 (got 3)."},
        {R"({"thickness_nm": 1, "layer_type": -1})", "layer_type must be 0, 1 or 2 (got -1)."},
        {R"({"thickness_nm": 1, "gradient": {"material_a": "A", "material_b": "B", "ema": "Looyenga",
             "mode": {"FixedSpan": {"f_start": 0, "f_end": 1}}, "sublayers": 1}})",
         "<valid>"},
        {R"({"thickness_nm": 1, "gradient": {"material_a": "A", "material_b": "B", "ema": "Looyenga",
             "mode": {"FixedSpan": {"f_start": 0.3, "f_end": 0.3}}}})",
         "gradient f_start == f_end (0.3): a constant profile - the span is degenerate and merges away; use a "
         "plain layer."},
    };
    for (const auto& [fields, want] : cases) {
        Value v = parse(fields);
        // Added to each case so that the reader accepts it; the thickness, the other required
        // field, is part of the case because it is under test.
        v["material_code"] = "H";
        auto row = LayerRow::deserialize(v);
        ASSERT_TRUE(row.has_value()) << fields << ": " << row.error();
        EXPECT_EQ(validate_error(row->validate()), want) << fields;
    }
}

TEST(LayerRow, WrittenRowReadsBackEqual) {
    // The gradient takes the nested forms: a mixing rule with its own parameters and a span as an
    // object. The comparison therefore covers all levels and not just the flat fields.
    auto row = LayerRow::deserialize(parse(R"({"material_code": "H", "thickness_nm": 12.5, "rough_type": 3,
        "gradient": {"material_a": "A", "material_b": "B", "ema": {"Bruggeman": {"max_iter": 50, "tol": 1e-9}},
                     "mode": {"FixedSpan": {"f_start": 0, "f_end": 1}}}})"));
    ASSERT_TRUE(row.has_value()) << row.error();
    const Value out = row->serialize();
    EXPECT_EQ(out.size(), 13u);
    EXPECT_EQ(LayerRow::deserialize(out), *row);
    LayerRow plain;
    plain.material_code = "L";
    // Without a gradient the key is still written, as null, which keeps the count at 13 and reads
    // back as no gradient.
    EXPECT_TRUE(plain.serialize()["gradient"].is_null());
    EXPECT_EQ(LayerRow::deserialize(plain.serialize()), plain);
}

TEST(StructureCfg, ReadValidateWrite) {
    // Label and layers are required, but the layers may be an empty list, and such a structure is
    // valid. Groups may be left out.
    auto cfg = StructureCfg::deserialize(parse(R"({"label": "s", "layers": []})"));
    ASSERT_TRUE(cfg.has_value());
    EXPECT_TRUE(cfg->groups.empty());
    EXPECT_TRUE(cfg->validate());
    // Errors from the records inside come through unchanged: the empty group gives the same
    // "missing field `name`" as a group row read by itself.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"label": "s"})", "missing field `layers`"},
        {R"({})", "missing field `label`"},
        {R"(["s"])", "invalid length 1, expected struct StructureCfg with 3 elements"},
        {R"({"label": "s", "layers": [], "groups": [{}]})", "missing field `name`"},
    };
    for (const auto& [text, want] : refused)
        EXPECT_EQ(error_of(StructureCfg::deserialize(parse(text))), want) << text;
    // The fourth element is one too many, and column 15 is the 4 itself.
    EXPECT_EQ(error_of(StructureCfg::deserialize(std::string_view(R"(["s", [], [], 4])"))),
              "trailing characters at line 1 column 15");

    // Two faults at once, in the third layer and in the group, to show that layers are validated
    // first. The index counts from 0, hence "layers[2]".
    auto bad_layer = StructureCfg::deserialize(parse(
        R"({"label": "s", "layers": [["a", 1], ["b", 2], ["c", -1]], "groups": [{"name": "g", "k_error_type": 5}]})"));
    ASSERT_TRUE(bad_layer.has_value());
    EXPECT_EQ(validate_error(bad_layer->validate()), "layers[2]: thickness_nm must be > 0.");
    // With the layer corrected in place, the group's fault is next and comes up in the words of
    // GroupRow::validate.
    bad_layer->layers[2].thickness_nm = 3;
    EXPECT_EQ(validate_error(bad_layer->validate()), "group \"g\": k error type must be 0, 1 or 2.");
    // The record is still invalid because of its group, yet it is written and read back equal:
    // neither direction validates.
    EXPECT_EQ(StructureCfg::deserialize(bad_layer->serialize()), *bad_layer);
}

TEST(BlockCfg, ValidateKind) {
    // Kind is stored as a plain integer, so a block with 2 can be built; validate() checks it
    // against the two values of the enum and puts the field name in front.
    EXPECT_EQ(validate_error((BlockCfg{"s", false, 1, "", 2}).validate()),
              "kind: BlockKind: invalid discriminant 2 (valid: 0, 1).");
}
