"""
Register the spectral-weaving submodule (`orvenna._orvenna._spectralweave`).
"""
