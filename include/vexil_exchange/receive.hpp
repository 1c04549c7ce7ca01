// Receive model: receive events and streams, and receiver row timing at a schedule offset (cycles).
#pragma once

#include "vexil_exchange/error.hpp"

namespace vexil_exchange {}  // namespace vexil_exchange
