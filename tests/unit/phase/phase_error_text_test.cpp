// Phase errors in the caller's terms: the field, its value and the rule, the
// same from C++ as from Python (both read phase_errors.json) and from the
// tool, which adds the file and the line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "detail/json_text.hpp"
#include "vexil_exchange/phase/phase_file.hpp"

namespace vexil_exchange {
namespace {

using detail::JsonValue;

// A member that is absent, or present but not an unsigned integer, reads as 0, so a case in the
// table may leave out fields it does not care about. Callers narrow the result themselves.
std::uint32_t field(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find(name);
  return value == nullptr ? 0 : static_cast<std::uint32_t>(value->unsigned_integer().value_or(0));
}

// Each element must be an unsigned integer that fits 16 bits: it is dereferenced unchecked and
// then narrowed.
std::vector<std::uint16_t> tiles(const JsonValue& array) {
  std::vector<std::uint16_t> result;
  for (const auto& element : array.elements) result.push_back(static_cast<std::uint16_t>(*element.unsigned_integer()));
  return result;
}

// Builds a transfer from one table entry without judging it, so that a bad value reaches the
// library unchanged. The lists "receivers" and "receive_addresses" must be present, even if empty,
// as their lookups are dereferenced; the other members may be left out.
PhaseTransfer transfer_of(const JsonValue& object) {
  PhaseTransfer t;
  t.source = static_cast<std::uint16_t>(field(object, "source"));
  t.receivers = tiles(*object.find("receivers"));
  t.words = field(object, "words");
  if (const JsonValue* paired = object.find("paired")) t.paired = paired->boolean;
  // An absent list leaves the optional as it was, while a present but empty one sets it to no
  // tiles; the two stay distinct.
  if (const JsonValue* reserved = object.find("reserved")) t.reserved = tiles(*reserved);
  t.send_address = field(object, "send_address");
  // Taken as listed, without comparing the count to the receivers, so a case can describe a
  // mismatch.
  for (const auto& address : object.find("receive_addresses")->elements) {
    t.receive_addresses.push_back(static_cast<std::uint32_t>(*address.unsigned_integer()));
  }
  return t;
}

TEST(PhaseErrorText, EachRefusedPhaseNamesTheFieldTheValueAndTheRule) {
  std::ifstream in(VEXIL_PHASE_ERRORS_FILE);
  ASSERT_TRUE(in) << VEXIL_PHASE_ERRORS_FILE;
  std::ostringstream text;
  text << in.rdbuf();
  const auto table = detail::parse_json(text.str());
  ASSERT_TRUE(table.has_value()) << table.error().cause;
  const JsonValue* cases = table->find("cases");
  ASSERT_NE(cases, nullptr);
  // With no cases the loop below would pass without checking anything.
  ASSERT_FALSE(cases->elements.empty());
  for (const auto& c : cases->elements) {
    SCOPED_TRACE(c.find("what")->text);
    std::vector<PhaseTransfer> transfers;
    for (const auto& t : c.find("transfers")->elements) transfers.push_back(transfer_of(t));
    std::vector<BaseSwitch> switches;
    // Cases without switches leave the list empty, which also turns on the lower bound checks
    // further down.
    if (const JsonValue* listed = c.find("base_switches")) {
      for (const auto& s : listed->elements) {
        switches.push_back({field(s, "after_transfer"), static_cast<std::uint16_t>(field(s, "tile")),
                            static_cast<std::uint8_t>(field(s, "register"))});
      }
    }
    for (const auto order : {PlacementOrder::Given, PlacementOrder::Optimised}) {
      PlacementOptions options;
      options.order = order;
      const auto placed = place_phase(Topology::m420(), transfers, switches, options);
      ASSERT_FALSE(placed.has_value());
      EXPECT_EQ(to_string(placed.error()), c.find("message")->text);
    }
    // The bound functions take transfers alone, so a phase that may be refused because of a switch
    // cannot be expected to fail there too.
    if (switches.empty()) {
      const auto bound = phase_lower_bound(Topology::m420(), transfers);
      ASSERT_FALSE(bound.has_value());
      EXPECT_EQ(to_string(bound.error()), c.find("message")->text);
      const auto explained = explain_lower_bound(Topology::m420(), transfers);
      ASSERT_FALSE(explained.has_value());
      EXPECT_EQ(explained.error(), bound.error());
    }
  }
}

// What the rules allow: a receiver may also be reserved, and a paired
// transfer may send to its own pair (logical tiles 2k and 2k + 1 form a pair).
TEST(PhaseErrorText, AReservedReceiverAndTheSourcesOwnPairArePlaced) {
  // Tile 13 is both a receiver and reserved; 11 is reserved only.
  PhaseTransfer reserving{10, {12, 13}, 8, false, std::vector<std::uint16_t>{11, 13}, 0x40000, {0x60000, 0x60000}};
  // With k = 20 the pair is 40 and 41, so the source is among its own receivers.
  PhaseTransfer own_pair{40, {40, 41}, 8, true, std::nullopt, 0x40000, {0x60000, 0x60000}};
  for (const auto& t : {reserving, own_pair}) {
    const std::vector<PhaseTransfer> transfers{t};
    const auto placed = place_phase(Topology::m420(), transfers, {});
    EXPECT_TRUE(placed.has_value()) << to_string(placed.error());
  }
}

// The file form adds the file and the line the transfer starts on; the rest
// is the library's text.
TEST(PhaseErrorText, AFileNamesItselfAndTheTransfersLine) {
  const auto phase = parse_phase_file(
      "{\"topology\": \"m420\", \"transfers\": [\n"
      "  {\"source\": 0, \"receivers\": [1], \"words\": 4, \"send_address\": 262146, \"receive_address\": \"0x60000\"}\n"
      "], \"base_switches\": [{\"after_transfer\": 0, \"tile\": 0, \"register\": 3}]}",
      "f.json");
  ASSERT_TRUE(phase.has_value()) << phase.error().message;
  const auto placed = place_phase(Topology::m420(), phase->transfers, phase->base_switches);
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(describe_phase_error(*phase, placed.error()),
            "f.json: transfer 0 (line 2): send_address 0x40002: not an address a send can start from (a multiple of 4 "
            "below 0x100000)");
  // An error at a tile belongs to no transfer, so only the file name is added and no line.
  EXPECT_EQ(describe_phase_error(*phase, PhaseError{PhaseErrorSite::Tile, 12, ExchangeError::schedule("setzi operand")}),
            "f.json: tile 12: Schedule(\"setzi operand\")");
}

}  // namespace
}  // namespace vexil_exchange
