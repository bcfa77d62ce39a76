"""Seeded error draws: the generator, the ziggurat and the uniform draw against an independent
reference (structure_reference.py), the laws' draw orders, and the statistics of unseeded draws."""

import math
import struct

import numpy as np
import pytest

import structure_reference as ref
from orvenna import _orvenna

st = _orvenna._structure


def params(**kw):
    p = dict.fromkeys(ref.KEYS, 0.0)
    p.update(kw)
    return p


# ---- the reference itself, checked against published vectors ----


def test_reference_block_function_matches_rfc8439_vector():
    """RFC 8439, section 2.3.2: key 00..1f, nonce 00:00:00:09:00:00:00:4a:00:00:00:00, counter 1."""
    key = list(struct.unpack("<8I", bytes(range(32))))
    nonce = list(struct.unpack("<3I", bytes.fromhex("000000090000004a00000000")))
    out = ref.chacha_block(ref.SIGMA + key + [1] + nonce, 20)
    assert out == [
        0xE4E7F110, 0x15593BD1, 0x1FDD0F50, 0xC47120A3, 0xC7F4D1C7, 0x0368C033, 0x9AAA2204, 0x4E6CD4C3,
        0x466482D2, 0x09AA9F07, 0x05D7C214, 0xA2028BD9, 0xD19C12B5, 0xB94E16DE, 0xE883D0CB, 0x4E3C50A2,
    ]


def test_reference_chacha12_matches_published_keystream():
    """ChaCha12 with an all-zero 256-bit key and IV, first block (draft-strombergson-chacha-test-
    vectors, TC1)."""
    out = ref.chacha_block(ref.SIGMA + [0] * 12, 12)
    assert struct.pack("<16I", *out).hex() == (
        "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
        "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be"
    )


def test_reference_ziggurat_tables_close_the_layers():
    # layer i spans x[i+1]..x[i] with area v: v = x[i] * (f(x[i+1]) - f(x[i])) for every inner layer
    v = 0.00492867323399
    for i in range(1, 255):
        assert ref.ZIG_X[i] * (ref.ZIG_F[i + 1] - ref.ZIG_F[i]) == pytest.approx(v, rel=1e-9)
    assert ref.ZIG_X[1] == 3.654152885361009 and ref.ZIG_X[256] == 0.0 and ref.ZIG_F[256] == 1.0


# ---- the native draws, bit for bit ----

STANDARD_NORMAL = params(abs_std_dev=1.0)  # gauss law at x = 0 returns z itself


def native_normal(seed):
    return st.apply_error(0.0, 0, STANDARD_NORMAL, seed=seed)


def first_seed_with(path_name):
    for seed in range(200000):
        path = []
        ref.standard_normal(ref.ChaCha12(seed), path)
        if path == [path_name]:
            return seed
    raise AssertionError(path_name)


@pytest.mark.parametrize("seed", [0, 1, 2, 12345, 2**32, 2**63, 2**64 - 1])
def test_standard_normal_matches_reference(seed):
    assert native_normal(seed) == ref.standard_normal(ref.ChaCha12(seed))


@pytest.mark.parametrize("branch", ["wedge", "tail"])
def test_ziggurat_wedge_and_tail_match_reference(branch):
    seed = first_seed_with(branch)
    z = native_normal(seed)
    assert z == ref.standard_normal(ref.ChaCha12(seed))
    if branch == "tail":
        assert abs(z) > ref.ZIG_R


def test_many_seeds_match_reference_bit_for_bit():
    for seed in range(300):
        assert native_normal(seed) == ref.standard_normal(ref.ChaCha12(seed)), seed


@pytest.mark.parametrize("h", [1.0, 0.1, 3.0, 1e-300, 5e-324, 1e307, 0.7])
def test_uniform_draw_matches_reference(h):
    p = params(abs_variance=h)
    for seed in range(20):
        got = st.apply_error(0.0, 1, p, seed=seed)
        assert got == ref.uniform(ref.ChaCha12(seed), h)
        assert -h <= got <= h


# NaN and infinite parameters never reach a law from Python: they are refused as parameters
@pytest.mark.parametrize("h", [0.0, -1.0, 1e308])
def test_uniform_without_spread_is_zero_and_draws_nothing(h):
    # the next term, a relative uniform, then takes the first output of the stream
    p = params(abs_variance=h, rel_variance=1.0)
    assert st.apply_error(1.0, 1, p, seed=7) == 1.0 + 1.0 * ref.uniform(ref.ChaCha12(7), 1.0)


@pytest.mark.parametrize("std", [0.0, -1.0])
def test_gauss_without_spread_returns_mean_and_draws_nothing(std):
    p = params(abs_mean_delta_g=0.25, abs_std_dev=std, rel_std_dev=1.0)
    expected = (10.0 + 0.25) + 10.0 * ref.standard_normal(ref.ChaCha12(3))
    assert st.apply_error(10.0, 0, p, seed=3) == expected


DEFAULT = params(abs_std_dev=0.01, rel_std_dev=1.0, abs_variance=0.01, rel_variance=1.0)
LAW_CASES = [
    ("gauss-default", 0, DEFAULT, 100.0),
    ("uniform-default", 1, DEFAULT, 100.0),  # the absolute Gaussian is drawn and thrown away
    ("uniform-no-abs-gauss", 1, params(abs_variance=0.5, rel_variance=0.01), 50.0),
    ("both", 2, params(abs_mean_delta_g=1.0, abs_std_dev=0.3, rel_mean_delta_g=0.01, rel_std_dev=0.02,
                       abs_variance=0.4, rel_variance=0.05), 7.5),
    ("negative-value", 2, DEFAULT, -3.0),
]


@pytest.mark.parametrize("law, p, x", [c[1:] for c in LAW_CASES], ids=[c[0] for c in LAW_CASES])
def test_apply_error_matches_reference(law, p, x):
    for seed in (0, 1, 99, 2**64 - 1):
        assert st.apply_error(x, law, p, seed=seed) == ref.apply_error(law, p, ref.ChaCha12(seed), x)


def test_group_draw_methods_use_their_channel_and_floor():
    g = st.Group("Ta")
    g.set_error_type("interface", 2)
    g.set_error_params("inh_delta", params(abs_std_dev=0.05, rel_std_dev=0.1))
    channels = [
        (g.thickness_error, "thickness", 120.0, True),
        (g.inh_delta_error, "inh_delta", 0.2, False),
        (g.sr_roughness_error, "roughness", 1.5, True),
        (g.interface_error, "interface", 2.0, True),
    ]
    for draw, channel, x, floored in channels:
        for seed in range(40):
            want = ref.apply_error(g.error_type(channel), g.params_dict(channel), ref.ChaCha12(seed), x)
            got = draw(x, seed=seed)
            assert got == (max(want, 0.0) if floored else want), (channel, seed)


def test_nk_error_draws_n_then_k_from_one_stream():
    g = st.Group("Ta")
    g.set_error_params("k", params(abs_std_dev=0.001, rel_std_dev=0.5))
    for seed in range(30):
        rng = ref.ChaCha12(seed)
        n = ref.apply_error(0, g.params_dict("n"), rng, 1.5)
        k = ref.apply_error(0, g.params_dict("k"), rng, 0.01)
        assert g.nk_error(1.5 + 0.01j, seed=seed) == complex(max(n, 0.0), k)
        # the n draw comes first: the real part is the n channel's law alone, floored
        assert g.nk_error((1.5, 0.01), seed=seed).real == max(st.apply_error(1.5, 0, g.params_dict("n"), seed), 0)


# ---- statistics of unseeded draws ----

STAT_CASES = [
    # (id, law, params, x, mean, variance)
    ("gauss", 0, params(abs_mean_delta_g=0.5, abs_std_dev=0.5, rel_std_dev=0.01), 100.0, 100.5,
     0.25 + 1.0),
    ("uniform", 1, params(abs_variance=1.0, rel_variance=0.01), 100.0, 100.0, 1 / 3 + 1 / 3),
    ("both", 2, params(abs_std_dev=0.5, rel_std_dev=0.01, abs_variance=1.0, rel_variance=0.01), 100.0, 100.0,
     0.25 + 1.0 + 1 / 3 + 1 / 3),
]


@pytest.mark.parametrize("law, p, x, mean, var", [c[1:] for c in STAT_CASES], ids=[c[0] for c in STAT_CASES])
def test_unseeded_sample_mean_and_spread(law, p, x, mean, var):
    n = 4000
    draws = np.array([st.apply_error(x, law, p) for _ in range(n)])
    # 5 standard errors of the mean; the sample variance within 5 of its standard errors
    # (for these laws the kurtosis is at most 3, so Var(s^2) <= 2 var^2 / (n - 1))
    assert abs(draws.mean() - mean) < 5 * math.sqrt(var / n)
    assert abs(draws.var(ddof=1) - var) < 5 * var * math.sqrt(2 / (n - 1))
    assert len(set(draws.tolist())) > n - 5  # unseeded draws continue one stream


def test_equal_seeds_repeat_and_unseeded_draws_differ():
    g = st.Group("x")
    assert g.thickness_error(100.0, seed=5) == g.thickness_error(100.0, seed=5)
    # Not floored, so two draws cannot both land on 0.
    assert g.inh_delta_error(100.0) != g.inh_delta_error(100.0)


def test_thread_generators_are_independent_per_thread():
    import threading

    results = []

    def work():
        results.append([st.apply_error(0.0, 0, STANDARD_NORMAL) for _ in range(50)])

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len({tuple(r) for r in results}) == 4


def test_thread_generator_keeps_drawing_past_its_rekey_point():
    # 65536 bytes are 8192 outputs: well past the point where the generator takes a new key
    draws = np.array([st.apply_error(0.0, 1, params(abs_variance=1.0)) for _ in range(20000)])
    assert abs(draws.mean()) < 5 * math.sqrt(1 / 3 / draws.size)
    assert len(np.unique(draws)) == draws.size
