// Every message the shared binding layer and the extension's frame produce, in
// one place. "{}" placeholders are filled by core::fmt::format; the one "%"
// format is filled by snprintf, where the heap has just run out.
#pragma once

namespace orvenna::bindings::common::msg {

// Argument conversion: "<function>(): argument '<argument>' must be <what>".
inline constexpr const char* ARGUMENT_MUST_BE = "{}(): argument '{}' must be {}";
// An argument as the place of a refusal.
inline constexpr const char* ARGUMENT_PLACE = "{}(): argument '{}'";
inline constexpr const char* EXPECTED_INT = "an int";
inline constexpr const char* EXPECTED_BOOL = "a bool";
inline constexpr const char* EXPECTED_FLOAT = "a float";
inline constexpr const char* EXPECTED_STR = "a str";
inline constexpr const char* EXPECTED_COMPLEX = "a complex number";
inline constexpr const char* EXPECTED_FLOAT_PAIR = "a tuple of two floats";
inline constexpr const char* EXPECTED_FLOAT_SEQUENCE = "a sequence of floats";
inline constexpr const char* EXPECTED_COMPLEX_SEQUENCE = "a sequence of complex numbers";
inline constexpr const char* C_INT_OVERFLOW = "Python int too large to convert to C int";

// Array arguments: what the array must be, with the dtype names.
inline constexpr const char* EXPECTED_ARRAY = "a numpy.ndarray of dtype {}";
inline constexpr const char* EXPECTED_ARRAY_NDIM = "a {}-D numpy.ndarray of dtype {}";
inline constexpr const char* EXPECTED_C_CONTIGUOUS = "a C-contiguous array";
inline constexpr const char* DTYPE_FLOAT64 = "float64";
inline constexpr const char* DTYPE_COMPLEX128 = "complex128";
inline constexpr const char* DTYPE_INT32 = "int32";
inline constexpr const char* DTYPE_INT64 = "int64";
inline constexpr const char* DTYPE_BOOL = "bool";

// Results handed to Python.
inline constexpr const char* LIST_OUT_OF_MEMORY = "out of memory: a list of %zu %s could not be built";
inline constexpr const char* LIST_OF_FLOATS = "floats";
inline constexpr const char* LIST_OF_COMPLEX = "complex numbers";

// Errors re-raised as the cause of a TypeError.
inline constexpr const char* UNKNOWN_ERROR = "unknown error";

// The internal-error class.
inline constexpr const char* INTERNAL_ERROR_NAME = "orvenna._orvenna.InternalError";
inline constexpr const char* INTERNAL_ERROR_DOC = "A violated internal invariant of the native core; not a user error.";

// Object access and thread binding ("{}" is the class name).
inline constexpr const char* MUTABLY_BORROWED = "Already mutably borrowed";
inline constexpr const char* BORROWED = "Already borrowed";
inline constexpr const char* WRONG_THREAD =
    "{} is bound to the thread that created it and was used from another thread";
inline constexpr const char* FOREIGN_RELEASE =
    "{} was released on a thread other than the one that created it; its native value is kept";

// Python values to JSON.
inline constexpr const char* JSON_RECURSION = " while converting a Python value to JSON";
inline constexpr const char* JSON_KEY_NOT_STR = "dictionary keys must be str to convert to JSON, not {}";
inline constexpr const char* JSON_UNPRINTABLE_KEY = "?";
inline constexpr const char* JSON_DICT_CHANGED = "dictionary changed size during conversion to JSON";
inline constexpr const char* JSON_NOT_CONVERTIBLE = "cannot convert {} to a material param";
inline constexpr const char* JSON_SELF_REFERENCE =
    "self-referencing {}: a value that contains itself cannot be converted to JSON";
inline constexpr const char* JSON_TOO_LARGE =
    "value too large: at least {} nodes, beyond the limit of {} nodes for a value converted to JSON";

// Masked arrays: where one was met ("material 'm', params['osc']"), the count
// of masked entries and the index of the first.
inline constexpr const char* MASKED_ARRAY =
    "masked array with {} masked {} (the first at {}); a masked entry has no value to read: fill it "
    "(numpy.ma.filled) or leave it out";
inline constexpr const char* MASKED_SCALAR =
    "masked value (numpy.ma.masked); it has no value to read: give a number or leave it out";
inline constexpr const char* MASKED_ONE = "entry";
inline constexpr const char* MASKED_MANY = "entries";
inline constexpr const char* MASKED_VALUE = "value";
// A NumPy matrix with rows, where a sequence is read (its place in front):
// its shape.
inline constexpr const char* MATRIX_ROWS =
    "numpy.matrix of shape {} cannot be read as a sequence: each of its rows is a matrix again, without end; "
    "give it as an array (numpy.asarray) or as lists (.tolist())";

// Warnings: "{label}: warning: {text}".
inline constexpr const char* LABELLED_WARNING = "{}: warning: {}";

// The extension's frame.
inline constexpr const char* SECOND_INTERPRETER =
    "orvenna._orvenna cannot be imported in more than one interpreter per process";
inline constexpr const char* FOREIGN_ALLOCATION = "out of memory: an allocation outside the core failed";
inline constexpr const char* REGISTRATION_UNKNOWN = "unknown error while registering the module";
inline constexpr const char* SUBMODULE_FAILED = "failed to wrap pymodule";

}  // namespace orvenna::bindings::common::msg
