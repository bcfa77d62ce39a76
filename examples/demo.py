"""A quarter-wave antireflection coating on glass, built as an orvenna Solver."""

import numpy as np

import orvenna

wavelengths = np.linspace(400.0, 800.0, 9)  # nm
angles = np.array([0.0, 45.0])  # degrees
design = 550.0  # nm, where the MgF2 film is a quarter wave thick
indices = np.array([1.0, 1.38, 1.52], dtype=complex)  # air | MgF2 | glass
thicknesses = np.array([0.0, design / 4 / 1.38, 0.0])

stack = orvenna.Solver(wavelengths, angles, indices, 3, thicknesses=thicknesses)
print(f"orvenna {orvenna.__version__} ({orvenna.build_profile()} build)")
print(f"stack: air | MgF2 {thicknesses[1]:.2f} nm | glass")
print(f"grid: {stack.n_wavs} wavelengths x {stack.n_angles} angles")
