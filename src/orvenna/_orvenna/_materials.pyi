"""
Register the dispersion-models submodule (`orvenna._orvenna._materials`).
"""

import numpy
import numpy.typing

__all__: list[str] = ['cauchy_nk', 'cauchy_urbach_nk', 'sellmeier_nk', 'sellmeier_urbach_nk', 'lorentz_nk', 'drude_nk', 'drude_lorentz_nk', 'cody_lorentz_nk', 'fb_interband_nk', 'fb_metal_nk', 'ema_lichtenecker', 'ema_looyenga', 'ema_maxwell_garnett', 'ema_bruggeman', 'ema_mori_tanaka', 'ema_power_law', 'ema_roughness', 'eps_to_nk', 'ubf_nk', 'tauc_lorentz_nk', 'konstant_nk', 'table_nk']

def cauchy_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], a: float, b: float, c: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Cauchy n(lam) = A + B/lam_um^2 + C/lam_um^4, k = 0.

    Parameters
    ----------
    wavelength_nm : numpy.ndarray of float64, shape (N,)
        Wavelengths in nm.
    a, b, c : float
        Coefficients of n = a + b / lambda^2 + c / lambda^4 with lambda in um: a dimensionless, b in
        um^2, c in um^4.

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik at each wavelength, a new array.

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    """

def cauchy_urbach_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], a: float, b: float, c: float, alpha0: float, eu: float, lambda_g: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Cauchy n plus Urbach absorption tail k (alpha0, Eu, lambda_g).

    Parameters
    ----------
    wavelength_nm : numpy.ndarray of float64, shape (N,)
        Wavelengths in nm.
    a, b, c : float
        Coefficients of n = a + b / lambda^2 + c / lambda^4 with lambda in um: a dimensionless, b in
        um^2, c in um^4.
    alpha0 : float
        Absorption coefficient of the Urbach tail at the gap, per metre.
    eu : float
        Urbach energy, eV.
    lambda_g : float
        Gap wavelength, nm. Longer wavelengths get k = lambda alpha0 exp((E - Eg)/eu) / (4 pi),
        with lambda in m, E = hc/lambda and Eg = hc/lambda_g in eV; lambda <= lambda_g gets k = 0.

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik at each wavelength, a new array.

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    """

def sellmeier_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], b1: float, c1: float, b2: float, c2: float, b3: float, c3: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Up-to-three-term Sellmeier n (B3 = 0 drops the third term), k = 0.

    Parameters
    ----------
    wavelength_nm : numpy.ndarray of float64, shape (N,)
        Wavelengths in nm.
    b1, c1, b2, c2, b3, c3 : float
        The terms of n^2 = 1 + sum(B lambda^2 / (lambda^2 - C)) with lambda in um: B dimensionless,
        C in um^2 (a resonance at 1000 sqrt(C) nm). b3 = 0 drops the third term and c3 with it.

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik at each wavelength, a new array.

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    ValueError
        n is not finite at some wavelength (on a pole, or on the short side of a resonance where
        n^2 < 0); the message names the wavelength and the poles.
    """

def sellmeier_urbach_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], b1: float, c1: float, b2: float, c2: float, b3: float, c3: float, alpha0: float, eu: float, lambda_g: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Sellmeier n plus Urbach absorption tail k.

    Parameters
    ----------
    wavelength_nm : numpy.ndarray of float64, shape (N,)
        Wavelengths in nm.
    b1, c1, b2, c2, b3, c3 : float
        The terms of n^2 = 1 + sum(B lambda^2 / (lambda^2 - C)) with lambda in um: B dimensionless,
        C in um^2 (a resonance at 1000 sqrt(C) nm). b3 = 0 drops the third term and c3 with it.
    alpha0 : float
        Absorption coefficient of the Urbach tail at the gap, per metre.
    eu : float
        Urbach energy, eV.
    lambda_g : float
        Gap wavelength, nm. Longer wavelengths get k = lambda alpha0 exp((E - Eg)/eu) / (4 pi),
        with lambda in m, E = hc/lambda and Eg = hc/lambda_g in eV; lambda <= lambda_g gets k = 0.

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik at each wavelength, a new array.

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    ValueError
        n is not finite at some wavelength (on a pole, or on the short side of a resonance where
        n^2 < 0); the message names the wavelength and the poles.
    """

def lorentz_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], osc: numpy.typing.NDArray[numpy.float64], eps_inf: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Lorentz oscillators: osc rows are (E0, Gamma, f) in eV; returns sqrt(eps).

    Parameters
    ----------
    wavelength_nm : numpy.ndarray of float64, shape (N,)
        Wavelengths in nm.
    osc : numpy.ndarray of float64, shape (M, 3)
        One oscillator per row (E0, Gamma, f): resonance energy E0 and broadening Gamma in eV,
        strength f dimensionless; each adds f E0^2 / (E0^2 - E^2 - i Gamma E) to eps, with
        E = 1239.8419843320028 / lambda_nm in eV. Further columns are ignored; no rows, no term.
    eps_inf : float
        High-frequency permittivity, the constant term of eps.

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik at each wavelength, a new array.

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    orvenna._orvenna.InternalError
        A table with rows but fewer columns than the model reads.
    """

def drude_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], omega_p: float, gamma: float, eps_inf: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Drude free-carrier model (omega_p, gamma, eps_inf).

    Parameters
    ----------
    wavelength_nm : numpy.ndarray of float64, shape (N,)
        Wavelengths in nm.
    omega_p : float
        Plasma energy, eV.
    gamma : float
        Damping energy, eV. eps = eps_inf - omega_p^2 / (E^2 + i gamma E) with the photon energy
        E = 1239.8419843320028 / lambda_nm + 1e-12 in eV; n + ik = sqrt(eps).
    eps_inf : float
        High-frequency permittivity.

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik at each wavelength, a new array.

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    """

def drude_lorentz_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], omega_p: float, gamma_d: float, eps_inf: float, osc: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Combined Drude term plus Lorentz oscillators.

    Parameters
    ----------
    wavelength_nm : numpy.ndarray of float64, shape (N,)
        Wavelengths in nm.
    omega_p : float
        Plasma energy of the Drude term, eV.
    gamma_d : float
        Damping energy of the Drude term, eV. The term adds -omega_p^2 / (E^2 + i gamma_d E) to eps,
        with the photon energy E = 1239.8419843320028 / lambda_nm + 1e-12 in eV: the 1e-12 eV offset
        keeps the term finite at infinite wavelength.
    eps_inf : float
        High-frequency permittivity, the constant term of eps.
    osc : numpy.ndarray of float64, shape (M, 3)
        One oscillator per row (E0, Gamma, f): resonance energy E0 and broadening Gamma in eV,
        strength f dimensionless; each adds f E0^2 / (E0^2 - E^2 - i Gamma E) to eps, with
        the Drude term's E = 1239.8419843320028 / lambda_nm + 1e-12 in eV, offset included;
        n + ik = sqrt(eps). Further columns are ignored; no rows, no term.

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik at each wavelength, a new array.

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    orvenna._orvenna.InternalError
        A table with rows but fewer columns than the model reads.
    """

def cody_lorentz_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], eg: float, et: float, eu: float, osc: numpy.typing.NDArray[numpy.float64], eps_inf: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Cody-Lorentz model with FFT Kramers-Kronig eps1 (may raise on bad params).

    eps2 has a closed form; eps1 follows from it by a Kramers-Kronig transform (FFT) on a grid
    of photon energies from 0.01 to 80 eV, so a wavelength must lie between 15.5 nm and
    123,984 nm (124 um): hc/80 eV and hc/0.01 eV.

    Parameters
    ----------
    wavelength_nm : numpy.ndarray of float64, shape (N,)
        Wavelengths in nm.
    eg : float
        Band gap, eV.
    et : float
        Transition energy between the Urbach tail (below) and the band edge (above), eV.
    eu : float
        Urbach energy of the tail, eV.
    osc : numpy.ndarray of float64, shape (M, 4)
        One oscillator per row (E0, A, Gamma, Ep): E0, Gamma and Ep in eV, A the amplitude.
    eps_inf : float
        Constant added to eps1.

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik at each wavelength, a new array.

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    ValueError
        A wavelength whose photon energy lies outside the transform grid ("target energies [...] eV
        exceed KK grid [0.0100, 80.0000] eV").
    orvenna._orvenna.InternalError
        A table with rows but fewer columns than the model reads.
    """

def fb_interband_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], n_inf: float, ib: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Forouhi-Bloomer interband terms over n_inf.

    Parameters
    ----------
    wavelength_nm : numpy.ndarray of float64, shape (N,)
        Wavelengths in nm.
    n_inf : float
        Refractive index at infinite photon energy.
    ib : numpy.ndarray of float64, shape (M, 4)
        One interband term per row (Eg, A, B, C): Eg and B in eV, C in eV^2, A dimensionless;
        k is nonzero above Eg only. n and k are summed directly (no square root).

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik at each wavelength, a new array.

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    orvenna._orvenna.InternalError
        A table with rows but fewer columns than the model reads.
    """

def fb_metal_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], n_inf: float, fe: numpy.typing.NDArray[numpy.float64], ib: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Forouhi-Bloomer metal: free-electron term plus interband terms.

    Parameters
    ----------
    wavelength_nm : numpy.ndarray of float64, shape (N,)
        Wavelengths in nm.
    n_inf : float
        Refractive index at infinite photon energy.
    fe : numpy.ndarray of float64, shape (3,)
        The free-electron term (A_fe, B_fe, C_fe), a Forouhi-Bloomer term with Eg = 0 (B_fe
        in eV, C_fe in eV^2), added only when A_fe > 0. Further values are ignored.
    ib : numpy.ndarray of float64, shape (M, 4)
        Interband terms, rows (Eg, A, B, C) as in fb_interband_nk.

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik at each wavelength, a new array.

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    orvenna._orvenna.InternalError
        `fe` with fewer than 3 values, or `ib` with rows but fewer than 4 columns.
    """

def ema_lichtenecker(n_i: numpy.typing.NDArray[numpy.complex128], n_h: numpy.typing.NDArray[numpy.complex128], f: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Lichtenecker logarithmic mixing: eps = exp(f ln eps_i + (1 - f) ln eps_h).

    Parameters
    ----------
    n_i : numpy.ndarray of complex128, shape (N,)
        Refractive index n + ik of the inclusion material at each wavelength.
    n_h : numpy.ndarray of complex128, shape (N,)
        Refractive index n + ik of the host material at the same wavelengths.
    f : float
        Volume fraction of the inclusion, from 0 to 1 (not range-checked): 0 gives the host's
        permittivity and 1 the inclusion's, exactly.

    Returns
    -------
    numpy.ndarray of complex128
        The effective permittivity at each point (not n + ik: eps_to_nk converts it), a new
        array of the shorter length of n_i and n_h (values beyond it are ignored).

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    """

def ema_looyenga(n_i: numpy.typing.NDArray[numpy.complex128], n_h: numpy.typing.NDArray[numpy.complex128], f: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Looyenga mixing: eps = (f eps_i^(1/3) + (1 - f) eps_h^(1/3))^3.

    Parameters
    ----------
    n_i : numpy.ndarray of complex128, shape (N,)
        Refractive index n + ik of the inclusion material at each wavelength.
    n_h : numpy.ndarray of complex128, shape (N,)
        Refractive index n + ik of the host material at the same wavelengths.
    f : float
        Volume fraction of the inclusion, from 0 to 1 (not range-checked): 0 gives the host's
        permittivity and 1 the inclusion's, exactly.

    Returns
    -------
    numpy.ndarray of complex128
        The effective permittivity at each point (not n + ik: eps_to_nk converts it), a new
        array of the shorter length of n_i and n_h (values beyond it are ignored).

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    """

def ema_maxwell_garnett(n_i: numpy.typing.NDArray[numpy.complex128], n_h: numpy.typing.NDArray[numpy.complex128], f: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Maxwell Garnett mixing of spherical inclusions in a host.

    Parameters
    ----------
    n_i : numpy.ndarray of complex128, shape (N,)
        Refractive index n + ik of the inclusion material at each wavelength.
    n_h : numpy.ndarray of complex128, shape (N,)
        Refractive index n + ik of the host material at the same wavelengths.
    f : float
        Volume fraction of the inclusion, from 0 to 1 (not range-checked): 0 gives the host's
        permittivity and 1 the inclusion's, exactly.

    Returns
    -------
    numpy.ndarray of complex128
        The effective permittivity at each point (not n + ik: eps_to_nk converts it), a new
        array of the shorter length of n_i and n_h (values beyond it are ignored).

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    """

def ema_bruggeman(n_i: numpy.typing.NDArray[numpy.complex128], n_h: numpy.typing.NDArray[numpy.complex128], f: float, max_iter: int = 100, tol: float = 1e-9) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Bruggeman symmetric-medium permittivity (Newton-Raphson per point).

    Parameters
    ----------
    n_i : numpy.ndarray of complex128, shape (N,)
        Refractive index n + ik of the inclusion material at each wavelength.
    n_h : numpy.ndarray of complex128, shape (N,)
        Refractive index n + ik of the host material at the same wavelengths.
    f : float
        Volume fraction of the inclusion, from 0 to 1 (not range-checked): 0 gives the host's
        permittivity and 1 the inclusion's, exactly.
    max_iter : int
        Most Newton steps per point (default 100); a point that has not converged keeps its last
        iterate, without a report. 0 returns the start value (eps_i + eps_h) / 2.
    tol : float
        Stop when the modulus of the Newton step falls below tol (default 1e-9); >= 0, and 0
        runs all max_iter steps.

    Returns
    -------
    numpy.ndarray of complex128
        The effective permittivity at each point (not n + ik: eps_to_nk converts it), a new
        array of the length of n_i (of n_h when f == 0 exactly).

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    OverflowError
        `max_iter` negative or beyond 64 bits.
    ValueError
        `tol` negative or NaN.
    orvenna._orvenna.InternalError
        `n_h` shorter than `n_i` while f is neither 0 nor 1.
    """

def ema_mori_tanaka(n_i: numpy.typing.NDArray[numpy.complex128], n_h: numpy.typing.NDArray[numpy.complex128], f: float, l: float = 0.3333333333333333) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Mori-Tanaka permittivity for ellipsoidal inclusions (depolarisation l).

    Parameters
    ----------
    n_i : numpy.ndarray of complex128, shape (N,)
        Refractive index n + ik of the inclusion material at each wavelength.
    n_h : numpy.ndarray of complex128, shape (N,)
        Refractive index n + ik of the host material at the same wavelengths.
    f : float
        Volume fraction of the inclusion, from 0 to 1 (not range-checked): 0 gives the host's
        permittivity and 1 the inclusion's, exactly.
    l : float
        Depolarisation factor of the inclusions (default 1/3, spheres, where the rule equals
        Maxwell Garnett up to rounding).

    Returns
    -------
    numpy.ndarray of complex128
        The effective permittivity at each point (not n + ik: eps_to_nk converts it), a new
        array of the shorter length of n_i and n_h (values beyond it are ignored).

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    """

def ema_power_law(n_i: numpy.typing.NDArray[numpy.complex128], n_h: numpy.typing.NDArray[numpy.complex128], f: float, alpha: float = 0.5) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Birchak general power-law permittivity with exponent alpha.

    Parameters
    ----------
    n_i : numpy.ndarray of complex128, shape (N,)
        Refractive index n + ik of the inclusion material at each wavelength.
    n_h : numpy.ndarray of complex128, shape (N,)
        Refractive index n + ik of the host material at the same wavelengths.
    f : float
        Volume fraction of the inclusion, from 0 to 1 (not range-checked): 0 gives the host's
        permittivity and 1 the inclusion's, exactly.
    alpha : float
        Exponent of eps = (f eps_i^alpha + (1 - f) eps_h^alpha)^(1/alpha) (default 0.5); for
        |alpha| < 1e-6 the rule is ema_lichtenecker.

    Returns
    -------
    numpy.ndarray of complex128
        The effective permittivity at each point (not n + ik: eps_to_nk converts it), a new
        array of the shorter length of n_i and n_h (values beyond it are ignored).

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    """

def ema_roughness(n_bottom: numpy.typing.NDArray[numpy.complex128], n_top: numpy.typing.NDArray[numpy.complex128]) -> numpy.typing.NDArray[numpy.complex128]:
    """
    50:50 roughness interface (Looyenga at f = 0.5).

    Parameters
    ----------
    n_bottom : numpy.ndarray of complex128, shape (N,)
        Refractive index n + ik of the material below the interface.
    n_top : numpy.ndarray of complex128, shape (N,)
        Refractive index n + ik of the material above, at the same wavelengths.

    Returns
    -------
    numpy.ndarray of complex128
        The permittivity of the interface layer, ema_looyenga(n_bottom, n_top, 0.5), a new array of
        the shorter length of the two.

    Raises
    ------
    TypeError
        An argument that is not a 1-D complex128 NumPy array, or a non-empty one that is not
        contiguous or not aligned ("array must be contiguous").
    """

def eps_to_nk(eps: numpy.typing.NDArray[numpy.complex128]) -> numpy.typing.NDArray[numpy.complex128]:
    """
    √ε for an array of permittivities (the EMA composition's final step).

    Parameters
    ----------
    eps : numpy.ndarray of complex128, shape (N,)
        Permittivities, for instance the result of a mixing rule.

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik, the principal square root (n >= 0), a new array.

    Raises
    ------
    TypeError
        `eps` is not a 1-D complex128 NumPy array, or is non-empty and not contiguous or not
        aligned ("array must be contiguous").
    """

def ubf_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], osc: numpy.typing.NDArray[numpy.float64], eps_inf: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    UBF monolog-Lorentz model with FFT-KK eps1 (may raise on bad params).

    eps2 has a closed form; eps1 follows from it by a Kramers-Kronig transform (FFT) on a grid
    of photon energies from 0.01 to 80 eV, so a wavelength must lie between 15.5 nm and
    123,984 nm (124 um): hc/80 eV and hc/0.01 eV.

    Parameters
    ----------
    wavelength_nm : numpy.ndarray of float64, shape (N,)
        Wavelengths in nm.
    osc : numpy.ndarray of float64, shape (M, 6)
        One oscillator per row (Eg, Ec, s, A, Gamma, gamma): band edge Eg, centre Ec and width
        Gamma in eV, edge steepness s = 1/Eu in 1/eV (the UBF material model takes the Urbach
        width Eu itself), amplitude A, and the exponent gamma of the softplus edge. Further
        columns are ignored.
    eps_inf : float
        Constant added to eps1.

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik at each wavelength, a new array.

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    ValueError
        A wavelength whose photon energy lies outside the transform grid ("target energies [...] eV
        exceed KK grid [0.0100, 80.0000] eV").
    orvenna._orvenna.InternalError
        A table with rows but fewer columns than the model reads.
    """

def tauc_lorentz_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], eg: float, osc: numpy.typing.NDArray[numpy.float64], eps_inf: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Tauc-Lorentz model with FFT-KK eps1 (may raise on bad params).

    eps2 has a closed form; eps1 follows from it by a Kramers-Kronig transform (FFT) on a grid
    of photon energies from 0.01 to 80 eV, so a wavelength must lie between 15.5 nm and
    123,984 nm (124 um): hc/80 eV and hc/0.01 eV.

    Parameters
    ----------
    wavelength_nm : numpy.ndarray of float64, shape (N,)
        Wavelengths in nm.
    eg : float
        Band gap, eV; eps2 = 0 at and below it.
    osc : numpy.ndarray of float64, shape (M, 3)
        One oscillator per row (A, E0, C), all in eV. Further columns are ignored.
    eps_inf : float
        Constant added to eps1.

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik at each wavelength, a new array.

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    ValueError
        A wavelength whose photon energy lies outside the transform grid ("target energies [...] eV
        exceed KK grid [0.0100, 80.0000] eV").
    orvenna._orvenna.InternalError
        A table with rows but fewer columns than the model reads.
    """

def konstant_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], n: float, k: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Wavelength-independent n + ik.

    Parameters
    ----------
    wavelength_nm : numpy.ndarray of float64, shape (N,)
        Wavelengths in nm.
    n, k : float
        The refractive index and extinction coefficient at every wavelength (the wavelength
        values themselves are not read).

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik at each wavelength, a new array.

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    """

def table_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], grid_wl: numpy.typing.NDArray[numpy.float64], n_vals: numpy.typing.NDArray[numpy.float64], k_vals: numpy.typing.NDArray[numpy.float64] | None = None, n_factor: float = 1.0, k_factor: float = 1.0) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Linear table lookup of (n, k) over a wavelength grid, clamped ends, optional scale factors.

    Parameters
    ----------
    wavelength_nm : numpy.ndarray of float64, shape (N,)
        Wavelengths in nm.
    grid_wl : numpy.ndarray of float64, shape (M,)
        The table's wavelengths in nm, strictly increasing, at least 2. Wavelengths outside the
        grid take the end values (no extrapolation).
    n_vals : numpy.ndarray of float64, shape (M,)
        n at each grid wavelength.
    k_vals : numpy.ndarray of float64, shape (M,), or None
        k at each grid wavelength; None (the default) gives k = 0 exactly.
    n_factor, k_factor : float
        Factors applied to the looked-up n and k (default 1.0; k_factor unused without k_vals).

    Returns
    -------
    numpy.ndarray of complex128, shape (N,)
        n + ik at each wavelength, a new array.

    Raises
    ------
    TypeError
        An array that is not a NumPy array of the stated dtype and number of dimensions (a list is
        not converted), a number that float() does not accept, or a non-empty array that is not
        contiguous (C or Fortran order) or not aligned ("array must be contiguous").
    orvenna._orvenna.InternalError
        A grid of fewer than 2 points, or `n_vals` or `k_vals` of another length than the grid.
    ValueError
        A grid that is not strictly increasing (descending, a repeated wavelength, or unordered
        or NaN), with the order found and the first pair out of order.
    """
