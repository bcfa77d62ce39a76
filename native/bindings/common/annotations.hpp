// Python type names spliced into the typed signatures (nb::sig) of the
// bindings, so every stub spells an array or a dictionary the same way.
#pragma once

#define ORVENNA_F64 "numpy.typing.NDArray[numpy.float64]"
#define ORVENNA_C128 "numpy.typing.NDArray[numpy.complex128]"
#define ORVENNA_I32 "numpy.typing.NDArray[numpy.int32]"
#define ORVENNA_BOOL "numpy.typing.NDArray[numpy.bool_]"
// A JSON-shaped dictionary (saved states, configuration records, reports).
#define ORVENNA_ANY_DICT "dict[str, typing.Any]"
// The solver result dictionary holds float64 observables and complex128
// amplitudes (the docstrings say which key holds which); typed by key, a union
// would make every caller narrow an observable before using it as float64.
#define ORVENNA_SOLUTION "dict[str, numpy.typing.NDArray[typing.Any]]"
