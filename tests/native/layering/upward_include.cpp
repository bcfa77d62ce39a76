// Compiled against the engine's library alone: the engine sits below the
// structure model, so this include must not be found. The build test that
// compiles this file expects it to fail for want of this header.
#include "structure/layer.hpp"
