// Compares simulated tile memories with the transfers a phase was meant to
// make, and the text forms of the delivery faults.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "detail/delivery.hpp"
#include "vexil_exchange/simulation/delivery.hpp"

namespace vexil_exchange {

namespace {

// Checks the stores a simulation recorded against the words its transfers should have carried. The
// transfers are first expanded into expected words per receiving tile, with values read from the
// source tile's memory, and each tile's stores are reduced to the last one per address. Both lists
// are sorted by address and merged, which yields the missing, wrong and stray words. A second pass
// over the same final words then decides for each transfer whether it arrived whole.
constexpr std::uint32_t kWordBytes = 4;

// The word one transfer expects at one address of one tile.
struct Expectation {
  std::uint32_t address = 0;
  std::uint32_t value = 0;
};

// What a tile holds at the end: the last store to each address.
struct FinalWord {
  std::uint32_t address = 0;
  std::uint32_t value = 0;
  // Used only in fault reports; a store's cycle plays no part in whether its word matches.
  std::uint32_t cycle = 0;
};

// Must pass before any per-tile table is indexed: receivers and addresses are paired by position,
// and tile numbers index vectors of size `tiles`.
[[nodiscard]] Result<void> check_transfer_tiles(const PhaseTransfer& transfer, std::size_t tiles) {
  if (transfer.receivers.size() != transfer.receive_addresses.size()) {
    return std::unexpected(ExchangeError::receiver_set());
  }
  if (transfer.source >= tiles) return std::unexpected(ExchangeError::tile(transfer.source));
  for (const auto r : transfer.receivers) {
    if (r >= tiles) return std::unexpected(ExchangeError::tile(r));
  }
  return {};
}

// A paired transfer carries two words per counted item, so a count of 3 means 6 words, or 24
// bytes.
std::uint32_t transfer_words(const PhaseTransfer& transfer) { return transfer.words * (transfer.paired ? 2 : 1); }

// A source tile that the memory does not cover reads as 0, so the memory may hold fewer tiles than
// the simulation.
std::uint32_t source_word(const PhaseMemory& memory, const PhaseTransfer& transfer, std::uint32_t i) {
  return transfer.source < memory.size() ? memory[transfer.source].read(transfer.send_address + i * kWordBytes) : 0;
}

// The tile's final words, sorted by address: the writes come in cycle order,
// so the last write to an address is the one kept.
std::vector<FinalWord> final_words_of(const TileSimulation& tile) {
  std::vector<FinalWord> words;
  words.reserve(tile.writes.size());
  for (const auto& w : tile.writes) words.push_back(FinalWord{w.address, w.value, w.cycle});
  // The sort must be stable: stores of 1 and then 2 to address 8 have to stay in that order for
  // the loop below to keep the 2.
  std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  std::vector<FinalWord> last;
  last.reserve(words.size());
  for (const auto& w : words) {
    if (!last.empty() && last.back().address == w.address) {
      last.back() = w;
    } else {
      last.push_back(w);
    }
  }
  return last;
}

// Needs the sorted, duplicate-free list of final_words_of. The pointer refers into `words`, and
// null means the tile never stored to that address.
const FinalWord* find_final(const std::vector<FinalWord>& words, std::uint32_t address) {
  auto found = std::lower_bound(words.begin(), words.end(), address,
                                [](const FinalWord& w, std::uint32_t a) { return w.address < a; });
  return found != words.end() && found->address == address ? &*found : nullptr;
}

// Compares one tile's final words with its expectations (sorted by address,
// list order kept among equal addresses) and appends the faults in address order.
void compare_tile(std::uint16_t tile, const std::vector<Expectation>& expected, const std::vector<FinalWord>& held,
                  std::vector<DeliveryFault>& faults) {
  // Both lists are walked once in step. `word` only moves forward, and everything it passes below
  // the next expected address is a stray store.
  auto word = held.begin();
  auto stray_until = [&](std::uint32_t address) {
    for (; word != held.end() && word->address < address; ++word) {
      faults.push_back(
          DeliveryFault{DeliveryFaultKind::Stray, tile, word->address, std::nullopt, word->value, word->cycle});
    }
  };
  for (std::size_t e = 0; e < expected.size();) {
    const std::uint32_t address = expected[e].address;
    std::size_t end = e;
    bool matched = false;
    stray_until(address);
    const bool present = word != held.end() && word->address == address;
    for (; end < expected.size() && expected[end].address == address; ++end) {
      // When transfers claim the same address, any one of their values is accepted. With 7 and 9
      // expected, a held 7 raises no fault, while a held 5 is a wrong value.
      matched = matched || (present && word->value == expected[end].value);
    }
    // The fault names the last claim in list order, which is 9 in that case, so the caller's sort
    // has to be stable.
    const std::uint32_t want = expected[end - 1].value;
    if (!present) {
      faults.push_back(DeliveryFault{DeliveryFaultKind::Missing, tile, address, want, std::nullopt, std::nullopt});
    } else {
      if (!matched)
        faults.push_back(DeliveryFault{DeliveryFaultKind::WrongValue, tile, address, want, word->value, word->cycle});
      // Consumes the matched or wrong word so that it is not reported again as stray. A missing
      // address leaves `word` in place, since it already points beyond that address.
      ++word;
    }
    e = end;
  }
  // The bound is exclusive, so a store at the highest address remains. Addresses are unique here,
  // so at most one word is left for the check below.
  stray_until(std::numeric_limits<std::uint32_t>::max());
  if (word != held.end()) {
    faults.push_back(
        DeliveryFault{DeliveryFaultKind::Stray, tile, word->address, std::nullopt, word->value, word->cycle});
  }
}

void print_optional(std::ostream& out, const std::optional<std::uint32_t>& value) {
  if (value) {
    out << "Some(" << *value << ")";
  } else {
    out << "None";
  }
}

}  // namespace

namespace detail {

// Faults and delivered flags answer different questions. If two transfers claim one address with
// different values and one of them is held, there is no fault there, yet the other transfer is not
// delivered.
Result<DeliveredPhase> delivered_phase(const PhaseSimulation& simulation, const PhaseMemory& memory,
                                       std::span<const PhaseTransfer> transfers) {
  const std::size_t tiles = simulation.tiles.size();
  // All transfers are checked before any work starts, so a bad one yields an error and no partial
  // result.
  for (const auto& transfer : transfers) {
    if (auto ok = check_transfer_tiles(transfer, tiles); !ok) return std::unexpected(ok.error());
  }
  std::vector<std::vector<Expectation>> expected(tiles);
  std::vector<std::uint32_t> sent;
  for (const auto& transfer : transfers) {
    sent.clear();
    for (std::uint32_t i = 0; i < transfer_words(transfer); ++i) sent.push_back(source_word(memory, transfer, i));
    // Every receiver expects the same words, each from its own start address.
    for (std::size_t r = 0; r < transfer.receivers.size(); ++r) {
      auto& on_tile = expected[transfer.receivers[r]];
      for (std::uint32_t i = 0; i < sent.size(); ++i) {
        on_tile.push_back(Expectation{transfer.receive_addresses[r] + i * kWordBytes, sent[i]});
      }
    }
  }
  DeliveredPhase result;
  DeliveryCheck& check = result.check;
  std::vector<std::vector<FinalWord>> held(tiles);
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    held[tile] = final_words_of(simulation.tiles[tile]);
    auto& on_tile = expected[tile];
    std::stable_sort(on_tile.begin(), on_tile.end(),
                     [](const auto& a, const auto& b) { return a.address < b.address; });
    compare_tile(static_cast<std::uint16_t>(tile), on_tile, held[tile], check.faults);
  }
  // A transfer is delivered when each of its receivers holds each of its
  // words, whether or not another transfer claimed the same address.
  for (const auto& transfer : transfers) {
    // Stays true for a transfer with no receivers or no words, which therefore counts as
    // delivered.
    bool delivered = true;
    for (std::size_t r = 0; r < transfer.receivers.size() && delivered; ++r) {
      const auto& on_tile = held[transfer.receivers[r]];
      for (std::uint32_t i = 0; i < transfer_words(transfer) && delivered; ++i) {
        const auto* got = find_final(on_tile, transfer.receive_addresses[r] + i * kWordBytes);
        delivered = got != nullptr && got->value == source_word(memory, transfer, i);
      }
    }
    if (delivered) ++check.delivered;
    // One flag per transfer, in the order of `transfers`.
    result.delivered.push_back(delivered);
  }
  return result;
}

}  // namespace detail

// Keeps the faults and the delivered count and drops the flags per transfer.
Result<DeliveryCheck> check_delivery(const PhaseSimulation& simulation, const PhaseMemory& memory,
                                     std::span<const PhaseTransfer> transfers) {
  auto delivered = detail::delivered_phase(simulation, memory, transfers);
  if (!delivered) return std::unexpected(delivered.error());
  return std::move(delivered->check);
}

std::string_view to_string(DeliveryFaultKind kind) noexcept {
  switch (kind) {
    case DeliveryFaultKind::Missing:
      return "Missing";
    case DeliveryFaultKind::WrongValue:
      return "WrongValue";
    case DeliveryFaultKind::Stray:
      return "Stray";
  }
  // Reached only by a value that is none of the enumerators, such as one made by a cast.
  return "DeliveryFaultKind(?)";
}

std::ostream& operator<<(std::ostream& out, DeliveryFaultKind kind) { return out << to_string(kind); }

// A stray store prints None as expected, and a missing word prints None for both got and cycle.
std::ostream& operator<<(std::ostream& out, const DeliveryFault& fault) {
  out << "DeliveryFault { kind: " << fault.kind << ", tile: " << fault.tile << ", address: " << fault.address
      << ", expected: ";
  print_optional(out, fault.expected);
  out << ", got: ";
  print_optional(out, fault.got);
  out << ", cycle: ";
  print_optional(out, fault.cycle);
  return out << " }";
}

}  // namespace vexil_exchange
