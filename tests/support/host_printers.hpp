// Printers for the host transfer records, so that failures show header and
// instruction words in hex.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "support/printers.hpp"
#include "vexil_exchange/host/host.hpp"

namespace vexil_exchange {

// GoogleTest finds these overloads by argument-dependent lookup, so they sit in the library's
// namespace and not in testing. Each writes a one-line, struct-like form to the given stream, and
// Hex restores the stream's flags after every word, so plain numbers that follow keep their base.
inline void PrintTo(const HostPacketHeader& header, std::ostream* out) {
  *out << "HostPacketHeader { word0: " << testing::Hex{header.word0} << ", word1: " << testing::Hex{header.word1}
       << " }";
}

// Brace-initialising Hex rejects a narrowing conversion, so widening one of these fields past 32
// bits stops compilation instead of printing a cut-off value.
inline void PrintTo(const HostTransferChunk& chunk, std::ostream* out) {
  *out << "HostTransferChunk { tile_address: " << testing::Hex{chunk.tile_address}
       << ", host_offset: " << testing::Hex{chunk.host_offset} << ", bytes: " << chunk.bytes << ", header: ";
  PrintTo(chunk.header, out);
  *out << " }";
}

inline void PrintTo(const HostHierarchy& hierarchy, std::ostream* out) {
  *out << "HostHierarchy { xreq_physical_tile: " << hierarchy.xreq_physical_tile
       << ", target_physical_tile: " << hierarchy.target_physical_tile << " }";
}

inline void PrintTo(const TileToHostProgram& program, std::ostream* out) {
  const auto print_words = [out](const std::vector<std::uint32_t>& words) {
    *out << "[";
    // The separator goes before every word but the first: {1, 31} prints as [0x1, 0x1F] and an
    // empty vector as [].
    for (std::size_t i = 0; i < words.size(); ++i) *out << (i == 0 ? "" : ", ") << testing::Hex{words[i]};
    *out << "]";
  };
  *out << "TileToHostProgram { instructions: ";
  print_words(program.instructions);
  *out << ", packet_words: ";
  print_words(program.packet_words);
  *out << " }";
}

}  // namespace vexil_exchange
