#include "vexil_exchange/log.hpp"

namespace vexil_exchange {

namespace detail {
// The logging facility's registration: the one process-wide slot the library keeps.
std::atomic<LogHandler*> installed_log_handler{nullptr};
}  // namespace detail

LogHandler* set_log_handler(LogHandler* handler) noexcept {
  return detail::installed_log_handler.exchange(handler, std::memory_order_acq_rel);
}

}  // namespace vexil_exchange
