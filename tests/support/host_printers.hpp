// Printers for the host transfer records, so that failures show header words
// in hex.
#pragma once

#include <ostream>

#include "support/printers.hpp"
#include "vexil_exchange/host.hpp"

namespace vexil_exchange {

inline void PrintTo(const HostPacketHeader& header, std::ostream* out) {
  *out << "HostPacketHeader { word0: " << testing::Hex{header.word0} << ", word1: " << testing::Hex{header.word1}
       << " }";
}

inline void PrintTo(const HostTransferChunk& chunk, std::ostream* out) {
  *out << "HostTransferChunk { tile_address: " << testing::Hex{chunk.tile_address}
       << ", host_offset: " << testing::Hex{chunk.host_offset} << ", bytes: " << chunk.bytes << ", header: ";
  PrintTo(chunk.header, out);
  *out << " }";
}

}  // namespace vexil_exchange
