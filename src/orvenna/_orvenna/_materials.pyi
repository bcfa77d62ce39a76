"""
Register the dispersion-models submodule (`orvenna._orvenna._materials`).
"""

__all__: list = ['cauchy_nk', 'cauchy_urbach_nk', 'sellmeier_nk', 'sellmeier_urbach_nk', 'lorentz_nk', 'drude_nk', 'drude_lorentz_nk', 'cody_lorentz_nk', 'fb_interband_nk', 'fb_metal_nk', 'ema_lichtenecker', 'ema_looyenga', 'ema_maxwell_garnett', 'ema_bruggeman', 'ema_mori_tanaka', 'ema_power_law', 'ema_roughness', 'eps_to_nk', 'ubf_nk', 'tauc_lorentz_nk', 'konstant_nk', 'table_nk']

def cauchy_nk(wavelength_nm, a, b, c):
    """Cauchy n(lam) = A + B/lam_um^2 + C/lam_um^4, k = 0."""

def cauchy_urbach_nk(wavelength_nm, a, b, c, alpha0, eu, lambda_g):
    """Cauchy n plus Urbach absorption tail k (alpha0, Eu, lambda_g)."""

def sellmeier_nk(wavelength_nm, b1, c1, b2, c2, b3, c3):
    """Up-to-three-term Sellmeier n (B3 = 0 drops the third term), k = 0."""

def sellmeier_urbach_nk(wavelength_nm, b1, c1, b2, c2, b3, c3, alpha0, eu, lambda_g):
    """Sellmeier n plus Urbach absorption tail k."""

def lorentz_nk(wavelength_nm, osc, eps_inf):
    """
    Lorentz oscillators: osc rows are (E0, Gamma, f) in eV; returns sqrt(eps).
    """

def drude_nk(wavelength_nm, omega_p, gamma, eps_inf):
    """Drude free-carrier model (omega_p, gamma, eps_inf)."""

def drude_lorentz_nk(wavelength_nm, omega_p, gamma_d, eps_inf, osc):
    """Combined Drude term plus Lorentz oscillators."""

def cody_lorentz_nk(wavelength_nm, eg, et, eu, osc, eps_inf):
    """
    Cody-Lorentz model with FFT Kramers-Kronig eps1 (may raise on bad params).
    """

def fb_interband_nk(wavelength_nm, n_inf, ib):
    """Forouhi-Bloomer interband terms over n_inf."""

def fb_metal_nk(wavelength_nm, n_inf, fe, ib):
    """Forouhi-Bloomer metal: free-electron term plus interband terms."""

def ema_lichtenecker(n_i, n_h, f): ...

def ema_looyenga(n_i, n_h, f): ...

def ema_maxwell_garnett(n_i, n_h, f): ...

def ema_bruggeman(n_i, n_h, f, max_iter=100, tol=1e-9):
    """Bruggeman symmetric-medium permittivity (Newton-Raphson per point)."""

def ema_mori_tanaka(n_i, n_h, f, l=0.3333333333333333):
    """
    Mori-Tanaka permittivity for ellipsoidal inclusions (depolarisation l).
    """

def ema_power_law(n_i, n_h, f, alpha=0.5):
    """Birchak general power-law permittivity with exponent alpha."""

def ema_roughness(n_bottom, n_top):
    """50:50 roughness interface (Looyenga at f = 0.5)."""

def eps_to_nk(eps):
    """√ε for an array of permittivities (the EMA composition's final step)."""

def ubf_nk(wavelength_nm, osc, eps_inf):
    """UBF monolog-Lorentz model with FFT-KK eps1 (may raise on bad params)."""

def tauc_lorentz_nk(wavelength_nm, eg, osc, eps_inf):
    """Tauc-Lorentz model with FFT-KK eps1 (may raise on bad params)."""

def konstant_nk(wavelength_nm, n, k):
    """Wavelength-independent n + ik."""

def table_nk(wavelength_nm, grid_wl, n_vals, k_vals=None, n_factor=1.0, k_factor=1.0):
    """
    Linear table lookup of (n, k) over a wavelength grid, clamped ends, optional scale factors.
    """
