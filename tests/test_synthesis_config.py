"""Settings classes of the synthesis: `LmConfig`, `PipelineConfig`,
`NeedleCycleConfig` and `available_optimizers`.

Construction converts every argument in signature order, then validates; the
messages are the system's own texts, spelled out literally.
"""

import pickle

import numpy as np
import pytest

from orvenna import _orvenna

sm = _orvenna._smatrix
LmConfig, PipelineConfig, NeedleCycleConfig = sm.LmConfig, sm.PipelineConfig, sm.NeedleCycleConfig

BACKENDS = "builtin, minpack_lm, trf, gauss_newton, gauss_newton_tr"


def test_available_optimizers():
    got = sm.available_optimizers()
    assert got == ["builtin", "trf"]
    assert got is not sm.available_optimizers()  # a new list each call
    for name in got:
        LmConfig(optimizer=name)


@pytest.mark.parametrize(
    "cls, kwargs, text",
    [
        (LmConfig, {}, 'LmConfig(max_iterations=200, ftol=1.0e-12, damping=GainRatio, jacobian=Analytic, '
                       'optimizer="builtin")'),
        (LmConfig, dict(max_iterations=7, ftol=0.5, damping="fixed", jacobian="fd", optimizer="trf"),
         'LmConfig(max_iterations=7, ftol=5.0e-1, damping=Fixed, jacobian=Fd, optimizer="trf")'),
        (LmConfig, dict(ftol=1.25e-7), 'LmConfig(max_iterations=200, ftol=1.2e-7, damping=GainRatio, '
                                       'jacobian=Analytic, optimizer="builtin")'),
        (PipelineConfig, {},
         "PipelineConfig(cycles=50, needles_per_cycle=3, cleanup=true, inflate=false, policy=Remove)"),
        (PipelineConfig, dict(max_macro_cycles=4, needles_per_cycle=0, enable_cleanup=False, enable_inflate=True,
                              thin_layer_policy="clamp_up_always"),
         "PipelineConfig(cycles=4, needles_per_cycle=0, cleanup=false, inflate=true, policy=ClampUpAlways)"),
        (PipelineConfig, dict(thin_layer_policy="clamp_up_final"),
         "PipelineConfig(cycles=50, needles_per_cycle=3, cleanup=true, inflate=false, policy=ClampUpFinal)"),
        (NeedleCycleConfig, {}, "NeedleCycleConfig(max_needles=10, seed=5nm, step=2nm, refold=true)"),
        (NeedleCycleConfig,
         dict(max_needles=0, needle_seed_thickness_nm=2.5, scan_step_nm=1e-7, refold_per_cycle=False),
         "NeedleCycleConfig(max_needles=0, seed=2.5nm, step=0.0000001nm, refold=false)"),
    ],
    ids=["lm-default", "lm-set", "lm-ftol-rounds", "pipeline-default", "pipeline-set", "pipeline-final",
         "needle-default", "needle-set"],
)
def test_repr(cls, kwargs, text):
    # Built inside the test: objects held by the parameter table live until
    # the interpreter ends.
    assert repr(cls(**kwargs)) == text


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"ftol": 0.0}, "ftol must be finite and > 0"),
        ({"ftol": -0.0}, "ftol must be finite and > 0"),
        ({"xtol": -1.0, "damping": "x"}, "xtol must be finite and > 0"),
        ({"gtol": float("inf")}, "gtol must be finite and > 0"),
        ({"lambda_init": float("nan")}, "lambda_init must be finite and > 0"),
        ({"lambda_up": -5.0}, "lambda_up must be finite and > 0"),
        ({"lambda_down": float("nan")}, "lambda_down must be finite and > 0"),
        ({"max_evals": 0}, "max_iterations/max_evals must be > 0"),
        ({"max_iterations": 0, "damping": "x"}, "max_iterations/max_evals must be > 0"),
        ({"damping": "Fixed"}, "damping must be 'gain_ratio' or 'fixed', got \"Fixed\""),
        ({"damping": 'a"b\\\n'}, "damping must be 'gain_ratio' or 'fixed', got \"a\\\"b\\\\\\n\""),
        ({"damping": " fixed"}, "damping must be 'gain_ratio' or 'fixed', got \" fixed\""),
        ({"jacobian": "FD"}, "jacobian must be 'analytic' or 'fd', got \"FD\""),
        ({"optimizer": "TRF"}, f'unknown optimizer backend "TRF" (expected one of: {BACKENDS})'),
        ({"optimizer": ""}, f'unknown optimizer backend "" (expected one of: {BACKENDS})'),
    ],
    ids=["ftol-zero", "ftol-negative-zero", "reals-before-texts", "gtol-inf", "lambda-init-nan", "lambda-up-negative",
         "lambda-down-nan", "max-evals-zero", "budgets-before-texts", "damping-case", "damping-escaped",
         "damping-untrimmed", "jacobian-case", "optimizer-case", "optimizer-empty"],
)
def test_lm_config_refusals(kwargs, message):
    with pytest.raises(ValueError) as err:
        LmConfig(**kwargs)
    assert str(err.value) == message


@pytest.mark.parametrize("name", ["minpack_lm", "gauss_newton", "gauss_newton_tr"])
def test_lm_config_refuses_backends_this_build_lacks(name):
    with pytest.raises(ValueError) as err:
        LmConfig(optimizer=name)
    text = str(err.value)
    solver = "MINPACK" if name == "minpack_lm" else "Gauss-Newton"
    assert text == (f'optimizer backend "{name}" is not compiled in: the {solver} solver is not part of this '
                    'build; use one of "builtin", "trf".')
    assert "-D" not in text and "CMake" not in text


def test_lm_config_accepts_the_smallest_positive_values_and_numpy_scalars():
    LmConfig(gtol=5e-324, ftol=np.float64(1e-300), xtol=np.float32(1e-3), max_iterations=np.uint64(2**64 - 1),
             gtol_scale_invariant=np.bool_(False))
    LmConfig(200, 100000, 1e-12, 1e-12, 1e-10, 1e-3, 5.0, 3.0, "gain_ratio", True, "analytic", "builtin")


@pytest.mark.parametrize(
    "cls, kwargs, error, message",
    [
        (LmConfig, {"max_iterations": -1}, OverflowError, None),
        (LmConfig, {"max_evals": 2**64}, OverflowError, None),
        (LmConfig, {"max_iterations": 1.0}, TypeError, "LmConfig(): argument 'max_iterations' must be an int"),
        (LmConfig, {"ftol": "1e-3"}, TypeError, "LmConfig(): argument 'ftol' must be a float"),
        (LmConfig, {"gtol_scale_invariant": 1}, TypeError,
         "LmConfig(): argument 'gtol_scale_invariant' must be a bool"),
        (LmConfig, {"damping": None}, TypeError, "LmConfig(): argument 'damping' must be a str"),
        (LmConfig, {"optimizer": b"trf"}, TypeError, "LmConfig(): argument 'optimizer' must be a str"),
        # conversion runs in signature order before any check
        (LmConfig, {"ftol": 0.0, "optimizer": 3}, TypeError, "LmConfig(): argument 'optimizer' must be a str"),
        (LmConfig, {"ftool": 1e-3}, TypeError, None),
        (PipelineConfig, {"needles_per_cycle": -3}, OverflowError, None),
        (PipelineConfig, {"cleanup_max_removals": -1}, OverflowError, None),
        (PipelineConfig, {"cleanup_min_nm": "2"}, TypeError,
         "PipelineConfig(): argument 'cleanup_min_nm' must be a float"),
        (PipelineConfig, {"enable_inflate": None}, TypeError,
         "PipelineConfig(): argument 'enable_inflate' must be a bool"),
        (PipelineConfig, {"thin_layer_policy": 0}, TypeError,
         "PipelineConfig(): argument 'thin_layer_policy' must be a str"),
        (NeedleCycleConfig, {"max_needles": 2.0}, TypeError,
         "NeedleCycleConfig(): argument 'max_needles' must be an int"),
        (NeedleCycleConfig, {"refold_per_cycle": "yes"}, TypeError,
         "NeedleCycleConfig(): argument 'refold_per_cycle' must be a bool"),
    ],
    ids=["negative-count", "count-above-u64", "float-count", "str-real", "int-flag", "none-name", "bytes-name",
         "conversion-before-checks", "unknown-keyword", "pipeline-negative-count", "pipeline-negative-optional",
         "pipeline-str-optional", "pipeline-none-flag", "pipeline-int-policy", "needle-float-count",
         "needle-str-flag"],
)
def test_argument_conversion(cls, kwargs, error, message):
    with pytest.raises(error) as err:
        cls(**kwargs)
    if message is not None:
        assert str(err.value) == message


@pytest.mark.parametrize(
    "kwargs",
    [
        {"clamp_min_nm": 5.0, "clamp_max_nm": 1.0},  # checked when a pipeline is built, not here
        {"clamp_min_nm": -1.0, "stagnation_window": 0},
        {"cleanup_min_nm": 0.5, "cleanup_max_removals": 2, "inflate_max_layers": 0, "merit_target": float("nan")},
        {"cleanup_min_nm": None, "cleanup_max_removals": None, "inflate_max_layers": None},
    ],
    ids=["clamp-bounds-swapped", "negative-clamp-small-window", "optionals-present", "optionals-absent"],
)
def test_pipeline_config_constructs_without_checking_the_macro_loop_values(kwargs):
    PipelineConfig(**kwargs)


@pytest.mark.parametrize("policy", ["clamp", "Remove", "remove ", ""])
def test_pipeline_config_refuses_unknown_policies(policy):
    with pytest.raises(ValueError) as err:
        PipelineConfig(thin_layer_policy=policy)
    assert str(err.value) == (
        "thin_layer_policy must be 'remove', 'clamp_up_final' or 'clamp_up_always', got \"" + policy + '"')


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"scan_step_nm": 0.0, "needle_seed_thickness_nm": 0.0}, "scan_step_nm must be finite and > 0"),
        ({"scan_step_nm": float("inf")}, "scan_step_nm must be finite and > 0"),
        ({"needle_seed_thickness_nm": float("nan")}, "needle_seed_thickness_nm must be finite and > 0"),
        ({"needle_seed_thickness_nm": -5.0}, "needle_seed_thickness_nm must be finite and > 0"),
    ],
    ids=["scan-step-first", "scan-step-inf", "seed-nan", "seed-negative"],
)
def test_needle_cycle_config_refusals(kwargs, message):
    with pytest.raises(ValueError) as err:
        NeedleCycleConfig(**kwargs)
    assert str(err.value) == message


def test_needle_cycle_config_accepts_unchecked_fields():
    NeedleCycleConfig(max_needles=0, convergence_threshold=float("nan"), refold_per_cycle=np.bool_(True))


@pytest.mark.parametrize("cls", [LmConfig, PipelineConfig, NeedleCycleConfig], ids=lambda c: c.__name__)
def test_settings_are_opaque_immutable_values(cls):
    obj = cls()
    public = [name for name in dir(obj) if not name.startswith("_")]
    assert public == []
    with pytest.raises(AttributeError):
        obj.max_iterations = 3
    with pytest.raises(TypeError):
        pickle.dumps(obj)
    assert cls.__doc__.startswith(cls.__name__ + "(")


def test_registration_order():
    names = sm.__all__
    i = names.index("LmConfig")
    assert names[i:i + 4] == ["LmConfig", "available_optimizers", "PipelineConfig", "NeedleCycleConfig"]
