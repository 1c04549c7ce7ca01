// The receive-control emitters (receive_emission.hpp) compiled for the
// Chunked sink of whole tile programs.
#include <cstdint>
#include <span>

#include "detail/emission.hpp"
#include "vexil_exchange/schedule/chunked.hpp"

namespace vexil_exchange {

// These are explicit instantiation definitions: the template bodies must be visible through the
// included headers, and each signature must match its template exactly or the build fails.
template Result<void> append_plain_delay(Chunked<std::uint32_t>&, std::uint32_t&, std::uint32_t);
template Result<void> append_plain_delay_aligned(Chunked<std::uint32_t>&, std::uint32_t&, std::uint32_t,
                                                 std::uint32_t);
template Result<void> append_receive_events_record(Chunked<std::uint32_t>&, std::uint32_t&,
                                                   std::span<const ReceiveEvent>, std::uint32_t, bool,
                                                   ReceiveGroupRecord);
// A change to a parameter list in the emitter's header has to be repeated here, since the
// instantiation names each parameter type.
template Result<void> append_receive_events(Chunked<std::uint32_t>&, std::uint32_t&, std::span<const ReceiveEvent>,
                                            std::uint32_t, bool);

}  // namespace vexil_exchange
