/*
 * Picks a palette index for each placed transfer so that bars drawn close together tend to differ.
 * Sends and receives on the drawn rows become Spans, sorted by row and half. Transfers that follow
 * each other in one half of a row, or overlap in time on adjoining rows, are recorded as
 * neighbours. A single pass in transfer order then gives each the colour least used among its
 * neighbours coloured so far.
 */
#include "detail/transfer_colours.hpp"

#include <algorithm>
#include <optional>
#include <tuple>

namespace vexil_exchange::detail {
namespace {

// A send or a receive window of one transfer on a drawn tile.
struct Span {
  std::size_t row;
  bool receive;
  std::uint32_t start;
  std::uint32_t end;
  std::size_t transfer;
};

}  // namespace

std::vector<std::size_t> transfer_colours(std::span<const PhaseTransfer> transfers, const PlacedPhase& phase,
                                          std::span<const std::uint16_t> rows) {
  std::vector<std::optional<std::size_t>> row_of;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (rows[row] >= row_of.size()) row_of.resize(std::size_t{rows[row]} + 1);
    row_of[rows[row]] = row;
  }
  std::vector<Span> spans;
  const auto add = [&](std::uint16_t tile, bool receive, std::uint32_t start, std::uint32_t end, std::size_t i) {
    // Tiles without a row are ignored, as their bars cannot clash on screen.
    if (tile < row_of.size() && row_of[tile]) spans.push_back({*row_of[tile], receive, start, end, i});
  };
  const std::size_t count = std::min(transfers.size(), phase.transfers.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& timing = phase.transfers[i].timing;
    add(transfers[i].source, false, timing.payload_start, timing.payload_end, i);
    for (std::size_t r = 0; r < transfers[i].receivers.size() && r < timing.receivers.size(); ++r) {
      add(transfers[i].receivers[r], true, timing.receivers[r].payload_start, timing.receivers[r].payload_end, i);
    }
  }
  // The two passes below rely on this order: spans of one row are contiguous, and those of one
  // half follow each other by start.
  std::ranges::sort(spans, {}, [](const Span& s) { return std::tuple(s.row, s.receive, s.start, s.transfer); });

  // A pair that meets twice is listed twice and so weighs more in the colour count.
  std::vector<std::vector<std::size_t>> neighbours(phase.transfers.size());
  const auto meet = [&](std::size_t a, std::size_t b) {
    if (a == b) return;
    neighbours[a].push_back(b);
    neighbours[b].push_back(a);
  };
  for (std::size_t k = 1; k < spans.size(); ++k) {
    const Span& a = spans[k - 1];
    const Span& b = spans[k];
    if (a.row == b.row && a.receive == b.receive) meet(a.transfer, b.transfer);
  }
  // Spans of rows drawn next to each other that overlap in time.
  std::size_t previous_row_begin = 0;
  std::size_t row_begin = 0;
  // Runs one past the end so that the last row is compared too.
  for (std::size_t k = 0; k <= spans.size(); ++k) {
    if (k < spans.size() && spans[k].row == spans[row_begin].row) continue;
    if (row_begin > 0 && spans[row_begin].row == spans[previous_row_begin].row + 1) {
      for (std::size_t a = previous_row_begin; a < row_begin; ++a) {
        for (std::size_t b = row_begin; b < k; ++b) {
          // Spans that only touch, such as 0 to 10 and 10 to 20, do not overlap.
          if (spans[a].start < spans[b].end && spans[b].start < spans[a].end) meet(spans[a].transfer, spans[b].transfer);
        }
      }
    }
    previous_row_begin = row_begin;
    row_begin = k;
  }

  constexpr std::size_t kColours = kTransferPalette.size();
  // One past the last palette index, marking transfers not yet coloured.
  constexpr std::size_t kNone = kColours;
  std::vector<std::size_t> colour(phase.transfers.size(), kNone);
  for (std::size_t t = 0; t < colour.size(); ++t) {
    std::array<std::size_t, kColours> uses{};
    for (const std::size_t n : neighbours[t]) {
      if (colour[n] != kNone) ++uses[colour[n]];
    }
    // Among the least used, the first after the previous transfer's colour,
    // so that unrelated transfers still spread over the palette.
    const std::size_t first = t == 0 ? 0 : (colour[t - 1] + 1) % kColours;
    std::size_t best = first;
    for (std::size_t k = 0; k < kColours; ++k) {
      const std::size_t c = (first + k) % kColours;
      // The strict comparison keeps the earliest candidate on a tie.
      if (uses[c] < uses[best]) best = c;
    }
    colour[t] = best;
  }
  return colour;
}

}  // namespace vexil_exchange::detail
