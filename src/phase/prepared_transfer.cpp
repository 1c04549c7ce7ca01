// Prepared transfers, the staged trial's identity, and the text forms of the
// builder's records.
#include <algorithm>
#include <ios>
#include <ostream>

#include "detail/debug_record.hpp"
#include "vexil_exchange/phase/builder.hpp"

namespace vexil_exchange {
namespace {

// A word sequence written in hex: `[0x41800003, 0x43A00000]`.
struct HexWords {
  // Only a view: the words stay with their owner, so a HexWords has to be used up while that
  // vector still exists. The printers here build it inside the statement that prints it.
  std::span<const std::uint32_t> words;
};

std::ostream& operator<<(std::ostream& out, HexWords hex) {
  // The caller's format flags are kept so that the hex base and upper-case digits chosen below do
  // not leak into whatever the caller prints next on the same stream.
  const auto flags = out.flags();
  out << '[' << std::uppercase;
  for (std::size_t i = 0; i < hex.words.size(); ++i) {
    // The prefix is plain text, so std::uppercase changes the digits but not the x. Nothing pads
    // the number: a word of 26 prints as 0x1A, not 0x0000001A.
    out << (i == 0 ? "" : ", ") << "0x" << std::hex << hex.words[i] << std::dec;
  }
  out.flags(flags);
  return out << ']';
}

// The programs of a phase, each `Some([...])` or `None`.
struct ProgramList {
  // Holds a reference, so the wrapped vector must outlive the print statement; copying every
  // program just to print it is avoided.
  const std::vector<std::optional<std::vector<std::uint32_t>>>& programs;
};

std::ostream& operator<<(std::ostream& out, const ProgramList& list) {
  out << '[';
  for (std::size_t i = 0; i < list.programs.size(); ++i) {
    out << (i == 0 ? "" : ", ");
    // An absent program and a present but empty one stay apart in the text: the first prints None,
    // the second Some([]).
    if (list.programs[i]) {
      out << "Some(" << HexWords{*list.programs[i]} << ')';
    } else {
      out << "None";
    }
  }
  return out << ']';
}

// The tiles of the updates, in order; their schedules print on their own.
struct UpdatedTiles {
  const std::vector<detail::TileUpdate>& updates;
};

std::ostream& operator<<(std::ostream& out, const UpdatedTiles& tiles) {
  out << '[';
  for (std::size_t i = 0; i < tiles.updates.size(); ++i) {
    out << (i == 0 ? "" : ", ") << tiles.updates[i].first;
  }
  return out << ']';
}

}  // namespace

// Works out the sender's timing and then one timing per receiver row, in plan order, so that
// receiver_timings[i] belongs to plan.receivers[i]. The first row that fails ends the work with
// its error. The result keeps a reference to the plan rather than a copy, so the plan must outlive
// it. Parties are left unset, which check_transfer takes as fitting whatever tiles are given.
Result<PreparedTransfer> prepare(const MulticastPlan& plan) {
  auto sender_timing = scheduled_sender_timing(plan.sender, 0);
  if (!sender_timing) return std::unexpected(sender_timing.error());
  std::vector<ReceiveRowTiming> receiver_timings;
  receiver_timings.reserve(plan.receivers.size());
  for (const Row& row : plan.receivers) {
    auto timing = receive_row_timing(row, 0);
    if (!timing) return std::unexpected(timing.error());
    receiver_timings.push_back(std::move(*timing));
  }
  return PreparedTransfer{std::cref(plan), *sender_timing, std::move(receiver_timings), std::nullopt};
}

Result<PreparedTransfer> prepare(const MulticastPlan& plan, std::uint16_t source,
                                 std::span<const std::uint16_t> receiver_tiles) {
  // Tested before the timings are computed, so a wrong number of tiles is reported ahead of an
  // error in a row.
  if (receiver_tiles.size() != plan.receivers.size()) return schedule_error(ScheduleMessage::ReceiverRowCount);
  auto prepared = prepare(plan);
  if (!prepared) return prepared;
  // The tiles are copied, so the caller's span need not live on. From here check_transfer accepts
  // just this source and these receivers.
  prepared->parties = TransferParties{source, std::vector<std::uint16_t>(receiver_tiles.begin(), receiver_tiles.end())};
  return prepared;
}

Result<void> PreparedTransfer::check_transfer(std::uint16_t source, std::span<const std::uint16_t> receiver_tiles,
                                              std::uint32_t words) const {
  if (receiver_tiles.size() != receivers.size() || receiver_tiles.size() != rows.get().receivers.size()) {
    return schedule_error(ScheduleMessage::ReceiverRowCount);
  }
  // An upper limit, not an equality: a plan of 64 words also passes a transfer of 40.
  if (words > plan_words()) return schedule_error(ScheduleMessage::PreparedTransferWordCount);
  if (!parties) return {};
  if (source != parties->source) return schedule_error(ScheduleMessage::PreparedTransferSource);
  // Order counts as well as content: receivers 4, 7 do not match 7, 4.
  if (!std::ranges::equal(receiver_tiles, parties->receivers)) {
    return schedule_error(ScheduleMessage::PreparedTransferReceivers);
  }
  return {};
}

bool detail::StagedTransfer::matches(std::uint16_t other_source, std::span<const std::uint16_t> other_receivers,
                             const MulticastPlan& other_plan, std::uint32_t other_offset,
                             std::uint32_t other_words) const noexcept {
  // The scalars are compared first and the plan last, so a differing source, offset or length
  // settles the answer before the longer comparisons. The staged updates take no part in the
  // identity.
  return source == other_source && offset == other_offset && words == other_words &&
         std::ranges::equal(receivers, other_receivers) && plan == other_plan;
}

std::ostream& detail::operator<<(std::ostream& out, const StagedTransfer& staged) {
  return detail::DebugRecord(out, "StagedTransfer")
      .field("source", staged.source)
      .field("receivers", staged.receivers)
      .field("plan", staged.plan)
      .field("offset", staged.offset)
      .field("words", staged.words)
      .field("updated_tiles", UpdatedTiles{staged.updates})
      .finish();
}

std::ostream& operator<<(std::ostream& out, const PhasePrograms& programs) {
  return detail::DebugRecord(out, "PhasePrograms")
      .field("programs", ProgramList{programs.programs})
      .field("tile_event_cycles", programs.tile_event_cycles)
      .field("event_cycles", programs.event_cycles)
      .finish();
}

}  // namespace vexil_exchange
