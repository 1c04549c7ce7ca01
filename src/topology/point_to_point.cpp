#include <algorithm>
#include <cassert>
#include <cstdint>

#include "detail/tile_fields.hpp"
#include "detail/word_fields.hpp"
#include "detail/word_forms.hpp"
#include "vexil_exchange/log.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

namespace {

// The receiver's source-selection delay ends at cycle 113, so the payload
// must reach its mux at cycle 112.
constexpr std::int32_t kPointSourceSelectCycle = 112;
// Word 0 of a point-to-point receiver row: the executable row's word 1 (the
// source selection) takes the source's physical number.
constexpr std::uint32_t kPointReceiverPatchIndex = 1;
// Ordinary receive timing, in cycles after the tail starts. The pointer
// write ends receiver_phase + 52 cycles in (its delay field carries
// receiver_phase + kReceiveLead); payloads of up to kReceiveLead words are
// torn down before it, longer ones kTeardownLead cycles before their end.
// The drain delay then lets the last words land.
constexpr std::uint32_t kTeardownLead = 53;
constexpr std::uint32_t kLongDrainField = 56;
constexpr std::uint32_t kShortDrainExtra = 4;
// A sender row lasts at least this many cycles; its closing delay pads it.
constexpr std::int64_t kShortestSenderRowCycles = 6;

}  // namespace

Result<Row> primitive_sender_row(std::uint32_t count, std::uint32_t direction, std::int32_t sender_delay) {
  assert(count >= 1 && "a transfer moves at least one word");
  assert(sender_delay >= -1 && sender_delay <= static_cast<std::int32_t>(detail::kPlainDelayCycles.max()) &&
         "the sender delay fits a plain delay");
  const auto send = encode_send(std::min(count, kMaximumSendWords) - 1, direction, 0);
  if (!send) return std::unexpected(send.error());

  Row row{};
  std::size_t next = 0;
  row[next++] = kSyncWord;
  if (sender_delay >= 0) row[next++] = delay(static_cast<std::uint32_t>(sender_delay));
  row[next++] = *send;
  if (count > kMaximumSendWords) row[next++] = send_off(count - kMaximumSendWords - 1, direction, 0);
  // The delay (sender_delay + 1), the send (count) and the closing delay
  // (closing + 1) together last at least kShortestSenderRowCycles.
  const std::int64_t closing = kShortestSenderRowCycles - 2 - std::int64_t{sender_delay} - std::int64_t{count};
  if (closing >= 0) row[next++] = delay(static_cast<std::uint32_t>(closing));
  row[next++] = kReturnWord;
  return row;
}

std::array<std::uint32_t, 4> ordinary_receiver_tail(std::uint32_t count, std::uint32_t receiver_phase,
                                                    std::uint32_t address) noexcept {
  assert(count >= 1 && count <= kMaxTransferWords && "a valid transfer count");
  assert(receiver_phase + detail::kReceiveLead <= detail::kPicDelayCycles.max() && "the pointer delay fits its field");
  assert(address <= detail::kPicOperand.max() && "a PIC pointer is an 18-bit word address");
  // Both delays write their control with the value's top bit clear: a
  // pointer, and an ordinary (unpaired) selection.
  if (count > detail::kReceiveLead) {
    const std::uint32_t teardown = count > kTeardownLead ? count - kTeardownLead : 0;
    return {delay_pic(receiver_phase + detail::kReceiveLead, 0, address), delay_xpic(teardown, 0, kNeutralSelection),
            delay(kLongDrainField), kReturnWord};
  }
  return {delay_xpic(count - 1, 0, kNeutralSelection), delay_pic(receiver_phase - count + detail::kReceiveLead, 0, address),
          delay(count + kShortDrainExtra), kReturnWord};
}

Result<Plan> Topology::point_to_point(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                                      std::uint32_t count) const {
  if (auto valid = validate_count(count); !valid) return std::unexpected(valid.error());
  if (sender_logical == receiver_logical) return std::unexpected(ExchangeError::duplicate_tile());
  const auto sender = physical(sender_logical);
  if (!sender) return std::unexpected(sender.error());
  const auto receiver = physical(receiver_logical);
  if (!receiver) return std::unexpected(receiver.error());

  const std::int32_t mux_time = time_to_mux(*sender, *receiver);
  const std::uint32_t receiver_phase = detail::receiver_phase(*receiver);
  const std::int64_t sender_delay = std::int64_t{kPointSourceSelectCycle - 1} - mux_time;
  if (sender_delay < -1 || sender_delay > std::int64_t{detail::kPlainDelayCycles.max()}) {
    return schedule_error(ScheduleMessage::SenderDelay);
  }
  const auto sender_row = primitive_sender_row(count, static_cast<std::uint32_t>(direction(*sender, *receiver)),
                                               static_cast<std::int32_t>(sender_delay));
  if (!sender_row) return std::unexpected(sender_row.error());

  Plan plan{*sender_row, {}};
  plan.receiver[0] = kPointReceiverPatchIndex;
  plan.receiver[1] = kSyncWord;
  // The source selection; its XPIC value takes the source's number when the
  // row is finalized or placed.
  plan.receiver[2] = delay_xpic(kPointSourceSelectCycle, 0, 0);
  const auto tail = ordinary_receiver_tail(count, receiver_phase, 0);
  std::ranges::copy(tail, plan.receiver.begin() + 3);

  log_event(LogLevel::Debug, kLogTargetRoot, "assembled point-to-point exchange", [&] {
    return std::vector<LogField>{{"sender_logical", std::uint64_t{sender_logical}},
                                 {"receiver_logical", std::uint64_t{receiver_logical}},
                                 {"count", std::uint64_t{count}}};
  });
  return plan;
}

Result<void> set_sender_control(Row& row, std::uint8_t send_control) {
  if (send_control == 0 || send_control > detail::kSendDirection.max()) return schedule_error(ScheduleMessage::SendControl);
  Row edited = row;
  bool found = false;
  detail::walk_instructions(edited, [&](std::size_t position) {
    std::uint32_t& word = edited[position];
    // A SENDPICP whose control names no direction sends nothing.
    const bool payload =
        is_payload_send(word) || (is_send_control_pair(word) && (detail::kSendDirection.extract(word) & detail::kSendControlDirectionBits) != 0);
    if (payload) {
      word = detail::kSendDirection.replace(word, send_control);
      found = true;
    }
    return true;
  });
  if (!found) return schedule_error(ScheduleMessage::SenderPayload);
  row = edited;
  return {};
}

Result<Row> finalize_point_receiver(const Row& row, std::uint16_t source_physical) {
  const std::uint32_t index = row[0];
  if (index >= kRowWords - 1 || source_physical > detail::kXpicSelection.max()) {
    return schedule_error(ScheduleMessage::PointReceiverPatchIndex);
  }
  Row executable{};
  std::copy(row.begin() + 1, row.end(), executable.begin());
  executable[index] = detail::kXpicSelection.replace(executable[index], source_physical);
  return executable;
}

}  // namespace vexil_exchange
