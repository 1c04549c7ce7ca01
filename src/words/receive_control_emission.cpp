// The receive-control emitters (receive_emission.hpp) compiled for the
// std::vector sink of single plan rows.
#include <cstdint>
#include <span>
#include <vector>

#include "detail/receive_emission.hpp"

namespace vexil_exchange {

// Generates the std::vector<std::uint32_t> versions of four emitter templates here, so that code
// which sees only their declarations can link against them; each signature has to agree with its
// template, and a further sink type needs instantiations of its own.
template Result<void> append_plain_delay(std::vector<std::uint32_t>&, std::uint32_t&, std::uint32_t);
template Result<void> append_plain_delay_aligned(std::vector<std::uint32_t>&, std::uint32_t&, std::uint32_t,
                                                 std::uint32_t);
template Result<void> append_receive_events_record(std::vector<std::uint32_t>&, std::uint32_t&,
                                                   std::span<const ReceiveEvent>, std::uint32_t, bool,
                                                   ReceiveGroupRecord);
template Result<void> append_receive_events(std::vector<std::uint32_t>&, std::uint32_t&,
                                            std::span<const ReceiveEvent>, std::uint32_t, bool);

}  // namespace vexil_exchange
