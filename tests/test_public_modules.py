"""The public modules `orvenna.structure` and `orvenna.spectralweave` bind each
name of their native submodule explicitly (so a type checker sees it); these
tests catch a name the extension gained and the module forgot, a stale name,
and a binding to something other than the extension's own object.
"""

import importlib

import pytest

from orvenna import _orvenna

PUBLIC = [("orvenna.structure", "_structure"), ("orvenna.spectralweave", "_spectralweave")]
IDS = [public for public, _ in PUBLIC]


@pytest.mark.parametrize(("public", "native"), PUBLIC, ids=IDS)
def test_all_lists_exactly_the_extension_names_in_order(public, native):
    assert importlib.import_module(public).__all__ == list(getattr(_orvenna, native).__all__)


@pytest.mark.parametrize(("public", "native"), PUBLIC, ids=IDS)
def test_every_name_is_the_extension_object(public, native):
    module, ext = importlib.import_module(public), getattr(_orvenna, native)
    foreign = [name for name in ext.__all__ if getattr(module, name, None) is not getattr(ext, name)]
    assert not foreign


@pytest.mark.parametrize(("public", "native"), PUBLIC, ids=IDS)
def test_star_import_gives_the_extension_names(public, native):
    namespace: dict[str, object] = {}
    exec(f"from {public} import *", namespace)
    namespace.pop("__builtins__")
    assert namespace == {name: getattr(getattr(_orvenna, native), name) for name in getattr(_orvenna, native).__all__}
