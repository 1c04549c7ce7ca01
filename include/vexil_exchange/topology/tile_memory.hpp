// Tile memory: where it ends (byte addresses).
#pragma once

#include <cstdint>

namespace vexil_exchange {

// Tile memory ends here: the receive pointer addresses 2^18 words and wraps
// past them, so no region a phase sends from or receives into may reach
// beyond this byte address, and no store lands past it.
inline constexpr std::uint32_t kTileMemoryEnd = 0x100000;

}  // namespace vexil_exchange
