#include <algorithm>
#include <cstdint>
#include <vector>

#include "detail/tile_fields.hpp"
#include "detail/word_fields.hpp"
#include "vexil_exchange/log.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

namespace {

// Send and receive cycles of a multicast must fit an XPIC delay's field.
constexpr std::int64_t kLastMulticastCycle = 4095;
// The placeholder receive pointer of a multicast receiver row, replaced by
// patch_receiver_address.
constexpr std::uint32_t kPlaceholderPointer = 0x14000;

}  // namespace

Result<MulticastPlan> Topology::multicast(std::uint16_t sender_logical, std::span<const std::uint16_t> receivers,
                                          std::uint32_t count, std::uint32_t schedule_offset) const {
  if (auto valid = validate_count(count); !valid) return std::unexpected(valid.error());
  const auto source = physical(sender_logical);
  if (!source) return std::unexpected(source.error());
  if (receivers.empty() || (receivers.size() == 1 && receivers[0] == sender_logical)) {
    return std::unexpected(ExchangeError::receiver_set());
  }

  std::vector<bool> seen(tile_count(), false);
  std::vector<std::uint16_t> receiver_physical;
  std::vector<std::int32_t> mux_times;
  receiver_physical.reserve(receivers.size());
  mux_times.reserve(receivers.size());
  for (std::uint16_t receiver : receivers) {
    const auto p = physical(receiver);
    if (!p || seen[receiver]) return std::unexpected(ExchangeError::receiver_set());
    seen[receiver] = true;
    receiver_physical.push_back(*p);
    mux_times.push_back(time_to_mux(*source, *p));
  }

  // The send waits for the nearest receiver: no receive cycle may be negative.
  const std::int64_t natural_start = std::max<std::int64_t>(-*std::ranges::min_element(mux_times), 0);
  const std::int64_t start_cycle = natural_start + std::int64_t{schedule_offset};
  if (start_cycle > kLastMulticastCycle) return schedule_error(ScheduleMessage::MulticastStartCycle);

  const std::uint32_t send_direction =
      receivers.size() == 1 ? static_cast<std::uint32_t>(direction(*source, receiver_physical[0])) : detail::kSendBothWays;
  const auto sender_row =
      primitive_sender_row(count, send_direction, static_cast<std::int32_t>(start_cycle) - 1);
  if (!sender_row) return std::unexpected(sender_row.error());

  MulticastPlan plan{*sender_row, {}};
  plan.receivers.reserve(receivers.size());
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::int64_t receive_cycle = std::int64_t{mux_times[i]} + start_cycle;
    if (receive_cycle < 0 || receive_cycle > kLastMulticastCycle) return schedule_error(ScheduleMessage::MulticastReceiveCycle);
    Row row{};
    row[0] = kSyncWord;
    // Selects the source so that its payload is taken from receive_cycle on.
    row[1] = delay_xpic(static_cast<std::uint32_t>(receive_cycle), 0, *source);
    const auto tail = ordinary_receiver_tail(count, detail::receiver_phase(receiver_physical[i]), kPlaceholderPointer);
    std::ranges::copy(tail, row.begin() + 2);
    plan.receivers.push_back(row);
  }

  log_event(LogLevel::Debug, kLogTargetRoot, "assembled multicast exchange", [&] {
    // Appended one by one: a braced list of fields holding a vector trips
    // g++ 12's uninitialized-use analysis at -O2.
    std::vector<LogField> fields;
    fields.reserve(4);
    fields.push_back({"sender_logical", std::uint64_t{sender_logical}});
    fields.push_back({"receiver_logical", std::vector<std::uint64_t>(receivers.begin(), receivers.end())});
    fields.push_back({"count", std::uint64_t{count}});
    fields.push_back({"schedule_offset", std::uint64_t{schedule_offset}});
    return fields;
  });
  return plan;
}

}  // namespace vexil_exchange
