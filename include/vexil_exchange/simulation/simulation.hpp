// Phase simulation: runs finished tile programs on a cycle clock against sparse tile memories and
// checks what landed where (cycles from the phase start, byte addresses, logical tiles).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexil_exchange/error.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

// One tile's data memory: 32-bit words keyed by byte address (a multiple of
// 4). A word never written reads as 0.
struct TileMemory {
  std::unordered_map<std::uint32_t, std::uint32_t> words;

  void write(std::uint32_t byte_address, std::uint32_t value) { words[byte_address] = value; }
  [[nodiscard]] std::uint32_t read(std::uint32_t byte_address) const {
    const auto found = words.find(byte_address);
    return found == words.end() ? 0 : found->second;
  }

  friend bool operator==(const TileMemory&, const TileMemory&) = default;
};

// Memories indexed by logical tile; a tile past the end holds nothing.
using PhaseMemory = std::vector<TileMemory>;

// The registers m0 to m15 of one tile as the phase starts: what its outgoing
// base writes read.
inline constexpr std::size_t kBaseRegisterCount = 16;
using BaseRegisters = std::array<std::uint32_t, kBaseRegisterCount>;
// Registers indexed by logical tile; a tile past the end, or absent, has
// none given.
using TileRegisters = std::vector<std::optional<BaseRegisters>>;

// Tile programs indexed by logical tile, as PhasePrograms::programs holds
// them; an absent program runs nothing.
using TilePrograms = std::vector<std::optional<std::vector<std::uint32_t>>>;

// One store into a tile's memory: the word, the cycle it was written and the
// logical tile whose send carried it.
struct WrittenWord {
  std::uint32_t address = 0;
  std::uint32_t value = 0;
  std::uint32_t cycle = 0;
  std::uint16_t source = 0;

  friend bool operator==(const WrittenWord&, const WrittenWord&) = default;
};

// What the simulation saw go wrong while running the programs.
enum class SimulationFaultKind : std::uint8_t {
  // The program does not decode (a control pair cut off at its end).
  UndecodableProgram = 0,
  // A word the decoder does not know; it is stepped over without effect.
  UnknownInstruction = 1,
  // A continuation send (offset form or single-control form) with no earlier
  // send on the tile to continue from; it sends nothing.
  UnanchoredSend = 2,
  // A sent item that no tile's multiplexer selected when it arrived.
  UnheardSend = 3,
  // A heard item reached the store stage of a tile with no incoming pointer set.
  UnaddressedArrival = 4,
  // A 64-bit item heard by a paired selection while neither tile of the pair
  // had its paired format on.
  UnformattedArrival = 5,
  // A 32-bit word heard by a paired selection, or a 64-bit item heard by an
  // ordinary one; it is not stored.
  WidthMismatch = 6,
  // Two items reached one tile's store stage on the same cycle; the later
  // one in the listing is dropped.
  StoreCollision = 7,
  // A store to an address that an earlier store of this phase already wrote
  // on the same tile: the earlier word is lost.
  Overwrite = 8,
  // A send read a word that a store of this phase had already replaced on the
  // sending tile; the simulation sends the memory as the caller gave it.
  StaleSend = 9,
  // A store whose incoming pointer has run past the end of tile memory
  // (kTileMemoryEnd); nothing is stored.
  PastMemoryEnd = 10,
};

// One fault. `tile` is where it happened (the sender for UnheardSend,
// UnanchoredSend and StaleSend), `cycle` when, `address` the byte address
// involved (or the word offset in the program for the first three kinds),
// `value` the word involved and `source` the tile whose data it was.
struct SimulationFault {
  SimulationFaultKind kind = SimulationFaultKind::UnknownInstruction;
  std::uint16_t tile = 0;
  std::uint32_t cycle = 0;
  std::uint32_t address = 0;
  std::uint32_t value = 0;
  std::uint16_t source = 0;

  friend bool operator==(const SimulationFault&, const SimulationFault&) = default;
};

// What one tile did: its stores in cycle order, the cycle at which its
// program returned, and its last active cycle: the later of that return and
// one past its last store.
struct TileSimulation {
  std::vector<WrittenWord> writes;
  std::uint32_t program_cycles = 0;
  std::uint32_t last_active_cycle = 0;

  friend bool operator==(const TileSimulation&, const TileSimulation&) = default;
};

// The whole phase: one entry per logical tile of the topology, the faults
// sorted by cycle, then tile, and the last active cycle of any tile.
// `outgoing_base_writes` counts the writes of an outgoing base whose
// register the caller did not give: their effect is not modelled (the base
// is taken as 0), so sends after them are taken to read the addresses their
// words carry.
struct PhaseSimulation {
  std::vector<TileSimulation> tiles;
  std::vector<SimulationFault> faults;
  std::uint32_t last_active_cycle = 0;
  std::size_t outgoing_base_writes = 0;

  friend bool operator==(const PhaseSimulation&, const PhaseSimulation&) = default;
};

// Runs every tile's program from cycle 0, word by word through the
// instruction decoder, and follows every sent item over the exchange to the
// multiplexers that select it and into the memories they store to. It reads
// only the programs, the topology's tile map and its route timing; the model
// and its assumptions are written down in docs/simulation.md. A tile's
// outgoing base starts at 0 and is added to the byte address every send
// carries; an outgoing base write sets it, 13 cycles after it issues, to
// the value `registers` gives the register it names.
// Errors: Tile(count) when there are more programs than tiles (count being
// the number of programs), Schedule("simulation cycle overflow") for a
// program whose timeline passes 32 bits.
[[nodiscard]] Result<PhaseSimulation> simulate_phase(const Topology& topology, const TilePrograms& programs,
                                                     const PhaseMemory& memory,
                                                     const TileRegisters& registers = {});

// Text forms: the kind names as written above, and
// `SimulationFault { kind: Overwrite, tile: 3, cycle: 80, address: 393216, value: 7, source: 0 }`.
[[nodiscard]] std::string_view to_string(SimulationFaultKind kind) noexcept;
std::ostream& operator<<(std::ostream& out, SimulationFaultKind kind);
std::ostream& operator<<(std::ostream& out, const SimulationFault& fault);
std::ostream& operator<<(std::ostream& out, const WrittenWord& word);

}  // namespace vexil_exchange
