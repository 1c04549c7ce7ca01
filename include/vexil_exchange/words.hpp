// Instruction words: scalar, control and exchange encoders, word predicates and cycle advances (operands in words, word addresses and cycles).
#pragma once

#include "vexil_exchange/error.hpp"

namespace vexil_exchange {}  // namespace vexil_exchange
