// Python type names spliced into the typed signatures (nb::sig) of the
// bindings, so every stub spells an array or a dictionary the same way.
#pragma once

#define ORVENNA_F64 "numpy.typing.NDArray[numpy.float64]"
#define ORVENNA_C128 "numpy.typing.NDArray[numpy.complex128]"
#define ORVENNA_I32 "numpy.typing.NDArray[numpy.int32]"
#define ORVENNA_BOOL "numpy.typing.NDArray[numpy.bool_]"
// A JSON-shaped dictionary (saved states, configuration records, reports).
#define ORVENNA_ANY_DICT "dict[str, typing.Any]"
// The dictionaries typed key by key in the package's `orvenna.types`: the
// solver result (float64 observables, complex128 amplitudes), the film of a
// design run, the run report and its phase, the refinement report and the
// loaded program.
#define ORVENNA_SOLUTION "orvenna.types.SolveResult"
#define ORVENNA_FILMS "collections.abc.Sequence[orvenna.types.Film]"
#define ORVENNA_DESIGN_FILMS "list[orvenna.types.DesignFilm]"
#define ORVENNA_RUN_REPORT "orvenna.types.RunReport"
#define ORVENNA_CALLBACK "typing.Callable[[int, orvenna.types.Phase], object] | None"
#define ORVENNA_REFINEMENT_REPORT "orvenna.types.RefinementReport"
#define ORVENNA_PROGRAM "orvenna.types.Program"
// What a Structure or an Architect reads its materials from.
#define ORVENNA_PROVIDER "DictProvider | SpecProvider | WeaverProvider | None"
