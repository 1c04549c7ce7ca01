// Host transfer planning: one transfer between host memory and a tile split
// into packet chunks that never cross a host page.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <vector>

#include "detail/host_fields.hpp"
#include "vexil_exchange/host/host.hpp"

namespace vexil_exchange {
namespace {

using namespace detail;

// Bytes of an unaligned Short packet: a 32-byte step keeps a 32-byte aligned
// tile address aligned while the host offset is not yet on a Long boundary.
constexpr std::uint32_t kUnalignedStepBytes = 32;
constexpr std::uint32_t kLongUnitBytes = 1u << kLongUnitShift;

[[nodiscard]] bool advance(std::uint32_t& value, std::uint32_t by) noexcept {
  return !__builtin_add_overflow(value, by, &value);
}

// The shared core of both directions. `packet(tile_address, host_offset,
// bytes)` builds a chunk's header; its error ends planning.
template <class PacketFn>
[[nodiscard]] Result<std::vector<HostTransferChunk>> plan_host_transfer(std::uint32_t tile_address,
                                                                        std::uint32_t host_offset,
                                                                        std::uint32_t bytes,
                                                                        std::uint32_t long_max_bytes,
                                                                        PacketFn&& packet) {
  std::vector<HostTransferChunk> chunks;
  std::uint32_t remaining = bytes;
  while (remaining != 0) {
    const std::uint32_t page_bytes = HOST_PAGE_BYTES - host_offset % HOST_PAGE_BYTES;
    const std::uint32_t available = std::min(remaining, page_bytes);
    std::uint32_t count = kUnalignedStepBytes;
    if (host_offset % kLongUnitBytes == 0 && available >= kLongMinBytes) {
      count = std::min(available, long_max_bytes) / kLongUnitBytes * kLongUnitBytes;
    } else if (available <= kShortMaxBytes) {
      count = available;  // the rest of the page or of the transfer
    }
    const Result<HostPacketHeader> header = packet(tile_address, host_offset, count);
    if (!header) return std::unexpected(header.error());
    chunks.push_back(HostTransferChunk{tile_address, host_offset, count, *header});
    if (!advance(tile_address, count) || !advance(host_offset, count)) {
      return std::unexpected(ExchangeError::host_packet());
    }
    remaining -= count;
  }
  return chunks;
}

}  // namespace

Result<std::vector<HostTransferChunk>> plan_host_to_tile(std::uint16_t physical_tile, std::uint32_t tile_address,
                                                         std::uint32_t host_offset, std::uint32_t bytes) {
  if (bytes == 0 || bytes % 4 != 0 || tile_address % kExchangeSlotBytes != 0 || host_offset % 4 != 0) {
    return std::unexpected(ExchangeError::host_packet());
  }
  return plan_host_transfer(tile_address, host_offset, bytes, kLongMaxBytes,
                            [physical_tile](std::uint32_t address, std::uint32_t offset, std::uint32_t count) {
                              return host_to_tile_packet(physical_tile, address, offset, count);
                            });
}

Result<std::vector<HostTransferChunk>> plan_tile_to_host(std::uint16_t physical_tile, std::uint32_t tile_address,
                                                         std::uint32_t host_offset, std::uint32_t bytes) {
  if (bytes == 0 || bytes % 4 != 0 || tile_address % 4 != 0 || host_offset % 4 != 0) {
    return std::unexpected(ExchangeError::host_packet());
  }
  return plan_host_transfer(tile_address, host_offset, bytes, TILE_TO_HOST_MAX_BYTES,
                            [physical_tile](std::uint32_t, std::uint32_t offset, std::uint32_t count) {
                              return tile_to_host_packet(physical_tile, offset, count);
                            });
}

}  // namespace vexil_exchange
