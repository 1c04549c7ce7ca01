// Phase simulation: phases placed in the given order by place_phase (ordinary,
// loopback, paired, base switches, seeded random mixes) and point-to-point
// rows run as programs all deliver every word where it belongs and nothing
// elsewhere; a program changed in one delay, one send count, one pointer or
// one selection is caught; hand-written and hand-timed programs show each
// fault kind, and the delivery check reports missing, wrong and stray words.
#include "vexil_exchange/simulation/simulation.hpp"
#include "vexil_exchange/simulation/delivery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/board.hpp"
#include "support/printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "support/random_phase.hpp"
#include "support/simulated_phase.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using testing::BaseSwitchRequest;
using testing::CompiledPhase;
using testing::PhaseRequest;
using Tiles = std::vector<std::uint16_t>;

using testing::board;

// Both results of one run travel together: simulation faults say what the programs did wrong,
// delivery faults what the receivers' memory ended up holding, and a change to a program can show
// in one list and not in the other.
struct Outcome {
  PhaseSimulation simulation;
  DeliveryCheck delivery;
};

// Prints at most eight faults from each list, simulation faults first. One misplaced pointer can
// spoil a whole payload, and the cap keeps the failure message readable.
std::string describe(const Outcome& outcome) {
  std::ostringstream out;
  constexpr std::size_t kShown = 8;
  for (std::size_t i = 0; i < std::min(kShown, outcome.simulation.faults.size()); ++i) {
    out << outcome.simulation.faults[i] << "\n";
  }
  for (std::size_t i = 0; i < std::min(kShown, outcome.delivery.faults.size()); ++i) {
    out << outcome.delivery.faults[i] << "\n";
  }
  return out.str();
}

// Simulates the programs, then checks the result against the transfers. EXPECT is used because
// gtest's ASSERT cannot return from a function with a result. On failure the error is recorded and
// nullopt comes back, so a caller must test the optional before reading it.
std::optional<Outcome> run(const TilePrograms& programs, const PhaseMemory& memory,
                           const std::vector<PhaseTransfer>& transfers) {
  auto simulation = simulate_phase(board(), programs, memory);
  // The streamed message is evaluated only when the expectation fails, so error() is not read from
  // a result that holds a value.
  EXPECT_TRUE(simulation.has_value()) << ::testing::PrintToString(simulation.error());
  if (!simulation) return std::nullopt;
  auto delivery = check_delivery(*simulation, memory, transfers);
  EXPECT_TRUE(delivery.has_value()) << ::testing::PrintToString(delivery.error());
  if (!delivery) return std::nullopt;
  // Both results are moved out last, after check_delivery has read the simulation.
  return Outcome{std::move(*simulation), std::move(*delivery)};
}

// Simulates a compiled phase and expects every transfer delivered with no
// fault, and every tile's program to last exactly its scheduled horizon.
void expect_delivered(const CompiledPhase& phase) {
  // The checks here are ASSERTs and EXPECTs in a void helper: a failed ASSERT leaves this helper,
  // not the test that called it.
  const auto outcome = run(phase.programs.programs, phase.memory, phase.transfers);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->simulation.faults.empty()) << describe(*outcome);
  EXPECT_TRUE(outcome->delivery.faults.empty()) << describe(*outcome);
  // An empty fault list is not enough. When two transfers share a slot, the earlier one can be
  // lost without a delivery fault, so the number delivered is compared as well.
  EXPECT_EQ(outcome->delivery.delivered, phase.transfers.size());
  // Counts the 32-bit words that should be stored, over all receivers of all transfers. The
  // payload size is taken per receiver, since a multicast stores a full copy on each one.
  std::size_t expected_words = 0;
  for (const auto& t : phase.transfers)
    expected_words += t.receivers.size() * testing::transfer_bytes(t.words, t.paired) / 4;
  std::size_t written = 0;
  for (std::size_t tile = 0; tile < outcome->simulation.tiles.size(); ++tile) {
    const auto& simulated = outcome->simulation.tiles[tile];
    // Counts stores, not distinct addresses. A second store of the right value to the same address
    // leaves memory correct but still makes the total too high.
    written += simulated.writes.size();
    // The comparison is exact: a program one cycle shorter or longer than its schedule fails here
    // even if its words still land correctly.
    EXPECT_EQ(simulated.program_cycles, phase.programs.tile_event_cycles[tile]) << "tile " << tile;
    // A word heard near the end of a program reaches the store stage later, so a tile may stay
    // active after its program is over, but it may not go quiet before.
    EXPECT_LE(simulated.program_cycles, simulated.last_active_cycle);
  }
  EXPECT_EQ(written, expected_words);
}

// Compiles the requests into one phase and expects full delivery. A request lists the sender, the
// receivers, the count and, where given, whether the transfer is paired; a paired count is in
// 64-bit items. Leaving out the switches gives a phase with none.
void expect_phase_delivers(const std::vector<PhaseRequest>& requests,
                           const std::vector<BaseSwitchRequest>& switches = {}) {
  auto phase = testing::compile_phase(board(), requests, switches);
  ASSERT_TRUE(phase.has_value()) << ::testing::PrintToString(phase.error());
  expect_delivered(*phase);
}

// Each case compiles a phase of its own, and a failed ASSERT returns only from the helper, so the
// remaining cases still run. The cases go from single transfers to tiles that are sender and
// receiver in the same phase.
TEST(PhaseSimulation, OrdinaryTransfersLandWhereTheyShould) {
  const struct {
    const char* what;
    std::vector<PhaseRequest> requests;
  } cases[] = {
      {"one receiver, a short payload", {{0, {1}, 3}}},
      {"one receiver, a SEND and a send-off", {{736, {100}, 65}}},
      {"the largest count", {{32, {0}, kMaxTransferWords}}},
      {"a multicast to distant rows", {{0, {274, 1286}, 52}}},
      {"back-to-back receives continue the incoming pointer", {{0, {5}, 10}, {1, {5}, 10}, {2, {5}, 10}}},
      {"tiles that send while they receive",
       {{0, {1}, 300}, {1, {0, 2}, 300}, {2, {0, 1}, 100}, {0, {2}, 50}, {1, {2}, 7}}},
      {"one source to many receivers in turn", {{9, {10, 11, 12}, 20}, {9, {13}, 64}, {9, {10, 13, 700}, 130}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_phase_delivers(c.requests);
  }
}

// Tile 0 is in its own receiver list next to two distant tiles, so one payload has to reach near
// and far multiplexers. The counts step across 52 and 64 from both sides, so a mistake of one word
// at either boundary falls on a tested value.
TEST(PhaseSimulation, LoopbackMulticastsDeliverToTheSenderToo) {
  for (const std::uint32_t words : {1u, 2u, 51u, 52u, 53u, 64u, 65u, 128u, 512u}) {
    SCOPED_TRACE(::testing::Message() << words << " words");
    expect_phase_delivers({{0, {0, 274, 1286}, words}});
  }
  SCOPED_TRACE("loopbacks among other transfers");
  // Tile 3 sends to itself twice, and in between the request list has tile 4 sending to it, so its
  // own words and another tile's words are received in one program.
  expect_phase_delivers({{3, {3, 4}, 40}, {4, {3}, 70}, {3, {5, 3}, 65}});
}

// Receivers are listed as whole pairs, such as 62 and 63, and both tiles of a pair must end up
// with the complete payload. The last case also makes tiles 0 and 47 senders of ordinary words, so
// the two widths mix within one phase.
TEST(PhaseSimulation, PairedTransfersFillBothTilesOfEveryPair) {
  const struct {
    const char* what;
    std::vector<PhaseRequest> requests;
  } cases[] = {
      {"near pair", {{0, {2, 3}, 64, true}}},
      {"reverse pair", {{2, {0, 1}, 64, true}}},
      {"far pair", {{0, {46, 47}, 64, true}}},
      {"three pairs in two rows", {{85, {62, 63, 10, 11, 14, 15}, 56, true}}},
      {"back-to-back paired receives", {{14, {70, 71}, 20, true}, {14, {70, 71}, 30, true}, {7, {70, 71}, 5, true}}},
      {"paired and ordinary receives on the same tiles",
       {{0, {46, 47}, 40, true}, {5, {46}, 100}, {47, {0, 46}, 12}, {2, {46, 47, 0, 1}, 33, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_phase_delivers(c.requests);
  }
}

// The helper also compares program lengths with the schedule, so a switch that took more or fewer
// cycles than planned would fail here even if no word went astray.
TEST(PhaseSimulation, BaseSwitchesBetweenTransfersKeepDeliveryIntact) {
  expect_phase_delivers({{0, {1, 2}, 30}, {0, {3}, 90}, {4, {0}, 20}, {0, {1}, 5, false}, {2, {0, 1}, 64}},
                        {{0, 0, 3}, {1, 0, 4}, {2, 0, 5}, {2, 2, 6}, {3, 4, 7}});
}

TEST(PhaseSimulation, PointToPointRowsRunAsProgramsDeliver) {
  // The point-to-point planner times its rows against cycle 112 of the
  // receiver's row, not as the phase builder places them: an independent
  // check of the arrival and store timing.
  const struct {
    std::uint16_t sender, receiver;
    std::uint32_t words;
  } cases[] = {{0, 1286, 3}, {736, 100, 52}, {1286, 1471, 65}, {32, 0, 4148}, {5, 4, 51}, {1000, 12, 53}};
  // The largest case, 4148 words, fills 16592 bytes from here and ends at 0x140D0, well below the
  // receive address.
  constexpr std::uint32_t kSendAddress = 0x10000;
  constexpr std::uint32_t kReceiveAddress = 0x84000;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sender << " -> " << c.receiver << ", " << c.words << " words");
    auto plan = board().point_to_point(c.sender, c.receiver, c.words);
    ASSERT_TRUE(plan.has_value()) << ::testing::PrintToString(plan.error());
    // The planned rows get their addresses in a separate step. It has to come before the rows are
    // copied into the programs below, because the copies would not see a later patch.
    ASSERT_EQ(patch_sender_address(plan->sender, kSendAddress), Result<void>{});
    // The receiver row is completed with the sender's physical number, not its logical one; the
    // multiplexer selects by physical number.
    auto receiver = finalize_point_receiver(plan->receiver, *board().physical(c.sender));
    ASSERT_TRUE(receiver.has_value());
    ASSERT_EQ(patch_receiver_address(*receiver, kReceiveAddress), Result<void>{});
    // One optional program per tile. Just the two tiles of the case get one, and the rest of the
    // board stays idle.
    TilePrograms programs(board().tile_count());
    programs[c.sender] = std::vector<std::uint32_t>(plan->sender.begin(), plan->sender.end());
    programs[c.receiver] = std::vector<std::uint32_t>(receiver->begin(), receiver->end());
    PhaseMemory memory(board().tile_count());
    // The source words are derived from tile and address, so the check can compare values and not
    // just the presence of a store.
    for (std::uint32_t i = 0; i < c.words; ++i) {
      memory[c.sender].write(kSendAddress + 4 * i, testing::pattern_word(c.sender, kSendAddress + 4 * i));
    }
    // Describes the same transfer to the delivery check. The addresses must match those patched
    // into the rows, otherwise correct stores would be reported as missing and stray.
    const std::vector<PhaseTransfer> transfers{
        {c.sender, {c.receiver}, c.words, false, std::nullopt, kSendAddress, {kReceiveAddress}}};
    const auto outcome = run(programs, memory, transfers);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->simulation.faults.empty()) << describe(*outcome);
    EXPECT_EQ(outcome->delivery, (DeliveryCheck{1, {}}));
  }
}

// Seeded phases over the first 96 tiles of the board, so that tiles send and
// receive many times: ordinary multicasts (some with the source among the
// receivers, of any count) and paired transfers to whole pairs, with a few
// base switches. Every phase drawn places in the given order and delivers.
TEST(PhaseSimulation, SeededRandomPhasesDeliver) {
  constexpr std::uint64_t kSeed = 0x73696d756c617465;  // "simulate"
  constexpr int kPhases = 24;
  testing::RandomPhaseOptions options;
  options.from_tile_zero = true;
  // Setting the fewest and the most to the same number fixes it: each phase has 96 tiles and, by
  // the next line, 60 transfers.
  options.fewest_tiles = options.most_tiles = 96;
  options.fewest_transfers = options.most_transfers = 60;
  options.most_items = 80;
  options.reserved_partner_in = 0;
  options.most_receivers = 3;
  options.most_words = 300;
  options.reserved_in = 0;
  options.loopback_any_count = true;
  // A single generator runs through all the phases, so what phase p contains depends on the draws
  // before it. To repeat a failing phase, start from the printed seed and draw the earlier phases
  // too.
  SplitMix64 rng(kSeed);
  for (int p = 0; p < kPhases; ++p) {
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", phase " << p);
    // Not const, so that the transfers can be moved into compile_phase. Only that member is moved
    // from; the switches passed in the same call are untouched.
    auto drawn = testing::random_phase(board(), rng, options);
    const auto phase = testing::compile_phase(board(), std::move(drawn.transfers), drawn.switches);
    ASSERT_TRUE(phase.has_value()) << phase.error();
    expect_delivered(*phase);
  }
}

// --- Mutations: one program changed in one field must be caught. ---------

struct Located {
  // The position of one instruction. The offset counts words, not instructions, because an
  // instruction may take more than one word.
  std::uint16_t tile = 0;
  std::size_t offset = 0;
};

// The word offset of the `nth` instruction of `tile`'s program that `match`
// accepts.
std::optional<std::size_t> find_instruction(const std::vector<std::uint32_t>& program,
                                            const std::function<bool(const PlanOperation&)>& match,
                                            std::size_t nth = 0) {
  // Decodes the program and walks its instructions, counting matches from zero: nth = 0 gives the
  // first match, nth = 1 the second. A program that cannot be decoded and one with too few matches
  // both give nullopt.
  auto listing = diagnose_plan_program(program, std::nullopt);
  if (!listing) return std::nullopt;
  for (const auto& instruction : listing->instructions) {
    if (!match(instruction.operation)) continue;
    if (nth == 0) return instruction.word_offset;
    --nth;
  }
  return std::nullopt;
}

// Delays that also carry an incoming control decode as IncomingControl, so this matches pure waits
// only.
bool is_plain_delay(const PlanOperation& op) { return op.holds<PlanOperation::Delay>(); }
// Restricted to the explicit encoding because the word-count mutation edits a field at bit 21 of
// that form; the same addition to another encoding would change something else.
bool is_explicit_send(const PlanOperation& op) {
  const auto* send = op.get_if<PlanOperation::Send>();
  return send != nullptr && send->encoding == SendEncoding::Explicit;
}
bool is_control(const PlanOperation& op, IncomingControlStream stream) {
  const auto* c = op.get_if<PlanOperation::IncomingControl>();
  return c != nullptr && c->control.stream == stream;
}
// Bit 18 of a PIC value tells its two uses apart. Clear, the value is a receive pointer; set, as
// in 0x40001, it is a format control. A paired receiver has both, so matching on the stream alone
// may find the format control first.
bool is_pointer(const PlanOperation& op) {
  const auto* c = op.get_if<PlanOperation::IncomingControl>();
  return c != nullptr && c->control.stream == IncomingControlStream::Pic && (c->control.value & 0x40000) == 0;
}
// An XPIC control whose low 13 bits are 0x640 ends a selection. The mask drops the paired flag in
// bit 13, so the flag does not affect the match.
bool is_teardown(const PlanOperation& op) {
  const auto* c = op.get_if<PlanOperation::IncomingControl>();
  return c != nullptr && c->control.stream == IncomingControlStream::Xpic && (c->control.value & 0x1FFF) == 0x640;
}
// The complement of is_teardown within the XPIC stream: any other low value names the sender to
// listen to. The two predicates must stay in step, or a control would match both or neither.
bool is_source_selection(const PlanOperation& op) {
  const auto* c = op.get_if<PlanOperation::IncomingControl>();
  return c != nullptr && c->control.stream == IncomingControlStream::Xpic && (c->control.value & 0x1FFF) != 0x640;
}

// A small phase whose programs hold every word kind the mutations touch.
const CompiledPhase& mutation_phase() {
  // Compiled on first use and shared by all the mutation tests, so it must not be modified;
  // run_mutated works on a copy.
  static const CompiledPhase phase = [] {
    // Tile 0 multicasts 65 words and sends a paired payload, and it also receives 40 words from
    // tile 274. That gives tile 0 a single source to select and makes it the sole listener of tile
    // 274, which the send-count and selection cases rely on.
    const std::vector<PhaseRequest> requests{{0, {274, 1286}, 65}, {274, {0}, 40}, {0, {46, 47}, 24, true}};
    auto compiled = testing::compile_phase(board(), requests);
    EXPECT_TRUE(compiled.has_value());
    return compiled.value_or(CompiledPhase{});
  }();
  return phase;
}

// Applies `mutate` to the word at `where` of a copy of the phase's programs
// and simulates the copy.
std::optional<Outcome> run_mutated(const Located& where, const std::function<void(std::uint32_t&)>& mutate) {
  const auto& phase = mutation_phase();
  // Only the programs are copied. Memory and transfers stay those of the intact phase, so the
  // outcome is judged against what the unchanged programs would deliver.
  TilePrograms programs = phase.programs.programs;
  EXPECT_TRUE(programs[where.tile].has_value());
  if (!programs[where.tile]) return std::nullopt;
  auto& words = *programs[where.tile];
  // at() throws for an offset past the program, which keeps the unchecked indexing below within
  // range.
  const std::uint32_t before = words.at(where.offset);
  mutate(words[where.offset]);
  // A mutation that changes nothing would run the intact phase, and the caller's failure would
  // then look like a gap in the simulator. This names the real cause.
  EXPECT_NE(words[where.offset], before) << "the mutation left the word unchanged";
  return run(programs, phase.memory, phase.transfers);
}

// Caught: some transfer is no longer delivered, and the check names the words.
bool caught(const Outcome& outcome) {
  // Both halves are needed: a stray word alone adds a fault but leaves the transfer counted as
  // delivered, while an overwritten slot can lower the count without a fault.
  return !outcome.delivery.faults.empty() && outcome.delivery.delivered < mutation_phase().transfers.size();
}

// The two overloads are chosen by the type of the kind: this one searches the simulation's faults,
// the next one the delivery check's.
bool has_fault(const Outcome& outcome, SimulationFaultKind kind) {
  return std::ranges::any_of(outcome.simulation.faults, [kind](const auto& f) { return f.kind == kind; });
}

bool has_fault(const Outcome& outcome, DeliveryFaultKind kind) {
  return std::ranges::any_of(outcome.delivery.faults, [kind](const auto& f) { return f.kind == kind; });
}

// Runs while a test's case table is being built, before any mutation. If the instruction is not
// found, the failure is recorded with the tile number and offset 0 is returned, so the test goes
// on but is already marked as failed.
Located locate(std::uint16_t tile, const std::function<bool(const PlanOperation&)>& match, std::size_t nth = 0) {
  const auto& program = mutation_phase().programs.programs.at(tile);
  EXPECT_TRUE(program.has_value()) << "tile " << tile;
  if (!program) return {};
  const auto offset = find_instruction(*program, match, nth);
  EXPECT_TRUE(offset.has_value()) << "tile " << tile;
  return Located{tile, offset.value_or(0)};
}

// The baseline for the tests below: if the untouched phase did not deliver, a lost transfer after
// a mutation would prove nothing.
TEST(PhaseSimulationMutations, UnmutatedPhaseDelivers) { expect_delivered(mutation_phase()); }

TEST(PhaseSimulationMutations, ChangedDelayCountIsCaught) {
  // Accepts pointers and format controls alike. On tile 46, a paired receiver, the first such
  // control is the format start that the last case delays.
  const auto pic = [](const PlanOperation& op) { return is_control(op, IncomingControlStream::Pic); };
  const struct {
    const char* what;
    Located where;
    int delta;
  } cases[] = {
      {"the sender's wait before its first send, one cycle longer", locate(0, is_plain_delay), 1},
      {"a receiver's source selection, one cycle later", locate(1286, is_source_selection), 1},
      {"a receiver's teardown, one cycle earlier", locate(1286, is_teardown), -1},
      {"a receiver's pointer write, one cycle later", locate(274, is_pointer), 1},
      {"a paired receiver's format start, one cycle later", locate(46, pic), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto outcome = run_mutated(c.where, [&](std::uint32_t& word) {
      const auto advance = instruction_advance(word);
      // The change is made in signed arithmetic because delta may be -1: an advance of 10 becomes
      // 9. A failed ASSERT leaves only this lambda; the word then stays as it was, and run_mutated
      // reports that too.
      ASSERT_EQ(set_instruction_advance(word, static_cast<std::uint32_t>(static_cast<int>(advance) + c.delta)),
                Result<void>{});
    });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(caught(*outcome)) << describe(*outcome);
  }
}

TEST(PhaseSimulationMutations, ChangedSendWordCountIsCaught) {
  constexpr std::uint32_t kOneWord = 1U << 21;  // the SEND word count field, words - 1, from bit 21
  // Tile 274 sends once, to tile 0 alone, so no other multiplexer can pick up an extra word.
  // Adding kOneWord raises the count by one: 0x78200000, a SEND of 2 words, would become
  // 0x78400000, a SEND of 3.
  const auto first_send = locate(274, is_explicit_send);
  {
    SCOPED_TRACE("one word more: it reaches no selecting multiplexer");
    const auto outcome = run_mutated(first_send, [](std::uint32_t& word) { word += kOneWord; });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(has_fault(*outcome, SimulationFaultKind::UnheardSend)) << describe(*outcome);
    EXPECT_TRUE(caught(*outcome)) << describe(*outcome);
  }
  {
    SCOPED_TRACE("one word fewer: the receiver misses the last word");
    const auto outcome = run_mutated(first_send, [](std::uint32_t& word) { word -= kOneWord; });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(has_fault(*outcome, DeliveryFaultKind::Missing)) << describe(*outcome);
    EXPECT_TRUE(caught(*outcome)) << describe(*outcome);
  }
}

TEST(PhaseSimulationMutations, ChangedReceivePointerIsCaught) {
  // Pointers count words, so this moves the payload by 64 bytes. For the 65 words sent to tile
  // 1286, the first 16 slot addresses get no store and the last 16 words land past the end, which
  // gives both missing and stray words.
  constexpr std::uint32_t kSixteenWords = 16;
  const struct {
    const char* what;
    Located where;
  } cases[] = {
      {"an ordinary receive", locate(1286, is_pointer)},
      {"a paired receive", locate(47, is_pointer)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto outcome = run_mutated(c.where, [](std::uint32_t& word) { word += kSixteenWords; });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(has_fault(*outcome, DeliveryFaultKind::Missing)) << describe(*outcome);
    EXPECT_TRUE(has_fault(*outcome, DeliveryFaultKind::Stray)) << describe(*outcome);
    EXPECT_TRUE(caught(*outcome)) << describe(*outcome);
  }
}

TEST(PhaseSimulationMutations, ChangedMuxSelectionIsCaught) {
  // Bit 13 of an XPIC value: set, the multiplexer takes 64-bit items; clear, 32-bit words.
  constexpr std::uint32_t kPairedFlag = 0x2000;
  const struct {
    const char* what;
    Located where;
    std::function<void(std::uint32_t&)> mutate;
    // The fault the simulation itself must raise. The loop also requires the loss to show in the
    // delivery check, so both reports are tested for each mutation.
    SimulationFaultKind expected;
  } cases[] = {
      {"the only receiver of a send selecting the next column", locate(0, is_source_selection),
       [](std::uint32_t& w) { w ^= 4; }, SimulationFaultKind::UnheardSend},
      // Tile 0 is physical 0: clearing the paired flag and the flipped bit 1
      // leaves an ordinary selection of the sender.
      {"a paired selection turned into an ordinary one of the same sender", locate(47, is_source_selection),
       [](std::uint32_t& w) { w &= ~(kPairedFlag | 2U); }, SimulationFaultKind::WidthMismatch},
      {"a paired selection naming the source's partner", locate(47, is_source_selection),
       [](std::uint32_t& w) { w ^= 2; }, SimulationFaultKind::UnheardSend},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto outcome = run_mutated(c.where, c.mutate);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(has_fault(*outcome, c.expected)) << describe(*outcome);
    EXPECT_TRUE(caught(*outcome)) << describe(*outcome);
  }
}

// Both transfers reach tile 5 at the same address. Tile 6 uses that address too, but in its own
// memory, so it does not clash.
TEST(PhaseSimulation, SecondReceiveIntoTheSameSlotIsAnOverwrite) {
  constexpr std::uint32_t kSlot = 0x90000;
  std::vector<PhaseRequest> requests{{1, {5}, 10}, {2, {5, 6}, 10}};
  requests[0].receive_addresses = std::vector<std::uint32_t>{kSlot};
  requests[1].receive_addresses = std::vector<std::uint32_t>{kSlot, kSlot};
  auto phase = testing::compile_phase(board(), requests, {}, true);
  ASSERT_TRUE(phase.has_value()) << ::testing::PrintToString(phase.error());
  const auto outcome = run(phase->programs.programs, phase->memory, phase->transfers);
  ASSERT_TRUE(outcome.has_value());
  // Each of the second payload's ten words lands on a word stored earlier in the phase, giving ten
  // overwrites, all on tile 5.
  const auto overwrites = std::ranges::count_if(outcome->simulation.faults, [](const auto& f) {
    return f.kind == SimulationFaultKind::Overwrite && f.tile == 5;
  });
  EXPECT_EQ(overwrites, 10) << describe(*outcome);
  // The later receive wins the slot; the earlier transfer is not delivered,
  // and the slot holds one of the two transfers' words, so no word is wrong.
  EXPECT_EQ(outcome->delivery.delivered, 1u);
  EXPECT_TRUE(outcome->delivery.faults.empty()) << describe(*outcome);
}

// --- Hand-written programs: each fault the program itself can cause. -------

constexpr std::uint32_t kSendOfTwo = 0x78200000;  // SEND, 2 words, base 0, direction 0
// Ends a program; words placed after it are not executed.
constexpr std::uint32_t kReturn = 0x43A00000;

TEST(PhaseSimulation, ProgramFaultsAreReportedWhereTheyStand) {
  const struct {
    const char* what;
    std::vector<std::uint32_t> program;
    // Tile and cycle follow the kind. A delay lasts one cycle more than its count, so 0x40A00004
    // takes 5 cycles and the unknown word after it, at offset 1, stands at cycle 5. In the last
    // case the base 0x100 counts words, so the two words come from 0x400 and 0x404, on cycles 0
    // and 1.
    std::vector<SimulationFault> faults;
  } cases[] = {
      {"an unknown word is stepped over",
       {0x40A00004, 0x12345678, kReturn},
       {{SimulationFaultKind::UnknownInstruction, 7, 5, 1, 0x12345678, 7}}},
      {"a control pair cut off at the end",
       {0x40A00001, 0xF6600000},
       {{SimulationFaultKind::UndecodableProgram, 7, 2, 1, 0xF6600000, 7}}},
      {"a send-off with no send before it",
       {send_off(3, 1, 0), kReturn},
       {{SimulationFaultKind::UnanchoredSend, 7, 0, 0, 0, 7}}},
      {"a send with no direction reaches nobody",
       {kSendOfTwo | (0x100 << 3), kReturn},
       {{SimulationFaultKind::UnheardSend, 7, 0, 0x400, 0, 7}, {SimulationFaultKind::UnheardSend, 7, 1, 0x404, 0, 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // There may be fewer programs than tiles on the board. Eight entries are just enough to make
    // tile 7, named in the expected faults, the last one.
    TilePrograms programs(8);
    programs[7] = c.program;
    auto simulation = simulate_phase(board(), programs, PhaseMemory{});
    ASSERT_TRUE(simulation.has_value());
    // Compares the whole list, so an additional fault or a different order fails as well.
    EXPECT_EQ(simulation->faults, c.faults);
  }
}

// Programs timed by hand from the model: tile 40 and its partner 41 (one
// pair) listen to tiles 10 (32-bit words) and 20 (64-bit items), so that the
// store stage of tile 40 sees what each case sets up.
struct HandTimed {
  static constexpr std::uint16_t kWordSender = 10, kItemSender = 20, kReceiver = 40, kPartner = 41;
  static constexpr std::uint32_t kHeard = 300;  // cycle at which tile 40's multiplexer hears the word
  static constexpr std::uint32_t kSendAddress = 0x1000, kReceiveAddress = 0x2000;

  // Timing and selection work on physical numbers, while programs and memory are indexed by
  // logical tile; this converts between them.
  static std::uint32_t physical(std::uint16_t tile) { return *board().physical(tile); }
  // The row is the physical number divided by 64, and each row adds two cycles. A receiver with
  // physical number 128 would be in row 2 and add 4.
  static std::uint32_t row_cycles() { return 2 * (physical(kReceiver) >> 6); }
  // A word is stored 52 cycles plus the row delay after it is heard. With 4 row cycles, a word
  // heard at 300 is stored at 356.
  static std::uint32_t store_cycle() { return kHeard + 52 + row_cycles(); }
  // The cycle at which `sender` must send for its item to reach `receiver`'s multiplexer at `heard`.
  static std::uint32_t send_cycle(std::uint16_t sender, std::uint16_t receiver, std::uint32_t heard) {
    // Solves heard = send + time_to_mux + 1 for the send cycle, in signed arithmetic. With a
    // travel time of 20, an item to be heard at 300 has to be sent at 279.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(heard) -
                                      time_to_mux(physical(sender), physical(receiver)) - 1);
  }
  // A one-item send from kSendAddress at `cycle` in both directions.
  static std::vector<std::uint32_t> sender(std::uint32_t cycle, bool wide) {
    // The low two bits select both directions, and the bit worth 4 marks a 64-bit item.
    const std::uint32_t control = wide ? 7 : 3;
    // The base counts units of the item sent: 0x1000 is 0x400 in 32-bit words and 0x200 in 64-bit
    // items. The address must therefore be a multiple of 8 for a wide send.
    const std::uint32_t base = kSendAddress >> (wide ? 3 : 2);
    // A delay of cycle - 1 lasts exactly `cycle` cycles, so the send starts at `cycle`, which must
    // be at least 1. The 0 passed to encode_send is the count less one, meaning a single item.
    return {delay(cycle - 1), *encode_send(0, control, base), kReturn};
  }
  // An XPIC delay whose selection takes effect at `cycle`, from clock `from`.
  static std::uint32_t select_at(std::uint32_t from, std::uint32_t cycle, std::uint32_t value) {
    // From clock 0, a selection at cycle 300 needs a count of 299. `cycle` must be later than
    // `from`, because the subtraction is unsigned. Bit 13 of the value is passed separately as the
    // paired flag, and the low 13 bits name the sender.
    return delay_xpic(cycle - from - 1, (value >> 13) & 1, value & 0x1FFF);
  }
  // Takes a duration rather than a cycle: the control acts `cycles` after the instruction before
  // it. Bit 18, which marks a format control, is split off from the 18-bit value.
  static std::uint32_t pic_after(std::uint32_t cycles, std::uint32_t value) {
    return delay_pic(cycles - 1, (value >> 18) & 1, value & 0x3FFFF);
  }
  static std::uint32_t paired_selection_of_item_sender() {
    // A paired selection holds the sender's physical number with bit 1 flipped when the listening
    // tile's own number has that bit set; otherwise the sender's number goes in unchanged.
    return 0x2000 | (physical(kItemSender) ^ (physical(kPartner) & 2));
  }
};

TEST(PhaseSimulation, StoreStageFaultsOfHandTimedPrograms) {
  using H = HandTimed;
  const std::uint32_t word_sender_at = H::send_cycle(H::kWordSender, H::kReceiver, H::kHeard);
  // The partner hears the 64-bit item one cycle before tile 40 hears the word,
  // so that both reach tile 40's store stage on one cycle.
  const std::uint32_t item_sender_at = H::send_cycle(H::kItemSender, H::kPartner, H::kHeard - 1);
  const std::vector<std::uint32_t> select_word_sender{H::select_at(0, H::kHeard, H::physical(H::kWordSender))};
  const std::vector<std::uint32_t> partner_selects_item{
      H::select_at(0, H::kHeard - 1, H::paired_selection_of_item_sender()), kReturn};
  // The pointer is in words, 0x2000 / 4 = 0x800. The stale-send case uses it as its send base as
  // well, so the tile sends from the very address it has just stored to.
  const std::uint32_t pointer = H::kReceiveAddress / 4;
  // In the collision case the format control acts at cycle 310 and the pointer at 320, both before
  // the store cycle, which is at least 352. In the stale-send case the clock is at 310 after the
  // pointer, and the delay runs to ten cycles after the store, so the word is in memory by then.
  const struct {
    const char* what;
    std::vector<std::uint32_t> receiver, partner;
    SimulationFaultKind kind;
    std::uint16_t tile;
    std::uint32_t cycle;
  } cases[] = {
      {"a word heard with no pointer set",
       select_word_sender,
       {},
       SimulationFaultKind::UnaddressedArrival,
       H::kReceiver,
       H::store_cycle()},
      {"a paired item with neither format on",
       {},
       partner_selects_item,
       SimulationFaultKind::UnformattedArrival,
       H::kPartner,
       H::kHeard - 1},
      {"a word and a paired item at one store stage",
       {H::select_at(0, H::kHeard, H::physical(H::kWordSender)), H::pic_after(10, 0x40001), H::pic_after(10, pointer)},
       partner_selects_item,
       SimulationFaultKind::StoreCollision,
       H::kReceiver,
       H::store_cycle()},
      {"a tile sending a word it stored this phase",
       {H::select_at(0, H::kHeard, H::physical(H::kWordSender)), H::pic_after(10, pointer),
        delay(H::store_cycle() + 10 - (H::kHeard + 10) - 1), *encode_send(0, 3, pointer)},
       {},
       SimulationFaultKind::StaleSend,
       H::kReceiver,
       H::store_cycle() + 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TilePrograms programs(board().tile_count());
    programs[H::kWordSender] = H::sender(word_sender_at, false);
    programs[H::kItemSender] = H::sender(item_sender_at, true);
    // An empty list leaves the tile without a program, which differs from giving it an empty one.
    if (!c.receiver.empty()) programs[H::kReceiver] = c.receiver;
    if (!c.partner.empty()) programs[H::kPartner] = c.partner;
    PhaseMemory memory(board().tile_count());
    // One word for the 32-bit sender, two adjacent words for the single 64-bit item.
    memory[H::kWordSender].write(H::kSendAddress, 0xA1);
    memory[H::kItemSender].write(H::kSendAddress, 0xB1);
    memory[H::kItemSender].write(H::kSendAddress + 4, 0xB2);
    auto simulation = simulate_phase(board(), programs, memory);
    ASSERT_TRUE(simulation.has_value());
    // Both senders run in every case, even where nobody listens to one of them, so further faults
    // may be present. Exactly one must match in kind, tile and cycle; the others are ignored.
    const auto matching = std::ranges::count_if(simulation->faults, [&](const SimulationFault& f) {
      return f.kind == c.kind && f.tile == c.tile && f.cycle == c.cycle;
    });
    EXPECT_EQ(matching, 1) << ::testing::PrintToString(simulation->faults);
  }
}

TEST(PhaseSimulation, TimelineOfAProgramWithoutExchange) {
  TilePrograms programs(3);
  // The long delay after the return is there to show where execution stops: had it run, the
  // program would last more than a thousand cycles longer.
  programs[2] = std::vector<std::uint32_t>{0x41800003, delay(99), 0x430080A7, kReturn, delay(1000)};
  auto simulation = simulate_phase(board(), programs, PhaseMemory{});
  ASSERT_TRUE(simulation.has_value());
  EXPECT_TRUE(simulation->faults.empty());
  // The result covers the whole board, although just three program slots were passed in.
  EXPECT_EQ(simulation->tiles.size(), board().tile_count());
  // 100 cycles of delay and 13 of the base write; the words after the return never run.
  EXPECT_EQ(simulation->tiles[2].program_cycles, 113u);
  // With nothing sent or received, no store can outlast the program, so the tile and the phase
  // both end with it.
  EXPECT_EQ(simulation->tiles[2].last_active_cycle, 113u);
  EXPECT_EQ(simulation->last_active_cycle, 113u);
}

TEST(PhaseSimulation, MoreProgramsThanTilesIsATileError) {
  // One slot too many is rejected even though all slots are empty. The error carries the number of
  // programs passed, not the index of the first surplus tile.
  const TilePrograms programs(board().tile_count() + 1);
  EXPECT_EQ(simulate_phase(board(), programs, PhaseMemory{}).error(),
            ExchangeError::tile(static_cast<std::uint16_t>(board().tile_count() + 1)));
}

// --- The delivery check over hand-made simulations. ------------------------

TEST(DeliveryCheck, ReportsMissingWrongAndStrayWordsInTileAndAddressOrder) {
  PhaseMemory memory(3);
  memory[0].write(0x100, 11);
  memory[0].write(0x104, 12);
  memory[0].write(0x108, 13);
  // One transfer of three words to two tiles, at a different address on each. It counts as a
  // single delivery, and a bad word on either receiver is enough to bring the count to 0.
  const std::vector<PhaseTransfer> transfers{{0, {1, 2}, 3, false, std::nullopt, 0x100, {0x200, 0x300}}};
  const struct {
    const char* what;
    // A write lists its address, value and cycle first. The expected faults give tile, address,
    // the value wanted, the value found and the cycle of the store; a missing word has neither of
    // the last two, and a stray word has no wanted value.
    std::vector<std::vector<WrittenWord>> writes;  // tiles 1 and 2
    DeliveryCheck want;
  } cases[] = {
      {"every word in place",
       {{{0x200, 11, 60, 0}, {0x204, 12, 61, 0}, {0x208, 13, 62, 0}},
        {{0x300, 11, 70, 0}, {0x304, 12, 71, 0}, {0x308, 13, 72, 0}}},
       {1, {}}},
      {"a word missing on one receiver, another wrong on the other",
       {{{0x200, 11, 60, 0}, {0x208, 13, 62, 0}}, {{0x300, 11, 70, 0}, {0x304, 99, 71, 0}, {0x308, 13, 72, 0}}},
       {0,
        {{DeliveryFaultKind::Missing, 1, 0x204, 12, std::nullopt, std::nullopt},
         {DeliveryFaultKind::WrongValue, 2, 0x304, 12, 99, 71}}}},
      {"a word past the slot and one below it",
       {{{0x1FC, 5, 59, 0}, {0x200, 11, 60, 0}, {0x204, 12, 61, 0}, {0x208, 13, 62, 0}, {0x20C, 5, 63, 0}},
        {{0x300, 11, 70, 0}, {0x304, 12, 71, 0}, {0x308, 13, 72, 0}}},
       {1,
        {{DeliveryFaultKind::Stray, 1, 0x1FC, std::nullopt, 5, 59},
         {DeliveryFaultKind::Stray, 1, 0x20C, std::nullopt, 5, 63}}}},
      {"the last store to an address is what counts",
       {{{0x200, 1, 50, 0}, {0x200, 11, 60, 0}, {0x204, 12, 61, 0}, {0x208, 13, 62, 0}},
        {{0x300, 11, 70, 0}, {0x304, 12, 71, 0}, {0x308, 13, 72, 0}, {0x304, 2, 80, 0}}},
       {0, {{DeliveryFaultKind::WrongValue, 2, 0x304, 12, 2, 80}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PhaseSimulation simulation;
    // Tile 0 is the source and keeps an empty write list, but it needs an entry because the
    // transfer names it.
    simulation.tiles.resize(3);
    simulation.tiles[1].writes = c.writes[0];
    simulation.tiles[2].writes = c.writes[1];
    // The whole result is compared, which also fixes the order of the faults: by tile, then by
    // address.
    EXPECT_EQ(check_delivery(simulation, memory, transfers), Result<DeliveryCheck>{c.want});
  }
}

TEST(DeliveryCheck, PairedTransfersExpectTwoWordsPerItem) {
  PhaseMemory memory(4);
  // Two items of 64 bits are four words, 20 to 23, at 0x100 to 0x10C.
  for (std::uint32_t i = 0; i < 4; ++i) memory[0].write(0x100 + 4 * i, 20 + i);
  const std::vector<PhaseTransfer> transfers{{0, {2, 3}, 2, true, std::nullopt, 0x100, {0x200, 0x200}}};
  PhaseSimulation simulation;
  simulation.tiles.resize(4);
  for (std::uint32_t i = 0; i < 4; ++i) simulation.tiles[2].writes.push_back({0x200 + 4 * i, 20 + i, 90 + i, 0});
  // Tile 3 gets one store fewer than tile 2. The word with i = 3 is absent, so 23 is reported
  // missing at 0x200 + 12 = 0x20C, and the transfer is not delivered although tile 2 has all of
  // it.
  for (std::uint32_t i = 0; i < 3; ++i) simulation.tiles[3].writes.push_back({0x200 + 4 * i, 20 + i, 90 + i, 0});
  EXPECT_EQ(check_delivery(simulation, memory, transfers),
            (Result<DeliveryCheck>{
                DeliveryCheck{0, {{DeliveryFaultKind::Missing, 3, 0x20C, 23, std::nullopt, std::nullopt}}}}));
}

TEST(DeliveryCheck, RejectsTransfersOutsideTheSimulation) {
  PhaseSimulation simulation;
  // Valid tiles are 0 to 3, so a source of 4 is the first number out of range.
  simulation.tiles.resize(4);
  const struct {
    const char* what;
    PhaseTransfer transfer;
    ExchangeError want;
  } cases[] = {
      {"a source past the tiles", {4, {1}, 1, false, std::nullopt, 0, {0}}, ExchangeError::tile(4)},
      {"a receiver past the tiles", {0, {1, 9}, 1, false, std::nullopt, 0, {0, 0}}, ExchangeError::tile(9)},
      {"fewer receive addresses than receivers", {0, {1, 2}, 1, false, std::nullopt, 0, {0}}, ExchangeError::receiver_set()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<PhaseTransfer> transfers{c.transfer};
    // Memory and write lists are empty here: a transfer that does not fit the simulation is an
    // error of the whole check, not a list of missing words.
    EXPECT_EQ(check_delivery(simulation, PhaseMemory{}, transfers).error(), c.want);
  }
}

}  // namespace
}  // namespace vexil_exchange
