// Building structure-model objects from records, and loading program
// documents and their sections.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/interrupt.hpp"
#include "core/json.hpp"
#include "program/build.hpp"
#include "core/reclaim.hpp"
#include "program/loader.hpp"

using namespace orvenna;
using Value = core::json::Value;
namespace enums = structure::enums;
using structure::group::Channel;
using structure::layer::Layer;

namespace {

Value parse(std::string_view text) { return Value::parse(text); }

// Success maps to a marker that is no error text, so one EXPECT_EQ on the string checks both that
// the call failed and how. An unexpected success then shows up as "<accepted>" against the wanted
// message.
template <class T>
std::string error_of(const core::Result<T>& r) {
    return r ? std::string("<accepted>") : r.error();
}

std::string status_of(const core::Status& s) { return s ? std::string("<ok>") : s.error(); }

// Handed to every load here and to nk(). The materials used with it have constant n, so looking at
// the first entry of an nk() result is enough.
const std::vector<double> GRID = {400.0, 500.0, 600.0};

// The sections are spliced in as raw JSON text, so the argument must be a complete JSON value, and
// a wrong type such as a list can be passed on purpose. The name "p" is what later tests expect
// back.
std::string program_text(std::string_view sections) {
    return std::string(R"({"kind": "program", "schema_version": 1, "name": "p", "sections": )") +
           std::string(sections) + "}";
}

// A member of an object, not a whole object: callers put "{" before it and close the brace after
// their own sections. "silica" carries the code "SiO2", by which layer rows refer to it, while
// "TiO2" has no code and is found by its name.
constexpr const char* MATERIALS = R"("materials": [
    {"name": "silica", "code": "SiO2", "model": "Konstant", "params": {"n": 1.46}},
    {"name": "TiO2", "model": "Konstant", "params": {"n": 2.4}},
    {"name": "glass", "model": "Konstant", "params": {"n": 1.52}}])";

}  // namespace

// ---- building from records ----

TEST(BuildGroup, MapsEveryFieldAndChecksInOrder) {
    // The two error parameter records use different forms. The object names abs_std_dev; the array
    // [0, 0.02] fills fields in order, so 0.02 lands in the second field, also abs_std_dev. Fields
    // left out keep their defaults, which is why rel_variance is 0 below.
    auto row = program::GroupRow::deserialize(parse(R"({"name": "H", "thick_factor": 1.02, "k_factor": 0.5,
        "error_mask": [1, 0, 0, 1, 0, 0], "optimization_mask": [0, 1, 1, 1, 1, 1, 1], "k_error_type": 2,
        "roughness_error_params": {"abs_std_dev": 0.3}, "n_error_params": [0, 0.02]})"));
    ASSERT_TRUE(row.has_value());
    auto g = program::build_group(*row);
    ASSERT_TRUE(g.has_value()) << g.error();
    EXPECT_EQ(g->group_name, "H");
    EXPECT_EQ(g->thick_factor, 1.02);
    EXPECT_EQ(g->k_factor, 0.5);
    EXPECT_EQ(g->error_mask[3], 1);
    EXPECT_EQ(g->optimization_mask[0], 0);
    EXPECT_EQ(g->error_type(Channel::k), enums::ErrorType::gaussian_uniform);
    EXPECT_EQ(g->params(Channel::roughness).abs_std_dev, 0.3);
    EXPECT_EQ(g->params(Channel::roughness).rel_variance, 0.0);
    EXPECT_EQ(g->params(Channel::n).abs_std_dev, 0.02);

    // The first row breaks both masks, with five and six entries, and the error_mask message wins,
    // which pins the order of the checks. A wrong optimization_mask length and a non-binary value
    // have separate messages here, unlike GroupRow::validate, which has one for both.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"name": "H", "error_mask": [0,0,0,0,0], "optimization_mask": [1,1,1,1,1,1]})",
         "group \"H\": error_mask needs 6 entries"},
        {R"({"name": "H", "optimization_mask": [1,1,1,1,1,1]})", "group \"H\": optimization_mask needs 7 binary entries"},
        {R"({"name": "H", "optimization_mask": [1,1,1,1,1,1,2]})", "group \"H\": optimization_mask must be binary"},
        {R"({"name": "H", "optimization_mask": [1,1,1,-1,1,1,1]})", "group \"H\": optimization_mask must be binary"},
        {R"({"name": "H", "roughness_error_type": 3})",
         "group \"H\": ErrorType: invalid discriminant 3 (valid: 0, 1, 2)."},
    };
    for (const auto& [text, want] : refused) {
        auto r = program::GroupRow::deserialize(parse(text));
        // Reading succeeds for each of these rows: mask lengths, mask values and error type ranges
        // are not judged by the reader but by build_group.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(error_of(program::build_group(*r)), want) << text;
    }
}

TEST(SpecFromDef, TablesBecomeParameters) {
    // The table stands in two places. The record's own n_data must win over the entry of that name
    // in params, while k_data, given in params alone, must pass through untouched.
    auto def = program::MaterialDef::deserialize(parse(R"({"name": "T", "model": "TableMaterial",
        "params": {"n_data": "ignored", "k_data": [[1], [2]], "n_factor": 2},
        "n_data": {"wavelengths": [400, 600], "values": [1.5, 1.4]}})"));
    ASSERT_TRUE(def.has_value());
    auto spec = program::spec_from_def(*def);
    ASSERT_TRUE(spec.has_value()) << spec.error();
    // The record's model name "TableMaterial" becomes "Table" in the spec; the other model tried
    // below, Sellmeier, keeps its name.
    EXPECT_EQ(spec->model, "Table");
    EXPECT_EQ(spec->params, parse(R"({"n_data": [[400.0, 600.0], [1.5, 1.4]], "k_data": [[1], [2]],
                                      "n_factor": 2})"));
    // A k_data table on the record now replaces the one from params. JSON has no NaN, so the
    // second value is written as null.
    def->k_data = program::TabData{{400, 600}, {0.0, std::nan("")}};
    EXPECT_EQ(program::spec_from_def(*def)->params["k_data"], parse("[[400.0, 600.0], [0.0, null]]"));
    // params still holds an "n_data" entry at this point, and the refusal shows that it does not
    // count as the required table.
    def->n_data.reset();
    EXPECT_EQ(error_of(program::spec_from_def(*def)), "TableMaterial requires n_data");
    def->model = "Sellmeier";
    EXPECT_EQ(program::spec_from_def(*def)->model, "Sellmeier");
}

TEST(ApplyRowAndFlags, WriteSettingsOntoALayer) {
    Layer layer;
    // Set beforehand to a value other than the row's layer_type of 0, so that the check after
    // apply_row can tell whether the row's type was written onto the layer.
    layer.layer_type = enums::LayerType::film;
    auto row = program::LayerRow::deserialize(parse(R"({"material_code": "H", "thickness_nm": 5, "coherent": false,
        "roughness_nm": 2, "rough_type": 3, "inh_delta": 0.2, "interface": true, "interface_thickness_nm": 1,
        "optimize": false, "layer_type": 0})"));
    ASSERT_TRUE(row.has_value());
    ASSERT_TRUE(program::apply_row(layer, *row));
    EXPECT_FALSE(layer.coherent);
    EXPECT_EQ(layer.roughness, 2.0);
    EXPECT_EQ(layer.rough_type, enums::RoughnessType::r3);
    EXPECT_TRUE(layer.interface);
    EXPECT_EQ(layer.layer_type, enums::LayerType::film);
    // The valid values end at 5. The row holds a plain integer, so 9 can be stored there and is
    // refused when it is converted to the enum.
    row->rough_type = 9;
    EXPECT_EQ(status_of(program::apply_row(layer, *row)),
              "rough_type: RoughnessType: invalid discriminant 9 (valid: 0, 1, 2, 3, 4, 5).");

    // Flag names differ from the row's field names: "interface_thickness" and "roughness" have no
    // "_nm". The values differ from those the row wrote, 1 and 2, and optimize goes from false
    // back to true, so each check below proves a write.
    ASSERT_TRUE(program::apply_flag_map(layer, parse(R"({"interface_thickness": 3, "roughness": 4, "rough_val": 7,
                                                        "optimize": true})")));
    EXPECT_EQ(layer.interface_thickness, 3.0);
    EXPECT_EQ(layer.roughness, 4.0);
    EXPECT_TRUE(layer.optimize);
    // Names are matched with their case, and types are strict: 1 is no boolean and 2.0 no integer.
    // 3000000000 is above the 32-bit maximum of 2147483647 and gets the same message as a
    // non-integer, while -1 is an integer and so reaches the enum's range check.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"Needle": true})", "unknown film flag \"Needle\""},
        {R"({"needle": 1})", "flag \"needle\" must be a boolean"},
        {R"({"roughness": "3"})", "flag \"roughness\" must be a number"},
        {R"({"rough_type": 2.0})", "flag \"rough_type\" must be an integer"},
        {R"({"rough_type": 3000000000})", "flag \"rough_type\" must be an integer"},
        {R"({"rough_type": -1})", "flag \"rough_type\": RoughnessType: invalid discriminant -1 (valid: 0, 1, 2, 3, 4, 5)."},
    };
    for (const auto& [flags, want] : refused)
        EXPECT_EQ(status_of(program::apply_flag_map(layer, parse(flags))), want) << flags;
}

// ---- program loading ----

TEST(LoadProgram, RefusedDocuments) {
    // The cases go from the document as a whole to single entries. Block numbers count from 0, so
    // "architect block 1" is the second block. The reader takes a repeat_count of -3 and the
    // loader then refuses it with the block's number, but a null label already fails in the
    // reader, whose message has no number.
    const std::pair<std::string, std::string> cases[] = {
        {"{", "program: invalid JSON: EOF while parsing an object at line 1 column 1"},
        {"[]", "document top level must be a mapping."},
        {program_text(R"({"materials": {}})"), "materials section must be a list."},
        {program_text(R"({"groups": 3})"), "groups section must be a list."},
        {program_text(R"({"materials": [], "structures": {}})"), "structures section must be a list."},
        {program_text(R"({"materials": [{"name": "a"}]})"), "material: invalid section: missing field `model`"},
        {program_text(R"({"groups": [{"name": "g", "extra": 1}]})"),
         "group: invalid section: unknown field `extra`, expected one of `name`, `thick_factor`, `thick_summand`, "
         "`n_factor`, `k_factor`, `inh_delta_summand`, `roughness_summand`, `interface_summand`, `error_mask`, "
         "`optimization_mask`, `thickness_error_type`, `n_error_type`, `k_error_type`, `inh_delta_error_type`, "
         "`roughness_error_type`, `interface_error_type`, `thickness_error_params`, `inh_delta_error_params`, "
         "`roughness_error_params`, `interface_error_params`, `n_error_params`, `k_error_params`"},
        {program_text(R"({"groups": [{"name": "g", "error_mask": []}]})"), "group \"g\": error_mask needs 6 entries"},
        {program_text(R"({"materials": [{"name": "T", "model": "TableMaterial"}]})"), "TableMaterial requires n_data"},
        {program_text(R"({"structures": [{"label": "s", "layers": []}]})"),
         "structure section needs materials: no provider given."},
        {program_text(std::string("{") + MATERIALS + R"(, "structures": [{"label": "s", "layers": [["MgF2", 1]]}]})"),
         "material code \"MgF2\" not found in provider"},
        {program_text(std::string("{") + MATERIALS + R"(, "structures": [{"label": "a", "layers": []},
            {"label": "a", "layers": []}]})"),
         "duplicate structure label 'a'."},
        {program_text(R"({"architect": {"blocks": [{"structure": "x"}]}})"), "architect block 0: unknown structure label 'x'."},
        {program_text(R"({"architect": {}})"), "architect section needs 'blocks'."},
        {program_text(R"({"architect": {"blocks": {}}})"), "architect section needs 'blocks'."},
        {program_text(R"({"architect": {"blocks": [{"structure": "x", "label": null}]}})"),
         "block: invalid section: invalid type: null, expected a string"},
        {program_text(std::string("{") + MATERIALS + R"(, "structures": [{"label": "s", "layers": [["SiO2", 1]]}],
            "architect": {"blocks": [{"structure": "s"}, {"structure": "s", "repeat_count": -3}]}})"),
         "architect block 1: repeat_count must be >= 1."},
        {program_text(std::string("{") + MATERIALS + R"(, "structures": [{"label": "s", "layers": [["SiO2", 1]]}],
            "architect": {"blocks": [{"structure": "s", "kind": 2}]}})"),
         "architect block 0: BlockKind: invalid discriminant 2 (valid: 0, 1)."},
        {R"({"layers": [["SiO2", 1]]})", "structure section needs materials: no provider given."},
        {R"({"kind": "structure", "schema_version": 1, "label": "s", "layers": []})",
         "structure section needs materials: no provider given."},
        {R"({"kind": "architect", "schema_version": 1, "blocks": []})",
         "standalone architect document needs 'structures' + 'blocks'."},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(error_of(program::load_program_json_prefixed(text, GRID, std::nullopt)), want) << text;
}

TEST(LoadProgram, EmptyAndIgnoredSections) {
    // "structure" in the singular and "other" are not section names the loader acts on. They are
    // passed over without an error, and the program comes back with its name and nothing in it.
    auto p = program::load_program_json_prefixed(program_text(R"({"structure": {"label": "x"}, "other": 1})"), GRID,
                                                std::nullopt);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->name, "p");
    EXPECT_FALSE(p->materials);
    EXPECT_TRUE(p->groups.empty());
    EXPECT_TRUE(p->structures.empty());
    EXPECT_FALSE(p->architect);
    // Two empty lists still make an architect, one without blocks. That differs from the program
    // above, where the absent section leaves the architect unset.
    auto a = program::load_program_json_prefixed(
        R"({"kind": "architect", "schema_version": 1, "structures": [], "blocks": []})", GRID, std::nullopt);
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(a->architect);
    EXPECT_TRUE(a->architect->blocks().empty());
}

TEST(LoadProgram, PrefixAndSharedStructures) {
    // The first row spells out twelve positions, the last being layer type 0; the second gives two
    // and takes defaults for the rest. The group "TiO2" exists both in the library, with n_factor
    // 1.2, and in the structure, with 1.5.
    const std::string text = program_text(std::string("{") + MATERIALS + R"(,
        "groups": [{"name": "SiO2", "thick_factor": 1.1}, {"name": "TiO2", "n_factor": 1.2}],
        "structures": [{"label": "pair", "layers": [["SiO2", 90, true, 0, 0, false, 0.1, false, 0, true, true, 0],
                                                   ["TiO2", 60]],
                        "groups": [{"name": "TiO2", "n_factor": 1.5}]}],
        "architect": {"blocks": [{"structure": "pair", "label": "hi", "repeat_count": 3},
                                 {"structure": "pair", "inverted": true}]}})");
    auto p = program::load_program_json_prefixed(text, GRID, std::string_view("p_"));
    ASSERT_TRUE(p.has_value()) << p.error();
    ASSERT_TRUE(p->materials);
    // The prefix goes before the code where a material has one, otherwise before the name. It
    // replaces the bare key instead of adding a second one, as the check for "SiO2" shows.
    EXPECT_TRUE(p->materials->contains("p_SiO2"));
    EXPECT_TRUE(p->materials->contains("p_TiO2"));
    EXPECT_FALSE(p->materials->contains("SiO2"));
    ASSERT_EQ(p->groups.count("p_SiO2"), 1u);
    ASSERT_EQ(p->structures.count("p_pair"), 1u);
    const auto& s = p->structures.at("p_pair");
    {
        // The inner scope ends this read handle before the structure is written to further down.
        auto st = s->read();
        ASSERT_EQ(st->layers.size(), 2u);
        EXPECT_EQ(st->layers[0].material_name, "p_SiO2");
        EXPECT_EQ(st->layers[0].layer_type, enums::LayerType::film);  // a row's layer type is not applied
        EXPECT_EQ(st->layers[1].inh_delta, 0.1);
        EXPECT_TRUE(st->layers[1].optimize);
        // The structure's own group replaces the library's, under the prefixed name.
        EXPECT_EQ(st->groups.at("p_TiO2")->read()->n_factor, 1.5);
        EXPECT_EQ(st->groups.at("p_SiO2")->read()->thick_factor, 1.1);
        EXPECT_EQ(st->groups.at("p_SiO2")->read()->group_name, "p_SiO2");
    }
    ASSERT_TRUE(p->architect);
    const auto& blocks = p->architect->blocks();
    ASSERT_EQ(blocks.size(), 2u);
    // A given label gets the prefix, but an absent one stays empty and does not turn into "p_".
    EXPECT_EQ(blocks[0].label, "p_hi");
    EXPECT_EQ(blocks[1].label, "");
    EXPECT_EQ(blocks[0].kind, enums::BlockKind::films);
    // Both blocks must point at the very object in p->structures, not at equal copies. The layer
    // count below relies on it, since a change to the structure has to show through the architect.
    EXPECT_EQ(blocks[0].structure.get(), s.get());
    EXPECT_EQ(blocks[1].structure.get(), s.get());
    // Repeats count: the pair's 2 layers times 3, plus 2 times 1 for the second block, make 8.
    // With a third layer in the shared structure it is 3 * 3 + 3 * 1 = 12, so the count follows
    // the structure as it is now.
    EXPECT_EQ(p->architect->global_layer_count(), 8u);
    // Copied in a statement of its own, so the temporary read handle is gone before write() is
    // called, and push_back does not take a reference into the vector it may reallocate.
    const Layer extra = s->read()->layers[0];
    s->write()->layers.push_back(extra);
    EXPECT_EQ(p->architect->global_layer_count(), 12u);
}

TEST(LoadProgram, MaterialsAreEvaluatedOnFirstUse) {
    // An unknown model does not fail the load; the error comes when nk() asks for that material.
    // The other two share the code "c", and the later definition wins, giving n = 2 with k
    // defaulting to 0.
    auto p = program::load_program_json_prefixed(
        R"({"kind": "materials", "schema_version": 1, "materials": [{"name": "x", "model": "NoSuchModel"},
            {"name": "a", "code": "c", "model": "Konstant", "params": {"n": 1}},
            {"name": "b", "code": "c", "model": "Konstant", "params": {"n": 2}}]})",
        GRID, std::nullopt);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_FALSE(p->materials->nk("x", GRID).has_value());
    auto c = p->materials->nk("c", GRID);
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ((*c)[0], std::complex<double>(2.0, 0.0));
}

TEST(LoadProgram, BareCodeFallbackUnderPrefix) {
    const Value section = parse(R"({"label": "s", "layers": [["SiO2", 10], ["glass", 0]]})");
    // The provider is loaded without a prefix and the structure with one. The lookup of "p_SiO2"
    // finds nothing and falls back to the bare code, and the layer then carries the name that was
    // found, not the prefixed one.
    auto provider = program::load_materials(parse(std::string("[") +
                                                 R"({"name": "SiO2", "model": "Konstant", "params": {"n": 1.46}},
                                                     {"name": "glass", "model": "Konstant", "params": {"n": 1.5}}])"),
                                           GRID, std::nullopt);
    ASSERT_TRUE(provider.has_value());
    auto s = program::load_structure(section, &*provider, {}, std::string_view("p_"));
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->layers[0].material_name, "SiO2");
}

TEST(LoadProgramFile, ReadsTheCallersPathOnly) {
    const std::string path = ::testing::TempDir() + "orvenna_program.json";
    {
        // The block closes the stream, which flushes the text to disk before the loader opens the
        // path.
        std::ofstream out(path);
        out << program_text(R"({})");
    }
    auto p = program::load_program_file(path, GRID, std::nullopt);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->name, "p");
    {
        std::ofstream out(path, std::ios::binary);
        // The opening text up to and including the quote before the bad byte is 29 bytes long, so
        // \xff sits at offset 29 counted from 0. The text also lacks a version and sections, so
        // the encoding must be judged before the document's shape.
        out << "{\"kind\": \"program\", \"name\": \"\xff\"}";
    }
    EXPECT_EQ(error_of(program::load_program_file(path, GRID, std::nullopt)),
              "program: cannot read " + path + ": not valid UTF-8 (byte 29)");
    std::remove(path.c_str());
    EXPECT_EQ(error_of(program::load_program_file(path, GRID, std::nullopt)),
              "program: cannot read " + path + ": No such file or directory");
    // The NUL is added as a one-character string because a literal would end there. A C call would
    // see just the part before it and open a different path, so the name is refused as a whole and
    // quoted in full in the message.
    const std::string with_nul = path + std::string(1, '\0') + "x";
    EXPECT_EQ(error_of(program::load_program_file(with_nul, GRID, std::nullopt)),
              "program: cannot read " + with_nul + ": the path holds a NUL byte");
    EXPECT_EQ(error_of(program::load_program_file(::testing::TempDir(), GRID, std::nullopt)),
              "program: cannot read " + ::testing::TempDir() + ": Is a directory");
}

// What is not a regular file is refused before a byte is read: a FIFO without
// a writer would block the open, /dev/zero would never end.
TEST(LoadProgramFile, RefusesWhatIsNotARegularFile) {
    const std::string fifo = ::testing::TempDir() + "orvenna_program.fifo";
    // A FIFO left by an aborted run would make mkfifo fail, since it does not replace an existing
    // name.
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string not_regular = ": not a regular file (a pipe, device or socket is not read)";
    EXPECT_EQ(error_of(program::read_program_file(fifo)), "program: cannot read " + fifo + not_regular);
    std::remove(fifo.c_str());
    EXPECT_EQ(error_of(program::read_program_file("/dev/zero")), "program: cannot read /dev/zero" + not_regular);
}

TEST(LoadProgramFile, RefusesAFileBeyondTheSizeLimit) {
    const std::string path = ::testing::TempDir() + "orvenna_program_sparse.json";
    {
        std::ofstream out(path);
    }
    // Sparse: no disk space is used for the hole.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(program::MAX_PROGRAM_FILE_BYTES + 1)), 0);
    EXPECT_EQ(error_of(program::read_program_file(path)),
              "program: cannot read " + path + ": size 1073741825 bytes exceeds the limit of 1073741824 bytes");
    std::remove(path.c_str());
}

// ---- what a load leaves its caller ----

namespace {

namespace interrupt = core::interrupt;

// File-level state, because the poll is handed over as a plain function pointer and can carry none
// of its own. Both helpers that install it reset the two counters first.
int polls = 0;
int stop_at = 0;  // the poll says stop from this call on (0: never)

// Once the count reaches stop_at, the answer stays true. With stop_at = 3, calls 1 and 2 return
// false and call 3 and later ones true, so code that polls again while unwinding is still told to
// stop.
bool counting_poll() {
    ++polls;
    return stop_at > 0 && polls >= stop_at;
}

// A program of `n` blocks over a structure of three layers and an empty one,
// and one structure of `layers` layers.
std::string many_blocks(int n, int layers = 0) {
    std::string blocks, rows;
    for (int i = 0; i < n; ++i)
        blocks += std::string(i ? "," : "") + R"({"structure": ")" + "ab"[i % 2] + R"(", "label": "b)" +
                  std::to_string(i) + R"(", "inverted": )" + (i % 3 ? "false" : "true") + "}";
    for (int i = 0; i < layers; ++i) rows += std::string(i ? "," : "") + R"(["TiO2", 10])";
    return program_text(std::string("{") + MATERIALS + R"(, "structures": [
        {"label": "a", "layers": [["SiO2", 90], ["TiO2", 60], ["SiO2", 90]]}, {"label": "b", "layers": []},
        {"label": "c", "layers": [)" + rows + R"(]}], "architect": {"blocks": [)" + blocks + "]}}");
}

// Hands the leftovers to the reclaim thread and waits until it has freed
// them: the holder keeps nothing.
void reclaim_and_wait(program::LoadLeftovers& left) {
    core::reclaim(std::move(left));
    core::reclaim_wait_idle();
}

// Presence alone is no failure: an architect or structure may still be there after the move as
// long as it holds nothing. Likewise a JSON value passes when it is a scalar or null, or an empty
// container.
bool all_freed(const program::LoadLeftovers& left) {
    auto bare = [](const Value& v) { return !v.is_structured() || v.empty(); };
    return (!left.architect || left.architect->blocks().empty()) && (!left.structure || left.structure->layers.empty()) &&
           left.program.structures.empty() && left.program.groups.empty() &&
           bare(left.payload) && bare(left.document);
}

}  // namespace

// An architect's blocks, in a program's "sections"."architect" or a
// standalone architect document, stay in the text until each is read: the
// parsed document holds where they lie, not a tree of their records. The
// chain is the one read from a tree of the same records.
TEST(LoadLeftovers, BlocksStayTextUntilEachIsRead) {
    const std::string text = many_blocks(5000);
    program::LoadLeftovers left;
    auto p = program::load_program_json_prefixed(text, GRID, std::nullopt, &left);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_TRUE(core::json::is_deferred(left.payload.at("architect").at("blocks")));
    EXPECT_TRUE(core::json::is_deferred(left.payload.at("structures").at(2).at("layers")));
    const Value tree = parse(text);
    // Given the structures of the loaded program, so that both chains point at the same objects
    // and the structure pointers can be compared directly below.
    auto chain = program::load_architect_shared(tree.at("sections").at("architect"), p->structures, std::nullopt);
    ASSERT_TRUE(chain.has_value()) << chain.error();
    ASSERT_EQ(p->architect->blocks().size(), 5000u);
    // ASSERT rather than EXPECT, so a shifted chain stops at its first wrong block instead of
    // reporting thousands.
    for (std::size_t i = 0; i < 5000; ++i) {
        const auto &got = p->architect->blocks()[i], &want = chain->blocks()[i];
        ASSERT_EQ(got.structure, want.structure) << i;
        ASSERT_EQ(got.label, want.label) << i;
        ASSERT_EQ(got.inverted, want.inverted) << i;
        ASSERT_EQ(got.repeat_count, want.repeat_count) << i;
        ASSERT_EQ(got.kind, want.kind) << i;
    }

    // A standalone architect's structures have no provider: its blocks name none.
    program::LoadLeftovers alone;
    // The load fails at its first block, and the caller's leftovers must still hold the parsed
    // document with the blocks in their text form.
    auto a = program::load_program_json_prefixed(
        R"({"kind": "architect", "schema_version": 1, "structures": [], "blocks": [{"structure": "x"}]})", GRID,
        std::nullopt, &alone);
    EXPECT_EQ(error_of(a), "architect block 0: unknown structure label 'x'.");
    EXPECT_TRUE(core::json::is_deferred(alone.payload.at("blocks")));
}

// The polls a whole load of `text` asks (0 when it fails).
static int polls_of_load(const std::string& text) {
    polls = 0;
    stop_at = 0;
    interrupt::ScopedPoll guard(&counting_poll);
    // The condition is evaluated before either branch, so polls is read after the load has ended.
    return program::load_program_json_prefixed(text, GRID, std::nullopt).has_value() ? polls : 0;
}

// The load of `text` stopped by its k-th poll, what it built left in `left`.
static void stop_load_at(const std::string& text, int k, program::LoadLeftovers& left) {
    polls = 0;
    stop_at = k;
    interrupt::ScopedPoll guard(&counting_poll);
    auto p = program::load_program_json_prefixed(text, GRID, std::nullopt, &left);
    ASSERT_FALSE(p.has_value());
    // Compared by its ending, so text put in front of the interrupt message is allowed.
    EXPECT_TRUE(p.error().ends_with(interrupt::kInterrupted)) << p.error();
}

// A load the poll stops leaves the chain laid down so far, the structures and
// the parsed document to the caller, unfreed, for the reclaim thread.
// Stopped among the blocks, the chain holds every block read before
// the stop.
TEST(LoadLeftovers, AStopAmongTheBlocksLeavesTheChainLaidDownSoFar) {
    constexpr int kBlocks = 20000;
    const std::string text = many_blocks(kBlocks);
    const int whole = polls_of_load(text);
    ASSERT_GT(whole, 0);
    std::size_t last_chain = 0;
    int stopped_in_chain = 0;
    for (int k = 1; k <= whole; ++k) {
        SCOPED_TRACE(k);
        program::LoadLeftovers left;
        ASSERT_NO_FATAL_FAILURE(stop_load_at(text, k, left));
        // Unset when the stop came before the blocks, while the document was parsed or its
        // structures were built; such a stop has no chain to check.
        if (left.architect) {
            EXPECT_TRUE(left.payload.is_object());
            ++stopped_in_chain;
            const std::size_t n = left.architect->blocks().size();
            EXPECT_LT(n, static_cast<std::size_t>(kBlocks));
            EXPECT_GE(n, last_chain);  // a later stop, a longer chain
            last_chain = n;
            // A sample is enough: steps of 997 check at most 21 labels per stop. A skipped or
            // doubled block would shift the labels after it.
            for (std::size_t i = 0; i < n; i += 997)
                EXPECT_EQ(left.architect->blocks()[i].label, "b" + std::to_string(i));
            EXPECT_EQ(left.program.structures.size(), 3u);
        }
        reclaim_and_wait(left);
        EXPECT_TRUE(all_freed(left));
    }
    // With fewer than two stops among the blocks the growth check above would compare nothing. The
    // next line asks that polling goes on past block 10000, so a long chain stays interruptible to
    // its later part.
    EXPECT_GE(stopped_in_chain, 2);
    EXPECT_GT(last_chain, static_cast<std::size_t>(kBlocks / 2));
}

// Stopped while a structure's layers are assembled, the load leaves the stack
// assembled so far.
TEST(LoadLeftovers, AStopAmongTheLayersLeavesTheStackAssembledSoFar) {
    // No blocks, and 20000 rows in structure "c", so the long stretch of work is the assembly of
    // one stack.
    const std::string text = many_blocks(0, 20000);
    const int whole = polls_of_load(text);
    ASSERT_GT(whole, 0);
    std::size_t most = 0;
    for (int k = 1; k <= whole; ++k) {
        SCOPED_TRACE(k);
        program::LoadLeftovers left;
        ASSERT_NO_FATAL_FAILURE(stop_load_at(text, k, left));
        if (left.structure) {
            EXPECT_LT(left.structure->layers.size(), 20000u);
            // The largest stack is kept, because a stop may also fall in "a" or "b", which have
            // three layers and none. A result above 10000 can come from "c" alone.
            most = std::max(most, left.structure->layers.size());
        }
        reclaim_and_wait(left);
        EXPECT_TRUE(all_freed(left));
    }
    EXPECT_GT(most, 10000u);
}
