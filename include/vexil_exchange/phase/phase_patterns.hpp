// Generated phases for standard exchange patterns (logical tiles, byte
// addresses), drawn from the seeded generator SplitMix64
// (seeded_generator.hpp, included here) so that one seed always gives the
// same phase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <expected>

#include "vexil_exchange/phase/phase_file.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"

namespace vexil_exchange {

// Why options make no phase: one line naming the option by its field name,
// "tiles: the halo pattern needs 2 to 1472 tiles".
struct PatternError {
  std::string message;
};

template <class T>
using PatternResult = std::expected<T, PatternError>;

// The patterns generate_phase knows, in the order --help lists them.
inline const std::vector<std::string> kGeneratePatterns = {"halo", "broadcast", "random", "paired"};

struct GenerateOptions {
  std::string pattern;
  std::uint64_t seed = 1;
  // halo, random, paired: the tiles used are logical 0 .. tiles - 1.
  std::uint32_t tiles = 1472;
  // halo, broadcast: the words of every transfer; random, paired: the largest.
  std::uint32_t words = 16;
  // random, paired: the number of transfers.
  std::uint32_t transfers = 64;
  // random: the most receivers of one transfer; paired: the most receiver pairs.
  std::uint32_t max_receivers = 4;
  // broadcast: the source, and `groups` transfers of `group_size` receivers each.
  std::uint16_t source = 0;
  std::uint32_t groups = 4;
  std::uint32_t group_size = 8;
  std::optional<std::uint64_t> validation_budget;
};

// Byte addresses of generated transfers: payloads are sent from
// kGeneratedSendAddress and land from kGeneratedReceiveAddress on.
inline constexpr std::uint32_t kGeneratedSendAddress = 0x40000;
inline constexpr std::uint32_t kGeneratedReceiveAddress = 0x60000;

// halo: every tile sends `words` words to its up, down, left and right
// neighbours on the physical grid (those among the tiles used); each
// receiver keeps one slot of `words` words per direction.
// broadcast: `source` sends to `groups` groups of `group_size` distinct
// random receivers.
// random: `transfers` multicasts from random sources to 1 .. max_receivers
// random receivers, 1 .. words words each.
// paired: `transfers` paired transfers from random sources to 1 ..
// max_receivers random pairs that exclude the source's own pair.
// Bad options are errors naming the option.
[[nodiscard]] PatternResult<PhaseFile> generate_phase(const GenerateOptions& options);

}  // namespace vexil_exchange
