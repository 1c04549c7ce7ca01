// Lays out tile schedules by hand in tests, for the cases no sequence of
// schedule operations reaches exactly: writable views of a schedule's state.
// Library code changes schedules only through their operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "detail/schedule_encoder.hpp"
#include "vexil_exchange/schedule/schedule.hpp"

namespace vexil_exchange {

struct TileProgramScheduleTestAccess {
  static Chunked<ScheduledSenderRow>& senders(TileProgramSchedule& s) { return s.senders_; }
  static std::uint32_t& reserved_sender_end(TileProgramSchedule& s) { return s.reserved_sender_end_; }
  static std::vector<std::uint32_t>& base_switches(TileProgramSchedule& s) { return s.base_switches_; }
  static Chunked<ReceiveEvent>& receive_events(TileProgramSchedule& s) { return s.receive_events_; }
  static std::uint32_t& event_cycles(TileProgramSchedule& s) { return s.event_cycles_; }
  static std::optional<ReceiveStream>& receive_stream(TileProgramSchedule& s) { return s.receive_stream_; }
  static detail::SharedOnceCell<EncodedSchedule>& encoded(TileProgramSchedule& s) { return s.encoded_; }
  static std::shared_ptr<const EncodedSchedule>& encoding_prefix(TileProgramSchedule& s) {
    return s.encoding_prefix_;
  }
  static std::size_t& dirty_senders(TileProgramSchedule& s) { return s.dirty_senders_; }
  static std::size_t& dirty_events(TileProgramSchedule& s) { return s.dirty_events_; }
  // Read access to the encoding markers of any schedule.
  static const detail::SharedOnceCell<EncodedSchedule>& encoded(const TileProgramSchedule& s) { return s.encoded_; }
  static const std::shared_ptr<const EncodedSchedule>& encoding_prefix(const TileProgramSchedule& s) {
    return s.encoding_prefix_;
  }
  static std::size_t dirty_senders(const TileProgramSchedule& s) { return s.dirty_senders_; }
  static std::size_t dirty_events(const TileProgramSchedule& s) { return s.dirty_events_; }
};

}  // namespace vexil_exchange
