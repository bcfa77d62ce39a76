// The engine reaching the structure model through the parent directories: a
// path the include directories do not stop. The source scan must refuse it.
#include "../../structure/enums.hpp"
