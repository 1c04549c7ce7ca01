// Host transfers: packet headers, transfer planning and the tile-side programs that move host data (byte addresses).
#pragma once

#include "vexil_exchange/error.hpp"

namespace vexil_exchange {}  // namespace vexil_exchange
