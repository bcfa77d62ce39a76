// Every text the synthesis bindings produce themselves, in one place: the
// class and function labels that head their messages, the descriptions a
// TypeError gives of the expected argument, the checks made at the binding
// and the repr() formats. "{}" placeholders are filled by core::fmt::format.
// The core's own messages stay in the core's messages headers.
#pragma once

namespace orvenna::bindings::synthesis::msg {

// Class labels: message prefixes, argument contexts and the names under which
// an object's access rules report a conflict.
inline constexpr const char* SIM_CURVES = "SimCurves";
inline constexpr const char* MERIT_SPEC = "MeritSpec";
inline constexpr const char* LAYER_SPEC = "LayerSpec";
inline constexpr const char* DESIGN_STACK = "DesignStack";
inline constexpr const char* SMATRIX_CONTEXT = "SmatrixContext";
inline constexpr const char* LM_CONFIG = "LmConfig";
inline constexpr const char* PIPELINE_CONFIG = "PipelineConfig";
inline constexpr const char* NEEDLE_CYCLE_CONFIG = "NeedleCycleConfig";
inline constexpr const char* NEEDLE_PIPELINE = "NeedlePipeline";

// Function labels: argument contexts and warning labels.
inline constexpr const char* SET_CURVE = "set_curve";
inline constexpr const char* SET_COMPLEX = "set_complex";
inline constexpr const char* ADD_KEY = "add_key";
inline constexpr const char* ADD_TARGET = "add_target";
inline constexpr const char* MERIT = "merit";
inline constexpr const char* COMPILE_MERIT_SPEC = "compile_merit_spec";
inline constexpr const char* BUILD_NEEDLE_TARGETS = "build_needle_targets";
inline constexpr const char* REFERENCE_ROTATION = "reference_rotation";
inline constexpr const char* ROTATE_ROWS = "rotate_rows";
inline constexpr const char* RUN_DESIGN = "run_design";
inline constexpr const char* ASSEMBLE_DESIGN = "assemble_design";
inline constexpr const char* SIMULATE = "simulate";
inline constexpr const char* EVALUATE_MERIT = "evaluate_merit";
inline constexpr const char* OPTIMIZE_THICKNESSES = "optimize_thicknesses";
inline constexpr const char* OPTIMIZE_THICKNESSES_REPORT = "optimize_thicknesses_report";
inline constexpr const char* SET_THICKNESS = "set_thickness";
inline constexpr const char* INSERT_NEEDLE_SEED = "insert_needle_seed";
inline constexpr const char* REMOVE_FILM = "remove_film";
inline constexpr const char* CLAMP_ALL = "clamp_all";
inline constexpr const char* FROM_DESIGN = "from_design";
inline constexpr const char* DESIGN_FROM_CONFIG = "design_from_config";

// What a TypeError says the argument should have been.
inline constexpr const char* EXPECT_LM_CONFIG = "None or LmConfig";
inline constexpr const char* EXPECT_PIPELINE_CONFIG = "None or PipelineConfig";
inline constexpr const char* EXPECT_NEEDLE_CONFIG = "None or NeedleCycleConfig";
inline constexpr const char* EXPECT_SIM_CURVES = "None or a SimCurves";
inline constexpr const char* EXPECT_COMPLEX_SEQUENCE = "a sequence of complex numbers";
inline constexpr const char* EXPECT_C_CONTIGUOUS = "a C-contiguous array";
inline constexpr const char* EXPECT_NK_PAIRS = "a sequence of (n, k) tuples";
inline constexpr const char* EXPECT_SUBLAYERS = "a sublayers count that fits 32 bits";
inline constexpr const char* EXPECT_FILMS = "a sequence of film dicts";
inline constexpr const char* EXPECT_SEEDS = "a sequence of (host, material, nk) tuples";
inline constexpr const char* EXPECT_CONTRAST = "dict of str to LayerSpec";
inline constexpr const char* EXPECT_NK_ARRAY = "a C-contiguous, aligned complex128 array";
inline constexpr const char* EXPECT_FILM_ROWS = "a list or tuple of LayerSpec";
inline constexpr const char* EXPECT_BACKGROUND = "None or a sequence of str";
inline constexpr const char* EXPECT_LAYERS = "a sequence of Layer";
inline constexpr const char* EXPECT_NK_TABLE = "a dict of str to complex128 arrays";
inline constexpr const char* EXPECT_GROUPS = "a dict of str to Group";

// Film and seed records: the field a message names, and what is wrong with it.
inline constexpr const char* FILM_LABEL = "films[{}]";
inline constexpr const char* FILM_FIELD = "{}[\"{}\"]";
inline constexpr const char* FILM_GRADIENT = "{}[\"gradient\"]";
inline constexpr const char* FIELD_OUT_OF_RANGE = "{}(): argument '{}' is out of range";
inline constexpr const char* GRADIENT_RECORD = "{}(): argument '{}' is not a valid gradient record";
inline constexpr const char* SEED_LENGTH =
    "{}(): each seed must be a (host, material, nk) tuple of length 3, got length {}";

// Checks made at the binding.
inline constexpr const char* KEY_IDX_OVERFLOW =
    "add_target(): argument 'key_idx' does not fit in an unsigned 32-bit integer";
inline constexpr const char* CONTEXT_CLAMP = "need 0 <= clamp_min < clamp_max";
inline constexpr const char* STACK_CLAMP = "need 0 <= min_nm < max_nm";
inline constexpr const char* STACK_GRID = "stack grid {} != {} wavelengths";
inline constexpr const char* NK_EMPTY = "nk must be non-empty";
inline constexpr const char* THICKNESS = "thickness must be finite and >= 0 (got {})";
inline constexpr const char* FILM_IDX = "film_idx {} out of range";
inline constexpr const char* MAX_TOTAL_THICKNESS_NAN =
    "max_total_thickness_nm must not be NaN; give inf for no thickness budget";
inline constexpr const char* THICKNESS_BOUND_NAN = "{} must not be NaN (got NaN); it bounds film thicknesses in nm";
// Names a LayerSpec in the message of an n + ik that is not finite.
inline constexpr const char* LAYER_SPEC_LABEL = "LayerSpec {}";
// Names an entry of the n + ik table of DesignStack.from_design in the same message.
inline constexpr const char* NK_TABLE_LABEL = "material {}";

// The per-cycle callback (the text ends the run and is dropped).
inline constexpr const char* CALLBACK_FAILED = "needle callback failed";
// The RuntimeWarning of a callback that raised: the call's label, the
// exception's type and text, then its traceback as Python prints it.
inline constexpr const char* CALLBACK_RAISED = "{}: the callback raised {}: {}; the run ended with USER_ABORT.\n{}";
// Call labels of the released runs.
inline constexpr const char* NEEDLE_PIPELINE_RUN = "NeedlePipeline.run";

// repr() formats.
inline constexpr const char* REPR_LM_CONFIG =
    "LmConfig(max_iterations={}, ftol={}, damping={}, jacobian={}, optimizer={})";
inline constexpr const char* REPR_PIPELINE_CONFIG =
    "PipelineConfig(cycles={}, needles_per_cycle={}, cleanup={}, inflate={}, policy={})";
inline constexpr const char* REPR_NEEDLE_CYCLE_CONFIG =
    "NeedleCycleConfig(max_needles={}, seed={}nm, step={}nm, refold={})";
inline constexpr const char* REPR_LAYER_SPEC = "LayerSpec(material={}, d={}nm, optimize={}, needle={})";
inline constexpr const char* REPR_DESIGN_STACK = "DesignStack(films={}, total={}nm)";
inline constexpr const char* REPR_NEEDLE_PIPELINE = "NeedlePipeline(DesignStack(films={}, total={}nm))";

}  // namespace orvenna::bindings::synthesis::msg
