// Program encoding: sender message, receive control and delay emission, and the incremental checkpointed schedule encoder (words, cycles).
#pragma once

#include "vexil_exchange/error.hpp"

namespace vexil_exchange {}  // namespace vexil_exchange
