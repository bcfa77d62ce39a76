"""Register the structure submodule (`orvenna._orvenna._structure`)."""
