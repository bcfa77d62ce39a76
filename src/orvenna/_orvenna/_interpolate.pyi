"""
Register the interpolation submodule (`orvenna._orvenna._interpolate`).
"""

__all__: list = ['UniInterpolator']
