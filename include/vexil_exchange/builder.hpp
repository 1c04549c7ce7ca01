// Phase program builder: staged trials, offset search, base switches and finished phase programs (cycles).
#pragma once

#include "vexil_exchange/error.hpp"

namespace vexil_exchange {}  // namespace vexil_exchange
