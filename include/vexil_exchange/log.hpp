// The library's logging hook: structured events with a level, a target (the
// module path), a message and named fields, delivered to a handler the
// caller installs. With no handler installed an event costs one atomic load
// and builds nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vexil_exchange {

enum class LogLevel : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// A field value: an unsigned or signed integer, a text, or a list of
// unsigned integers (for example the receiver tiles of a multicast).
using LogValue = std::variant<std::uint64_t, std::int64_t, std::string, std::vector<std::uint64_t>>;

struct LogField {
  std::string_view name;
  LogValue value;
};

struct LogEvent {
  LogLevel level;
  std::string_view target;
  std::string_view message;
  std::span<const LogField> fields;
};

// A caller's sink. `enabled` lets a handler decline events before their
// fields are built; `log` receives the events it accepted. Handlers may be
// called from several threads at once.
class LogHandler {
 public:
  virtual ~LogHandler() = default;
  [[nodiscard]] virtual bool enabled(LogLevel level, std::string_view target) const {
    (void)level;
    (void)target;
    return true;
  }
  virtual void log(const LogEvent& event) = 0;
};

namespace detail {
extern std::atomic<LogHandler*> installed_log_handler;
}

// Installs `handler` (or none, for nullptr) and returns the one it replaces.
// The caller keeps the handler alive while it is installed.
LogHandler* set_log_handler(LogHandler* handler) noexcept;

// Installs a handler for the lifetime of the guard, then restores the previous one.
class ScopedLogHandler {
 public:
  explicit ScopedLogHandler(LogHandler& handler) noexcept : previous_(set_log_handler(&handler)) {}
  ~ScopedLogHandler() { set_log_handler(previous_); }
  ScopedLogHandler(const ScopedLogHandler&) = delete;
  ScopedLogHandler& operator=(const ScopedLogHandler&) = delete;

 private:
  LogHandler* previous_;
};

// Emits an event whose fields `make_fields()` builds (a container of
// LogField). The fields are built only when a handler is installed and wants
// the event.
template <class MakeFields>
void log_event(LogLevel level, std::string_view target, std::string_view message,
               MakeFields&& make_fields) {
  LogHandler* handler = detail::installed_log_handler.load(std::memory_order_acquire);
  if (handler == nullptr) return;
  if (!handler->enabled(level, target)) return;
  const auto fields = std::forward<MakeFields>(make_fields)();
  handler->log(LogEvent{level, target, message, std::span<const LogField>(fields.data(), fields.size())});
}

// Targets of the library's modules.
inline constexpr std::string_view kLogTargetRoot = "vexil_exchange";
inline constexpr std::string_view kLogTargetDiagnostic = "vexil_exchange::diagnostic";

}  // namespace vexil_exchange
