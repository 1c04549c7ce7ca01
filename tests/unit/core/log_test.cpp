/*
 * Checks that log_event calls its field builder only when an installed handler accepts the event's
 * level. Each builder bumps a counter, which shows whether fields were built, while a recording
 * handler keeps what was delivered. A scoped guard limits how long that handler is installed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexil_exchange/log.hpp"

namespace vexil_exchange {
namespace {

struct Recorded {
  LogLevel level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, LogValue>> fields;
};

class RecordingHandler final : public LogHandler {
 public:
  explicit RecordingHandler(LogLevel minimum) : minimum_(minimum) {}
  bool enabled(LogLevel level, std::string_view) const override { return level >= minimum_; }
  void log(const LogEvent& event) override {
    // Target, message and field names become owned strings, so the record stays readable after the
    // event is gone.
    Recorded r{event.level, std::string(event.target), std::string(event.message), {}};
    for (const auto& f : event.fields) r.fields.emplace_back(std::string(f.name), f.value);
    events.push_back(std::move(r));
  }
  std::vector<Recorded> events;

 private:
  LogLevel minimum_;
};

TEST(LogHook, BuildsNoFieldsWithoutAHandler) {
  int built = 0;
  log_event(LogLevel::Debug, kLogTargetRoot, "event", [&] {
    ++built;
    return std::vector<LogField>{};
  });
  EXPECT_EQ(built, 0);
}

TEST(LogHook, DeliversAcceptedEventsAndSkipsDeclinedOnes) {
  RecordingHandler handler(LogLevel::Info);
  int built = 0;
  {
    ScopedLogHandler guard(handler);
    log_event(LogLevel::Debug, kLogTargetRoot, "declined", [&] {
      ++built;
      return std::vector<LogField>{};
    });
    log_event(LogLevel::Warn, kLogTargetDiagnostic, "accepted", [&] {
      ++built;
      return std::vector<LogField>{{"count", std::uint64_t{3}}, {"tiles", std::vector<std::uint64_t>{1, 2}}};
    });
  }
  // Error passes the Info minimum, so only the end of the guard's scope keeps this builder from
  // running and leaves the count at 1.
  log_event(LogLevel::Error, kLogTargetRoot, "after the guard", [&] {
    ++built;
    return std::vector<LogField>{};
  });
  EXPECT_EQ(built, 1);
  ASSERT_EQ(handler.events.size(), 1u);
  const Recorded& e = handler.events[0];
  EXPECT_EQ(e.level, LogLevel::Warn);
  EXPECT_EQ(e.target, "vexil_exchange::diagnostic");
  EXPECT_EQ(e.message, "accepted");
  ASSERT_EQ(e.fields.size(), 2u);
  EXPECT_EQ(e.fields[0].first, "count");
  EXPECT_EQ(e.fields[0].second, LogValue{std::uint64_t{3}});
  EXPECT_EQ(e.fields[1].first, "tiles");
  // The extra parentheses stop the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(e.fields[1].second, (LogValue{std::vector<std::uint64_t>{1, 2}}));
}

}  // namespace
}  // namespace vexil_exchange
