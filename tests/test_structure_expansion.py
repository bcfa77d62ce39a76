"""The analysis road: a `Structure` with groups and a material provider,
validated, expanded into solver rows (nominal or with seeded errors) and
solved, checked against a characteristic-matrix computation written here."""

import warnings

import numpy as np
import pytest

from orvenna import _materials as mat
from orvenna import _smatrix as sm
from orvenna import _structure as st
from thin_film_reference import characteristic_matrix_rt

WL = np.linspace(400.0, 800.0, 41)
ANGLES = np.array([0.0, 30.0, 60.0])
RT = sm.solver_rt_request("u")

BK7 = {"model": "Sellmeier", "params": {"B1": 1.03961212, "C1": 0.00600069867, "B2": 0.231792344,
                                        "C2": 0.0200179144, "B3": 1.01046945, "C3": 103.560653}}
TIO2 = {"model": "Sellmeier", "params": {"B1": 4.913, "C1": 0.0803, "B2": 0, "C2": 0, "B3": 0, "C3": 0}}
MATERIALS = {
    "Air": {"model": "Konstant", "params": {"n": 1.0}},
    "Glass": BK7,
    "H": TIO2,
    "L": {"model": "Konstant", "params": {"n": 1.46, "k": 1e-4}},
    "T": {"model": "Table", "params": {"n_data": [[380, 600, 820], [2.1, 2.0, 1.95]],
                                       "k_data": [[380, 600, 820], [0.02, 0.01, 0.005]]}},
}


def layer(material, thickness=0.0, **kw):
    kw.setdefault("layer_type", 1)
    return st.Layer(thickness, material, **kw)


def stack(films, groups=None, provider=None, ambient="Air", substrate="Glass"):
    layers = [layer(ambient, layer_type=0)] + list(films) + [layer(substrate, layer_type=2)]
    return st.Structure(layers, groups or {}, provider if provider is not None else st.SpecProvider(MATERIALS, WL))


def solve(sa, wl=WL, angles=ANGLES, mask=RT):
    result, texts = st.solve_arrays_fn(sa, wl, angles, mask)
    return result


def check_against_matrix(sa, result, wl=WL, angles=ANGLES):
    n_rows, d_rows = sa.indices, sa.thicknesses
    for i, theta in enumerate(angles):
        rs, rp, ts, tp = characteristic_matrix_rt(n_rows, d_rows, wl, theta)
        for key, ref in (("Rs", rs), ("Rp", rp), ("Ts", ts), ("Tp", tp)):
            np.testing.assert_allclose(result[key][i], ref, rtol=1e-10, atol=1e-13, err_msg=f"{key} at {theta}")


# ---- physics end to end ----

def test_dispersive_stack_matches_characteristic_matrices():
    s = stack([layer("H", 100.0), layer("L", 150.0), layer("T", 80.0), layer("H", 60.0)])
    sa = s.solver_inputs()
    assert sa.n_rows == 6 and sa.indices.shape == (6, 41)
    # The rows are the provider's curves.
    p = st.SpecProvider(MATERIALS, WL)
    for row, name in zip(sa.indices, ["Air", "H", "L", "T", "H", "Glass"]):
        np.testing.assert_array_equal(row, p.get_nk(name, WL))
    np.testing.assert_array_equal(sa.thicknesses, [0, 100, 150, 80, 60, 0])
    check_against_matrix(sa, solve(sa))


def test_splitting_a_film_into_identical_sub_layers_changes_nothing():
    whole = solve(stack([layer("H", 120.0), layer("L", 90.0)]).solver_inputs())
    split = solve(stack([layer("H", 40.0), layer("H", 80.0), layer("L", 90.0)]).solver_inputs())
    for key in ("Rs", "Rp", "Ts", "Tp"):
        np.testing.assert_allclose(split[key], whole[key], rtol=1e-12, atol=1e-14)
    # A drift of 0 cuts the film into ceil(120^0.4) + 1 = 8 identical rows.
    with pytest.warns(UserWarning, match="identical sub-layers"):
        film = layer("H", 120.0, inhomogen=True, inh_delta=0.0)
    with pytest.warns(UserWarning, match="identical sub-layers"):
        sa = stack([film, layer("L", 90.0)]).solver_inputs()
    assert sa.n_rows == 2 + 8 + 1
    np.testing.assert_allclose(sa.thicknesses[1:9], 15.0, rtol=1e-15)
    drift = solve(sa)
    for key in ("Rs", "Rp", "Ts", "Tp"):
        np.testing.assert_allclose(drift[key], whole[key], rtol=1e-12, atol=1e-14)


def test_graded_layer_rows_follow_their_profile():
    grad = {"material_a": "L", "material_b": "T", "ema": "Looyenga", "mode": {"FixedSpan": {"f_start": 0.0,
                                                                                           "f_end": 1.0}}}
    s = stack([layer("L", 100.0, gradient=grad)], provider=st.DictProvider(MATERIALS, WL))
    sa = s.solver_inputs()
    p = st.SpecProvider(MATERIALS, WL)
    a, b = p.get_nk("L", WL), p.get_nk("T", WL)
    # n up to 2.1 on a grid from 400 nm: step min(400 / 21, 20) = 19.05 nm, 6 sub-layers.
    n_sub = int(np.ceil(100.0 / (400.0 / (b.real.max() * 10))))
    assert sa.n_rows == 2 + n_sub
    for i in range(n_sub):
        f = i / (n_sub - 1)
        eps = (f * (b**2) ** (1 / 3) + (1 - f) * (a**2) ** (1 / 3)) ** 3
        np.testing.assert_allclose(sa.indices[1 + i], np.sqrt(eps), rtol=1e-13)
    np.testing.assert_allclose(sa.thicknesses[1:-1], 100.0 / n_sub, rtol=1e-14)
    check_against_matrix(sa, solve(sa))


# An absorbing film graded into a lossless one by every rule: a-Si (Tauc-Lorentz)
# into air, the graded antireflection layer of an absorbing film.
A_SI = {"model": "TaucLorentz", "params": {"Eg": 1.2, "osc": [[122.0, 3.45, 2.54]], "epsilon_inf": 1.15}}
EVERY_EMA = ["Bruggeman", {"Bruggeman": {"max_iter": 0, "tol": 1e-9}}, "MaxwellGarnett", "Looyenga",
             "Lichtenecker", "MoriTanaka", {"MoriTanaka": {"l": 0.2}}, "PowerLaw", {"PowerLaw": {"alpha": 0.0}}]


def squared(n):
    return (n.real * n.real - n.imag * n.imag) + 2j * n.real * n.imag


@pytest.mark.parametrize("ema", EVERY_EMA, ids=str)
def test_graded_layer_ends_are_its_pure_materials(ema):
    wl = np.linspace(250.0, 2500.0, 91)
    materials = {"air": MATERIALS["Air"], "aSi": A_SI, "glass": MATERIALS["Glass"]}
    p = st.SpecProvider(materials, wl)
    grad = {"material_a": "aSi", "material_b": "air", "ema": ema,
            "mode": {"FixedSpan": {"f_start": 0.0, "f_end": 1.0}}, "sublayers": 7}
    sa = stack([layer("aSi", 140.0, gradient=grad)], provider=p, ambient="air", substrate="glass").solver_inputs()
    rows = sa.indices[1:-1]
    a_si, air = p.get_nk("aSi", wl), p.get_nk("air", wl)
    assert rows.shape == (7, 91) and (rows.imag >= 0.0).all()
    # The air end is air exactly, the a-Si end the root of a-Si's own permittivity.
    np.testing.assert_array_equal(rows[-1], air)
    np.testing.assert_array_equal(rows[0], mat.eps_to_nk(squared(a_si)))
    np.testing.assert_allclose(rows[0], a_si, rtol=4e-16)
    # The rows between mix: none is either end.
    assert not (rows[1:-1] == a_si).all(axis=1).any() and not (rows[1:-1] == air).all(axis=1).any()


def test_inhomogeneous_layer_scales_its_index_across_the_depth():
    s = stack([layer("L", 100.0, inhomogen=True, inh_delta=0.1, roughness=1.5, rough_type=2)])
    sa = s.solver_inputs()
    # ceil(100^0.4) = 7 and trunc(7 * 1.5) + 1 = 11 sub-layers, scales 0.95 .. 1.05.
    assert sa.n_rows == 13 and s.total_sub_layers() == 13
    base = st.SpecProvider(MATERIALS, WL).get_nk("L", WL)
    for i in range(11):
        np.testing.assert_allclose(sa.indices[1 + i], base * (0.95 + 0.01 * i), rtol=1e-14)
    np.testing.assert_allclose(sa.thicknesses[1:12], 100 / 11, rtol=1e-15)
    np.testing.assert_array_equal(sa.rough_vals[1:12], [1.5] + [0.0] * 10)
    np.testing.assert_array_equal(sa.rough_types[1:12], [2] + [0] * 10)


def test_interface_row_is_a_looyenga_mixture_carved_from_the_layer():
    s = stack([layer("H", 50.0), layer("L", 100.0, interface=True, interface_thickness=2.0)])
    sa = s.solver_inputs()
    np.testing.assert_array_equal(sa.thicknesses, [0, 50, 2, 98, 0])
    p = st.SpecProvider(MATERIALS, WL)
    h, low = p.get_nk("H", WL), p.get_nk("L", WL)
    np.testing.assert_allclose(sa.indices[2], np.sqrt((0.5 * (low**2) ** (1 / 3) + 0.5 * (h**2) ** (1 / 3)) ** 3),
                               rtol=1e-14)
    # The same flag on the first layer makes no row.
    with pytest.warns(UserWarning, match="clamped at expansion"):
        ambient = layer("Air", layer_type=0, interface=True, interface_thickness=2.0)
    s2 = st.Structure([ambient, layer("Glass", layer_type=2)], {}, st.SpecProvider(MATERIALS, WL))
    with pytest.warns(UserWarning, match="clamped at expansion"):
        assert s2.solver_inputs().n_rows == 2


def test_group_factors_and_summands():
    g = st.Group("L", thick_factor=1.5, thick_summand=-5.0, n_factor=1.1, k_factor=2.0)
    sa = stack([layer("L", 100.0), layer("H", 100.0)], {"L": g}).solver_inputs()
    assert sa.thicknesses[1] == 145.0 and sa.thicknesses[2] == 100.0
    base = st.SpecProvider(MATERIALS, WL).get_nk("L", WL)
    np.testing.assert_array_equal(sa.indices[1], base.real * 1.1 + 1j * (base.imag * 2.0))


# ---- seeded errors ----

def with_mask(group, channel_index):
    mask = [0] * 6
    mask[channel_index] = 1
    group.error_mask = mask
    return group


def test_error_inputs_draw_the_groups_own_laws():
    # Only the middle film has a group, so its draws are the first of the seed.
    g = with_mask(st.Group("A", thick_factor=1.2, thick_summand=3.0), 0)
    sa = stack([layer("L", 100.0)], {"L": g}).error_inputs(7)
    assert sa.thicknesses[1] == g.thickness_error(123.0, 7)

    g = with_mask(st.Group("A", roughness_summand=0.5), 3)
    sa = stack([layer("L", 100.0, roughness=1.0)], {"L": g}).error_inputs(11)
    assert sa.rough_vals[1] == g.sr_roughness_error(1.5, 11)

    g = with_mask(st.Group("A", interface_summand=1.0), 5)
    g.set_error_params("interface", {"abs_mean_delta_g": 0.0, "abs_std_dev": 0.3, "rel_mean_delta_g": 0.0,
                                     "rel_std_dev": 0.0, "abs_mean_delta_h": 0.0, "abs_variance": 0.0,
                                     "rel_mean_delta_h": 0.0, "rel_variance": 0.0})
    sa = stack([layer("H", 50.0), layer("L", 100.0, interface=True, interface_thickness=2.0)], {"L": g}).error_inputs(5)
    ti = g.interface_error(3.0, 5)
    assert sa.thicknesses[2] == ti and sa.thicknesses[3] == 100.0 - ti

    g = st.Group("A")
    g.error_mask = [0, 1, 1, 0, 0, 0]
    for channel in ("n", "k"):
        g.set_error_type(channel, 1)
        g.set_error_params(channel, {"abs_mean_delta_g": 0.0, "abs_std_dev": 0.0, "rel_mean_delta_g": 0.0,
                                     "rel_std_dev": 0.0, "abs_mean_delta_h": 0.0, "abs_variance": 0.05,
                                     "rel_mean_delta_h": 0.0, "rel_variance": 0.02})
    sa = stack([layer("L", 100.0)], {"L": g}).error_inputs(3)
    drawn = g.nk_error(complex(1.46, 1e-4), 3)
    np.testing.assert_allclose(sa.indices[1], np.full(41, drawn), rtol=1e-15)
    assert drawn != complex(1.46, 1e-4)

    g = with_mask(st.Group("A", inh_delta_summand=0.02), 4)
    g.set_error_params("inh_delta", {"abs_mean_delta_g": 0.0, "abs_std_dev": 0.01, "rel_mean_delta_g": 0.0,
                                     "rel_std_dev": 0.1, "abs_mean_delta_h": 0.0, "abs_variance": 0.0,
                                     "rel_mean_delta_h": 0.0, "rel_variance": 0.0})
    sa = stack([layer("L", 100.0, inhomogen=True, inh_delta=0.1)], {"L": g}).error_inputs(9)
    h = g.inh_delta_error(0.06, 9)
    base = st.SpecProvider(MATERIALS, WL).get_nk("L", WL)
    for i in range(11):
        np.testing.assert_allclose(sa.indices[1 + i], base * ((1 - h) + 2 * h * i / 10), rtol=1e-14)


def test_seeds_repeat_and_no_seed_varies():
    g = st.Group("A")
    g.error_mask = [1, 1, 1, 1, 1, 1]
    # A 1 % spread: a thickness never floors at 0, so unseeded draws differ.
    g.set_error_params("thickness", {"abs_mean_delta_g": 0.0, "abs_std_dev": 0.1, "rel_mean_delta_g": 0.0,
                                     "rel_std_dev": 0.01, "abs_mean_delta_h": 0.0, "abs_variance": 0.0,
                                     "rel_mean_delta_h": 0.0, "rel_variance": 0.0})
    s = stack([layer("L", 100.0, interface=True, interface_thickness=2.0, roughness=1.0)], {"L": g})
    a, b = s.error_inputs(7), s.error_inputs(rng=7)
    np.testing.assert_array_equal(a.indices, b.indices)
    np.testing.assert_array_equal(a.thicknesses, b.thicknesses)
    assert s.error_inputs().thicknesses[2] != s.error_inputs().thicknesses[2]
    nominal = s.solver_inputs()
    assert not np.array_equal(a.thicknesses, nominal.thicknesses)
    with pytest.raises(OverflowError):
        s.error_inputs(-1)
    with pytest.raises(TypeError):
        s.error_inputs(1.5)
    with pytest.raises(TypeError):
        s.error_inputs(np.random.default_rng(1))


# ---- validation and the gate ----

def issues_of(films, groups=None, provider=None):
    return stack(films, groups, provider).validate()


def test_validation_messages():
    assert st.Structure([], {"X": st.Group("X")}).validate() == ["Structure contains no layers."]
    found = st.Structure([layer("Nope")], {}, st.SpecProvider(MATERIALS, WL)).validate()
    assert found == ["Layer 0: Material 'Nope' not found in material provider."]
    assert issues_of([layer("L", 100.0)], {"Q": st.Group("Q")}) == [
        "warning: Group 'Q' governs no layer material (lookup is by material name; silent _DEFAULT_GROUP applies)."]
    zero = issues_of([layer("L", 100.0)], {"L": st.Group("L", thick_factor=0.0)})
    assert zero == ["Nominal expansion produced interior zero-thickness rows (group factors floored a film away; "
                    "ambient/substrate may be 0)."]
    # A zero factor on the ambient is not interior.
    assert issues_of([layer("L", 100.0)], {"Air": st.Group("Air", thick_factor=0.0)}) == []
    # An interface that takes the whole layer leaves zero-thickness body rows, reported only as its clamp.
    with pytest.warns(UserWarning, match="clamped at expansion"):
        clamped = layer("L", 2.0, interface=True, interface_thickness=3.0)
    assert issues_of([layer("H", 10.0), clamped]) == [
        "warning: Layer 2 (L): Interface thickness (3) >= layer thickness (2); clamped at expansion."]
    neg_n = issues_of([layer("L", 100.0)], {"L": st.Group("L", n_factor=-1.0)})
    assert "Nominal expansion produced n < 0 (check provider data / group n_factor)." in neg_n


def test_negative_interface_summand_blocks():
    # The interface row would get -1 nm and its layer 1 nm more.
    g = st.Group("L", interface_summand=-3.0)
    s = stack([layer("H", 50.0), layer("L", 100.0, interface=True, interface_thickness=2.0)], {"L": g})
    message = ("Nominal expansion produced an interface row of negative thickness -1 nm at layer 2 (L) (check group "
               "interface_summand).")
    assert s.validate() == [message]
    with pytest.raises(ValueError) as e:
        s.solver_inputs()
    assert str(e.value) == "Orvenna_Structure invalid:\n" + message


def test_huge_inhomogeneous_layer_is_refused_not_cut_into_millions_of_rows():
    s = stack([layer("L", 1e30, inhomogen=True, inh_delta=0.5)])
    with pytest.raises(ValueError) as e:
        s.solver_inputs()
    assert str(e.value) == (
        "Orvenna_Structure invalid:\nNominal expansion failed: layer 'L': an inhomogeneous layer of "
        "1000000000000000000000000000000 nm with drift 0.5 needs more than 4096 sub-layers; reduce the thickness "
        "or the drift")
    # A negative drift rate gives no profile at all rather than an undefined count.
    rate = layer("L", 100.0, inhomogen=True, inh_mode={"RateCapped": {"rate": -5.0, "ref_thickness": 100.0,
                                                                      "cap": 0.3}})
    assert stack([rate]).solver_inputs().n_rows == 3


def test_gridless_arrays_of_different_lengths_are_refused():
    provider = {"Air": np.ones(5), "L": np.full(3, 1.5), "Glass": np.full(5, 1.52)}
    s = stack([layer("L", 100.0)], provider=provider)
    with pytest.raises(ValueError) as e:
        s.solver_inputs()
    # A grid-less snapshot skips the nominal check; the expansion itself refuses.
    assert str(e.value) == "DictProvider: 'L' has 3 points, provider grid has 5."


def test_warnings_are_emitted_and_a_filter_can_stop_the_expansion():
    s = stack([layer("L", 100.0)], {"Q": st.Group("Q")})
    with pytest.warns(UserWarning) as record:
        s.solver_inputs()
    assert [str(w.message) for w in record] == [
        "Orvenna_Structure: warning: Group 'Q' governs no layer material (lookup is by material name; silent "
        "_DEFAULT_GROUP applies)."]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="^Orvenna_Structure: warning: "):
            s.solver_inputs()


# ---- snapshots of providers ----

class GetNk:
    def __init__(self, data, grid=None, fail=(), contains=None):
        self.data, self.grid, self.fail = data, grid, fail
        if contains is not None:
            self.contains = contains

    def get_nk(self, name):
        if name in self.fail:
            raise KeyError(name)
        return self.data[name]


def test_snapshot_kinds():
    arrays = {"Air": np.ones(5), "L": np.full(5, 1.5 + 0.01j), "Glass": np.full(5, 1.52)}
    sa = stack([layer("L", 100.0)], provider=arrays).solver_inputs()
    assert sa.indices.shape == (3, 5)
    result, texts = st.solve_arrays_fn(sa, np.arange(5.0) + 500, np.array([0.0]), RT)
    assert texts == [] and result["Rs"].shape == (1, 5)
    obj = GetNk(arrays, grid=np.linspace(500, 600, 5))
    np.testing.assert_array_equal(stack([layer("L", 100.0)], provider=obj).solver_inputs().indices, sa.indices)
    # A material get_nk cannot give is reported missing, not raised.
    obj = GetNk(arrays, grid=np.linspace(500, 600, 5), fail=("L",))
    with pytest.raises(ValueError, match="Layer 1: Material 'L' not found in material provider."):
        stack([layer("L", 100.0)], provider=obj).solver_inputs()

    def boom(name):
        raise RuntimeError("from contains")
    with pytest.raises(RuntimeError, match="from contains"):
        stack([layer("L", 100.0)], provider=GetNk(arrays, contains=boom)).solver_inputs()


@pytest.mark.parametrize("provider, error, message", [
    (None, ValueError, "No material provider set."),
    ({"L": MATERIALS["L"]}, ValueError,
     "provider grid unknown and spec entries present: attach the grid (wavelength=) to evaluate specs."),
    ({}, ValueError, "provider is empty; nothing to resolve."),
    (object(), ValueError, "cannot snapshot provider of type object: need _dict or get_nk"),
], ids=["none", "specs-without-grid", "empty", "no-interface"])
def test_snapshot_errors(provider, error, message):
    s = st.Structure([layer("L", 100.0)], {}, provider)
    with pytest.raises(error) as e:
        s.solver_inputs()
    assert str(e.value) == message


def test_snapshot_of_spec_provider_omits_missing_names_and_fills_its_memo():
    p = st.SpecProvider({k: v for k, v in MATERIALS.items() if k != "T"}, WL)
    with pytest.raises(ValueError, match="Material 'T' not found"):
        stack([layer("T", 10.0)], provider=p).solver_inputs()
    assert stack([layer("H", 10.0)], provider=p).solver_inputs().n_rows == 3


# ---- SolverArrays and solve_arrays_fn ----

def test_solver_arrays_properties_are_copies():
    sa = stack([layer("L", 100.0, coherent=False)]).solver_inputs()
    t = sa.thicknesses
    t[:] = 7
    np.testing.assert_array_equal(sa.thicknesses, [0, 100, 0])
    assert sa.incoherent_flags.dtype == np.bool_ and list(sa.incoherent_flags) == [False, True, False]
    assert sa.rough_types.dtype == np.int32 and sa.rough_vals.dtype == np.float64
    with pytest.raises(TypeError):
        st.SolverArrays()


def test_solve_arrays_fn_checks_and_warnings():
    sa = stack([layer("L", 100.0), layer("H", 20.0)]).solver_inputs()
    with pytest.raises(ValueError) as e:
        st.solve_arrays_fn(sa, np.linspace(400, 800, 42), ANGLES, RT)
    assert str(e.value) == "solve_arrays: provider grid mismatch: solver arrays vs 4 layers x 42 wavelengths."
    with pytest.raises(ValueError, match="^empty request mask: select at least one observable$"):
        st.solve_arrays_fn(sa, WL, ANGLES, 0)
    with pytest.raises(TypeError):
        st.solve_arrays_fn(object(), WL, ANGLES, RT)
    with pytest.raises(OverflowError):
        st.solve_arrays_fn(sa, WL, ANGLES, -1)
    deg = solve(sa)
    rad, texts = st.solve_arrays_fn(sa, WL, np.deg2rad(ANGLES), RT, radians=True)
    for key in ("Rs", "Tp"):
        np.testing.assert_allclose(rad[key], deg[key], rtol=1e-12)
    # A default Layer is 1 nm thick: the half-space convention is reported, not warned.
    s = st.Structure([st.Layer(1.0, "Air"), st.Layer(1.0, "Glass")], {}, st.SpecProvider(MATERIALS, WL))
    _, texts = st.solve_arrays_fn(s.solver_inputs(), WL, ANGLES, RT)
    assert texts == ["solve_arrays: first/last thickness is not 0 (ambient/substrate convention); the engine "
                     "treats row 0/last as half-spaces."]


class DictHolder:
    def __init__(self, d, wavelength):
        self._dict, self.wavelength = d, wavelength


def test_snapshot_of_other_objects():
    arrays = {"Air": np.ones(3), "L": np.full(3, 1.5), "Glass": np.full(3, 1.52)}
    grid = np.array([500.0, 550.0, 600.0])
    # `_dict` wins over get_nk; `wavelength` serves when `grid` is missing.
    sa = stack([layer("L", 100.0)], provider=DictHolder(arrays, grid)).solver_inputs()
    np.testing.assert_array_equal(sa.indices[1], np.full(3, 1.5 + 0j))
    # contains() answering a NumPy False skips the name; any other answer counts as true.
    obj = GetNk(arrays, grid=grid, contains=lambda name: np.bool_(name != "L"))
    with pytest.raises(ValueError, match="Material 'L' not found"):
        stack([layer("L", 100.0)], provider=obj).solver_inputs()
    obj = GetNk(arrays, grid=grid, contains=lambda name: "yes")
    assert stack([layer("L", 100.0)], provider=obj).solver_inputs().n_rows == 3
    with pytest.raises(TypeError):
        stack([layer("L", 100.0)], provider=DictHolder(arrays, None)).solver_inputs()
    with pytest.raises(ValueError, match=r"^DictProvider: '\w+' has 3 points, provider grid has 2\.$"):
        stack([layer("L", 100.0)], provider=DictHolder(arrays, grid[:2])).solver_inputs()
    # No layers: nothing is asked of the object, and nothing resolves.
    with pytest.raises(ValueError, match=r"^provider is empty; nothing to resolve\.$"):
        st.Structure([], {}, object()).solver_inputs()


def test_assigning_none_keeps_a_provider_object():
    s = stack([layer("L", 100.0)])
    with pytest.warns(UserWarning, match="overwriting the material provider"):
        s.materials = None
    assert s.materials is None
    with pytest.raises(ValueError, match="cannot snapshot provider of type NoneType"):
        s.solver_inputs()
