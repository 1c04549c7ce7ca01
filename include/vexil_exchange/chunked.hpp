// Chunked<T>: a copy-on-write sequence of 128-element chunks behind shared immutable handles.
#pragma once

#include "vexil_exchange/error.hpp"

namespace vexil_exchange {}  // namespace vexil_exchange
