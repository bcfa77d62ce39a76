"""
Register the dispersion-models submodule (`orvenna._orvenna._materials`).
"""

import numpy
import numpy.typing

__all__: list = ['cauchy_nk', 'cauchy_urbach_nk', 'sellmeier_nk', 'sellmeier_urbach_nk', 'lorentz_nk', 'drude_nk', 'drude_lorentz_nk', 'cody_lorentz_nk', 'fb_interband_nk', 'fb_metal_nk', 'ema_lichtenecker', 'ema_looyenga', 'ema_maxwell_garnett', 'ema_bruggeman', 'ema_mori_tanaka', 'ema_power_law', 'ema_roughness', 'eps_to_nk', 'ubf_nk', 'tauc_lorentz_nk', 'konstant_nk', 'table_nk']

def cauchy_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], a: float, b: float, c: float) -> numpy.typing.NDArray[numpy.complex128]:
    """Cauchy n(lam) = A + B/lam_um^2 + C/lam_um^4, k = 0."""

def cauchy_urbach_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], a: float, b: float, c: float, alpha0: float, eu: float, lambda_g: float) -> numpy.typing.NDArray[numpy.complex128]:
    """Cauchy n plus Urbach absorption tail k (alpha0, Eu, lambda_g)."""

def sellmeier_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], b1: float, c1: float, b2: float, c2: float, b3: float, c3: float) -> numpy.typing.NDArray[numpy.complex128]:
    """Up-to-three-term Sellmeier n (B3 = 0 drops the third term), k = 0."""

def sellmeier_urbach_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], b1: float, c1: float, b2: float, c2: float, b3: float, c3: float, alpha0: float, eu: float, lambda_g: float) -> numpy.typing.NDArray[numpy.complex128]:
    """Sellmeier n plus Urbach absorption tail k."""

def lorentz_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], osc: numpy.typing.NDArray[numpy.float64], eps_inf: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Lorentz oscillators: osc rows are (E0, Gamma, f) in eV; returns sqrt(eps).
    """

def drude_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], omega_p: float, gamma: float, eps_inf: float) -> numpy.typing.NDArray[numpy.complex128]:
    """Drude free-carrier model (omega_p, gamma, eps_inf)."""

def drude_lorentz_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], omega_p: float, gamma_d: float, eps_inf: float, osc: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
    """Combined Drude term plus Lorentz oscillators."""

def cody_lorentz_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], eg: float, et: float, eu: float, osc: numpy.typing.NDArray[numpy.float64], eps_inf: float) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Cody-Lorentz model with FFT Kramers-Kronig eps1 (may raise on bad params).
    """

def fb_interband_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], n_inf: float, ib: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
    """Forouhi-Bloomer interband terms over n_inf."""

def fb_metal_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], n_inf: float, fe: numpy.typing.NDArray[numpy.float64], ib: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
    """Forouhi-Bloomer metal: free-electron term plus interband terms."""

def ema_lichtenecker(n_i: numpy.typing.NDArray[numpy.complex128], n_h: numpy.typing.NDArray[numpy.complex128], f: float) -> numpy.typing.NDArray[numpy.complex128]: ...

def ema_looyenga(n_i: numpy.typing.NDArray[numpy.complex128], n_h: numpy.typing.NDArray[numpy.complex128], f: float) -> numpy.typing.NDArray[numpy.complex128]: ...

def ema_maxwell_garnett(n_i: numpy.typing.NDArray[numpy.complex128], n_h: numpy.typing.NDArray[numpy.complex128], f: float) -> numpy.typing.NDArray[numpy.complex128]: ...

def ema_bruggeman(n_i: numpy.typing.NDArray[numpy.complex128], n_h: numpy.typing.NDArray[numpy.complex128], f: float, max_iter: int = 100, tol: float = 1e-9) -> numpy.typing.NDArray[numpy.complex128]:
    """Bruggeman symmetric-medium permittivity (Newton-Raphson per point)."""

def ema_mori_tanaka(n_i: numpy.typing.NDArray[numpy.complex128], n_h: numpy.typing.NDArray[numpy.complex128], f: float, l: float = 0.3333333333333333) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Mori-Tanaka permittivity for ellipsoidal inclusions (depolarisation l).
    """

def ema_power_law(n_i: numpy.typing.NDArray[numpy.complex128], n_h: numpy.typing.NDArray[numpy.complex128], f: float, alpha: float = 0.5) -> numpy.typing.NDArray[numpy.complex128]:
    """Birchak general power-law permittivity with exponent alpha."""

def ema_roughness(n_bottom: numpy.typing.NDArray[numpy.complex128], n_top: numpy.typing.NDArray[numpy.complex128]) -> numpy.typing.NDArray[numpy.complex128]:
    """50:50 roughness interface (Looyenga at f = 0.5)."""

def eps_to_nk(eps: numpy.typing.NDArray[numpy.complex128]) -> numpy.typing.NDArray[numpy.complex128]:
    """√ε for an array of permittivities (the EMA composition's final step)."""

def ubf_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], osc: numpy.typing.NDArray[numpy.float64], eps_inf: float) -> numpy.typing.NDArray[numpy.complex128]:
    """UBF monolog-Lorentz model with FFT-KK eps1 (may raise on bad params)."""

def tauc_lorentz_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], eg: float, osc: numpy.typing.NDArray[numpy.float64], eps_inf: float) -> numpy.typing.NDArray[numpy.complex128]:
    """Tauc-Lorentz model with FFT-KK eps1 (may raise on bad params)."""

def konstant_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], n: float, k: float) -> numpy.typing.NDArray[numpy.complex128]:
    """Wavelength-independent n + ik."""

def table_nk(wavelength_nm: numpy.typing.NDArray[numpy.float64], grid_wl: numpy.typing.NDArray[numpy.float64], n_vals: numpy.typing.NDArray[numpy.float64], k_vals: numpy.typing.NDArray[numpy.float64] | None = None, n_factor: float = 1.0, k_factor: float = 1.0) -> numpy.typing.NDArray[numpy.complex128]:
    """
    Linear table lookup of (n, k) over a wavelength grid, clamped ends, optional scale factors.
    """
