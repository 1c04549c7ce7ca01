// Paired multicast plans: 64-bit items sent to whole receiver pairs, whose
// rows set up a paired-receive format instead of the ordinary pointer tail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "detail/checked.hpp"
#include "detail/receive_emission.hpp"
#include "detail/tile_fields.hpp"
#include "detail/word_fields.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/receive_events.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

namespace {

// The pointer is set this many cycles into the format.
constexpr std::uint32_t kPairedPointerLead = 2;
// The row's drain after its last control.
constexpr std::uint32_t kPairedDrainCycles = 7;
// Format operand of a format end; the placeholder pointer that
// patch_receiver_address replaces.
constexpr std::uint32_t kFormatEnd = 0;
constexpr std::uint32_t kPlaceholderPointer = 0;
// A send to every tile of a pair, or to both ways, moving 64-bit items.
constexpr std::uint8_t kWideBothWays = detail::kSendBothWays | detail::kSendControlWideItems;

// XPIC and PIC delays at advance 0, carrying `value`; the emitter sets the advance.
ReceiveEvent xpic_event(std::uint32_t cycles, ReceiveEventKind kind, std::uint32_t selection) {
  return {cycles, delay_xpic(0, 1, selection), kind};
}
ReceiveEvent pic_event(std::uint32_t cycles, ReceiveEventKind kind, std::uint32_t format_flag,
                       std::uint32_t operand) {
  return {cycles, delay_pic(0, format_flag, operand), kind};
}

}  // namespace

Result<bool> Topology::paired_receiver_is_early(std::uint16_t receiver_logical, std::uint16_t sender_logical) const {
  const auto receiver = physical(receiver_logical);
  if (!receiver) return std::unexpected(receiver.error());
  const auto sender = physical(sender_logical);
  if (!sender) return std::unexpected(sender.error());
  return time_to_mux(*sender, *receiver) < time_to_mux(*sender, detail::pair_partner(*receiver));
}

Result<Row> Topology::paired_receiver_row(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                                          std::uint32_t count, std::int32_t minimum_double_mux) const {
  const auto sender = physical(sender_logical);
  if (!sender) return std::unexpected(sender.error());
  const auto receiver = physical(receiver_logical);
  if (!receiver) return std::unexpected(receiver.error());
  const std::uint32_t s = *sender;
  const std::uint32_t r = *receiver;

  // The earliest receiver of the transfer selects its source at cycle 1.
  const std::int64_t epoch_shift = std::max<std::int64_t>(1 - std::int64_t{minimum_double_mux}, 0);
  const std::int64_t source_event = epoch_shift + paired_time_to_mux(s, r);
  if (source_event < 0) return schedule_error(ScheduleMessage::PairedSourceTiming);
  const std::int64_t format_start = source_event + std::int64_t{detail::kReceiveLead} + std::int64_t{detail::receiver_phase(r)};
  // Every event lies within count + 2 cycles of the format start.
  if (format_start + std::int64_t{count} + kPairedPointerLead > std::int64_t{UINT32_MAX}) {
    return schedule_error(ScheduleMessage::PairedReceiveHorizonOverflow);
  }
  const auto at = [](std::int64_t cycles) { return static_cast<std::uint32_t>(cycles); };

  const auto early = paired_receiver_is_early(receiver_logical, sender_logical);
  if (!early) return std::unexpected(early.error());
  std::vector<ReceiveEvent> events;
  events.reserve(5);
  if (*early) {
    // The upper tile of a pair sees the sender's number with bit 1 flipped.
    events.push_back(xpic_event(at(source_event), ReceiveEventKind::PairedSource, s ^ (r & detail::kPairBit)));
    events.push_back(xpic_event(at(source_event + count), ReceiveEventKind::PairedNeutral, kNeutralSelection));
  }
  events.push_back(pic_event(at(format_start), ReceiveEventKind::Format, 1,
                             static_cast<std::uint32_t>(direction(s, r))));
  events.push_back(pic_event(at(format_start + kPairedPointerLead), ReceiveEventKind::PairedPointer, 0,
                             kPlaceholderPointer));
  events.push_back(pic_event(at(format_start + count), ReceiveEventKind::Format, 1, kFormatEnd));
  std::ranges::stable_sort(events, {}, &ReceiveEvent::cycles);

  // The row holds no SENDPICP: every control has a cycle of its own.
  if (std::ranges::adjacent_find(events, {}, &ReceiveEvent::cycles) != events.end()) {
    return schedule_error(ScheduleMessage::PairedReceiveCoincidentControls);
  }
  if (auto valid = validate_receive_events(events); !valid) return std::unexpected(valid.error());
  const auto horizon = detail::checked_add(events.back().cycles, kPairedDrainCycles, ScheduleMessage::PairedReceiveHorizonOverflow);
  if (!horizon) return std::unexpected(horizon.error());

  std::vector<std::uint32_t> words{kSyncWord};
  std::uint32_t clock = 0;
  if (auto emitted = append_receive_events(words, clock, events, *horizon, false); !emitted) {
    return std::unexpected(emitted.error());
  }
  words.push_back(kReturnWord);
  if (words.size() > kRowWords) return schedule_error(ScheduleMessage::PairedReceiveRowCapacity);
  Row row{};
  std::ranges::copy(words, row.begin());
  return row;
}

Result<MulticastPlan> Topology::paired_multicast(std::uint16_t sender_logical,
                                                 std::span<const std::uint16_t> receivers,
                                                 std::uint32_t count) const {
  if (auto valid = validate_count(count); !valid) return std::unexpected(valid.error());

  // The receivers must be a set of complete pairs.
  if (receivers.empty() || receivers.size() % 2 != 0) return std::unexpected(ExchangeError::receiver_set());
  std::vector<bool> listed(tile_count(), false);
  for (const std::uint16_t receiver : receivers) {
    if (receiver >= tile_count() || listed[receiver]) return std::unexpected(ExchangeError::receiver_set());
    listed[receiver] = true;
  }
  for (const std::uint16_t receiver : receivers) {
    const auto partner = paired_logical(receiver);
    if (!partner || !listed[*partner]) return std::unexpected(ExchangeError::receiver_set());
  }

  auto plan = multicast(sender_logical, receivers, count, 0);
  if (!plan) return std::unexpected(plan.error());
  const auto sender = physical(sender_logical);
  if (!sender) return std::unexpected(sender.error());

  // One receiver pair that does not hold the sender takes a directed route;
  // anything else goes both ways.
  std::uint8_t send_control = kWideBothWays;
  if (receivers.size() == 2 && std::ranges::find(receivers, sender_logical) == receivers.end()) {
    const auto first = physical(receivers[0]);
    if (!first) return std::unexpected(first.error());
    send_control = static_cast<std::uint8_t>(static_cast<std::uint32_t>(direction(*sender, *first)) |
                                             detail::kSendControlWideItems);
  }
  if (auto set = set_sender_control(plan->sender, send_control); !set) return std::unexpected(set.error());

  std::int32_t minimum_double_mux = INT32_MAX;
  for (const std::uint16_t receiver : receivers) {
    const auto p = physical(receiver);
    if (!p) return std::unexpected(p.error());
    minimum_double_mux = std::min(minimum_double_mux, paired_time_to_mux(*sender, *p));
  }
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const auto row = paired_receiver_row(sender_logical, receivers[i], count, minimum_double_mux);
    if (!row) return std::unexpected(row.error());
    plan->receivers[i] = *row;
  }
  return plan;
}

}  // namespace vexil_exchange
