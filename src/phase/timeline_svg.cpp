#include "vexil_exchange/phase/timeline.hpp"

#include "detail/transfer_colours.hpp"
#include "vexil_exchange/words/words.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace vexil_exchange {

namespace {

constexpr double kLeft = 80;   // room for the tile labels
constexpr double kTitle = 18;  // baseline of the title
constexpr double kLegendTop = 30;
constexpr double kLegendRow = 16;
constexpr double kRowHeight = 14;
constexpr double kBottom = 24;
constexpr double kRight = 20;
constexpr const char* kEndColour = "#c00000";
// A label is written into a bar this many pixels per character wide.
constexpr double kLabelCharacter = 5.5;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

constexpr const char* kHoldFill = "url(#hold)";
constexpr const char* kSwitchColour = "#333";
constexpr const char* kChainColour = "#c00000";

// A tick step of 1, 2 or 5 times a power of ten giving about one tick per
// 100 pixels.
std::uint64_t tick_step(std::uint64_t span, double width) {
  const auto ticks = static_cast<std::uint64_t>(std::max(2.0, width / 100));
  std::uint64_t step = 1;
  for (;;) {
    for (const std::uint64_t factor : {1U, 2U, 5U}) {
      if (span / (step * factor) <= ticks) return step * factor;
    }
    step *= 10;
  }
}

// One bar to draw: a send, a receive window or a hold of one transfer on
// one tile.
enum class BarKind : std::uint8_t { Send = 0, Receive = 1, Hold = 2 };
struct Bar {
  std::uint16_t tile;
  BarKind kind;
  std::uint32_t start;
  std::uint32_t end;
  std::size_t transfer;
};

// What the whole timeline adds to the transfers' bars: each transfer's
// reserved tiles, the base switches with their cycles, and the chain.
struct Marks {
  std::vector<std::vector<std::uint16_t>> reserved;  // by transfer
  std::span<const BaseSwitch> base_switches;
  std::span<const std::uint32_t> switch_cycles;
  const CriticalChain* chain = nullptr;
};

std::vector<Bar> bars_of(std::span<const PhaseTransfer> transfers, const PlacedPhase& outcome, const Marks& marks) {
  std::vector<Bar> bars;
  for (std::size_t i = 0; i < outcome.transfers.size() && i < transfers.size(); ++i) {
    const auto& transfer = transfers[i];
    const auto& timing = outcome.transfers[i].timing;
    bars.push_back({transfer.source, BarKind::Send, timing.payload_start, timing.payload_end, i});
    for (std::size_t r = 0; r < transfer.receivers.size() && r < timing.receivers.size(); ++r) {
      bars.push_back({transfer.receivers[r], BarKind::Receive, timing.receivers[r].payload_start,
                      timing.receivers[r].payload_end, i});
    }
    if (i < marks.reserved.size()) {
      for (const std::uint16_t tile : marks.reserved[i]) {
        bars.push_back({tile, BarKind::Hold, timing.payload_start, timing.sender_horizon, i});
      }
    }
  }
  return bars;
}


// "tiles 0 to 63" for a run, "tiles 5, 3, 9" otherwise (the first few).
std::string tile_names(std::span<const std::uint16_t> tiles) {
  if (tiles.empty()) return "no tiles";
  bool run = true;
  for (std::size_t i = 1; i < tiles.size(); ++i) run = run && tiles[i] == tiles[i - 1] + 1;
  if (tiles.size() == 1) return "tile " + std::to_string(tiles[0]);
  if (run) return "tiles " + std::to_string(tiles.front()) + " to " + std::to_string(tiles.back());
  constexpr std::size_t kNamed = 8;
  std::string text = "tiles ";
  for (std::size_t i = 0; i < std::min(tiles.size(), kNamed); ++i) text += (i == 0 ? "" : ", ") + std::to_string(tiles[i]);
  if (tiles.size() > kNamed) text += " and " + std::to_string(tiles.size() - kNamed) + " more";
  return text;
}

std::string title_element(const std::string& text) { return "<title>" + text + "</title>"; }

std::string draw(std::span<const PhaseTransfer> transfers, const PlacedPhase& outcome,
                 std::span<const std::uint16_t> tiles, std::optional<CycleWindow> window, const Marks& marks) {
  const CycleWindow shown = window.value_or(CycleWindow{0, std::max<std::uint32_t>(outcome.event_cycles, 1)});
  const std::uint64_t span = std::max<std::uint64_t>(std::uint64_t{shown.last} - shown.first, 1);
  const double chart_width =
      std::clamp(static_cast<double>(span) * kPixelsPerCycle, kMinimumChartWidth, kMaximumChartWidth);
  const double scale = chart_width / static_cast<double>(span);
  const std::size_t rows = tiles.size();
  // The row of each tile drawn.
  std::vector<std::optional<std::size_t>> row_of;
  for (std::size_t row = 0; row < tiles.size(); ++row) {
    if (tiles[row] >= row_of.size()) row_of.resize(tiles[row] + 1);
    row_of[tiles[row]] = row;
  }
  const std::vector<Bar> bars = bars_of(transfers, outcome, marks);
  const std::vector<std::size_t> colour_index = detail::transfer_colours(transfers, outcome, tiles);
  const auto colour = [&](std::size_t transfer) {
    return std::string(detail::kTransferPalette[colour_index[transfer]]);
  };
  const PhaseEnd end = phase_end(outcome);
  const auto in_range = [&](std::uint16_t tile) { return tile < row_of.size() && row_of[tile].has_value(); };
  const auto reaches = [&](std::uint32_t start, std::uint32_t stop) { return stop >= shown.first && start <= shown.last; };
  const auto visible = [&](const Bar& bar) { return in_range(bar.tile) && reaches(bar.start, bar.end); };
  std::vector<bool> on_chain(outcome.transfers.size(), false);
  if (marks.chain != nullptr) {
    for (const ChainStep& step : marks.chain->steps) {
      if (step.transfer && *step.transfer < on_chain.size()) on_chain[*step.transfer] = true;
    }
  }

  const std::size_t legend_rows = marks.chain != nullptr ? 3 : 2;
  const double top = kLegendTop + static_cast<double>(legend_rows) * kLegendRow + 28;  // legend, axis labels, ticks
  const double height = top + static_cast<double>(rows) * kRowHeight + kBottom;
  const double width = kLeft + chart_width + kRight;
  const auto x_of = [&](std::uint64_t cycle) {
    const std::uint64_t clipped = std::clamp<std::uint64_t>(cycle, shown.first, shown.last);
    return kLeft + static_cast<double>(clipped - shown.first) * scale;
  };
  const auto y_of = [&](std::uint16_t tile) { return top + static_cast<double>(*row_of[tile]) * kRowHeight; };

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
                    number(height) + "\" font-family=\"sans-serif\" font-size=\"10\">\n";
  // Holds are hatched: the tile's outgoing path is kept, nothing is sent.
  svg += "<defs><pattern id=\"hold\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\" "
         "patternTransform=\"rotate(45)\"><rect width=\"4\" height=\"4\" fill=\"#eee\"/>"
         "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"4\" stroke=\"#777\" stroke-width=\"1.5\"/></pattern></defs>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + number(kLeft) + "\" y=\"" + number(kTitle) + "\" font-size=\"12\">Exchange phase of " +
         std::to_string(outcome.event_cycles) + " cycles: " + tile_names(tiles) + ", cycles " +
         std::to_string(shown.first) + " to " + std::to_string(shown.last) + "</text>\n";

  // Legend: what the parts of a row mean, what ends the phase, and the chain.
  double legend_y = kLegendTop;
  const auto swatch = [&](double x, double y, const std::string& fill, const std::string& extra) {
    return "<rect x=\"" + number(x) + "\" y=\"" + number(y - 9) + "\" width=\"14\" height=\"9\" fill=\"" + fill +
           "\"" + extra + "/>\n";
  };
  const auto legend_text = [&](double x, const std::string& text, const std::string& extra = {}) {
    return "<text x=\"" + number(x) + "\" y=\"" + number(legend_y) + "\"" + extra + ">" + text + "</text>\n";
  };
  svg += swatch(kLeft, legend_y, "#888", "") + legend_text(kLeft + 18, "send (upper half of a row)");
  svg += swatch(kLeft + 170, legend_y, "#888", " fill-opacity=\"0.6\"") +
         legend_text(kLeft + 188, "receive window (lower half)");
  svg += swatch(kLeft + 340, legend_y, kHoldFill, "") + legend_text(kLeft + 358, "reserved hold");
  svg += swatch(kLeft + 450, legend_y, kSwitchColour, "") + legend_text(kLeft + 468, "base-switch write");
  legend_y += kLegendRow;
  std::string ends = "the phase ends at cycle " + std::to_string(outcome.event_cycles);
  if (end.transfer) ends += " with transfer " + std::to_string(*end.transfer) + " (outlined)";
  if (end.tile) ends += " on tile " + std::to_string(*end.tile) + " (red)";
  svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(legend_y - 9) + "\" x2=\"" + number(kLeft) + "\" y2=\"" +
         number(legend_y) + "\" stroke=\"" + kEndColour + "\" stroke-width=\"2\"/>\n";
  svg += legend_text(kLeft + 8, ends, std::string(" fill=\"") + kEndColour + "\"");
  if (marks.chain != nullptr) {
    legend_y += kLegendRow;
    svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(legend_y - 3) + "\" x2=\"" + number(kLeft + 14) +
           "\" y2=\"" + number(legend_y - 3) + "\" stroke=\"" + kChainColour + "\" stroke-width=\"3\"/>\n";
    svg += legend_text(kLeft + 18, "critical chain: " + std::to_string(marks.chain->steps.size()) +
                                       " steps from cycle 0 to the end, each underlined on the tile it waited on, "
                                       "dashed where one step releases the next; its transfers outlined",
                       std::string(" fill=\"") + kChainColour + "\"");
  }

  // Cycle axis along the top, with a faint grid line at every tick.
  svg += "<text x=\"" + number(kLeft - 6) + "\" y=\"" + number(top - 8) + "\" text-anchor=\"end\">cycle</text>\n";
  svg += "<text x=\"8\" y=\"" + number(top - 8) + "\">tile</text>\n";
  const std::uint64_t step = tick_step(span, chart_width);
  for (std::uint64_t cycle = (shown.first + step - 1) / step * step; cycle <= shown.last; cycle += step) {
    const std::string x = number(x_of(cycle));
    svg += "<line x1=\"" + x + "\" y1=\"" + number(top - 4) + "\" x2=\"" + x + "\" y2=\"" + number(height - kBottom) +
           "\" stroke=\"#ddd\"/>\n";
    svg += "<text x=\"" + x + "\" y=\"" + number(top - 8) + "\" text-anchor=\"middle\">" + std::to_string(cycle) +
           "</text>\n";
  }

  // Tile rows with their labels; the tile that ends the phase in red.
  for (std::size_t row = 0; row < rows; ++row) {
    const std::uint16_t tile = tiles[row];
    const double y = y_of(tile);
    const bool ending = end.tile == tile;
    if (ending || row % 2 == 1) {
      svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(y) + "\" width=\"" + number(chart_width) +
             "\" height=\"" + number(kRowHeight) + "\" fill=\"" + (ending ? "#fde8e8" : "#f4f4f4") + "\"/>\n";
    }
    svg += "<text x=\"" + number(kLeft - 6) + "\" y=\"" + number(y + kRowHeight - 3) + "\" text-anchor=\"end\"" +
           (ending ? std::string(" fill=\"") + kEndColour + "\" font-weight=\"bold\"" : std::string()) + ">" +
           std::to_string(tile) + "</text>\n";
  }

  // Holds first, so that a send of the held tile, which cannot overlap
  // them, still reads on top where they meet.
  for (const BarKind kind : {BarKind::Hold, BarKind::Send, BarKind::Receive}) {
    for (const Bar& bar : bars) {
      if (bar.kind != kind || !visible(bar)) continue;
      const double x = x_of(bar.start);
      const double w = std::max(1.0, x_of(bar.end) - x);
      const double y = y_of(bar.tile) + (kind == BarKind::Receive ? kRowHeight / 2 : 1.0);
      const bool ending = end.transfer == bar.transfer;
      const bool marked = ending || on_chain[bar.transfer];
      std::string title = "transfer " + std::to_string(bar.transfer) + ": tile " + std::to_string(bar.tile);
      switch (kind) {
        case BarKind::Send:
          title += " sends";
          break;
        case BarKind::Receive:
          title += " receives";
          break;
        case BarKind::Hold:
          title += " is held (reserved)";
          break;
      }
      title += ", cycles " + std::to_string(bar.start) + ".." + std::to_string(bar.end);
      if (marks.chain != nullptr && bar.transfer < marks.chain->slack.size()) {
        title += ", slack " + std::to_string(marks.chain->slack[bar.transfer]);
      }
      const std::string fill = kind == BarKind::Hold ? std::string(kHoldFill) : colour(bar.transfer);
      svg += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(w) + "\" height=\"" +
             number(kRowHeight / 2 - 1) + "\" fill=\"" + fill + "\"" +
             (kind == BarKind::Receive ? " fill-opacity=\"0.6\"" : "") +
             // A thin white edge keeps bars that meet in one row apart.
             (marked ? std::string(" stroke=\"") + kEndColour + "\" stroke-width=\"1.5\""
                     : std::string(" stroke=\"white\" stroke-width=\"0.5\"")) +
             ">" + title_element(title) + "</rect>\n";
      const std::string label = std::to_string(bar.transfer);
      if (kind != BarKind::Hold && w >= kLabelCharacter * static_cast<double>(label.size()) + 4) {
        svg += "<text x=\"" + number(x + w / 2) + "\" y=\"" + number(y + kRowHeight / 2 - 2) +
               "\" font-size=\"7\" fill=\"white\" text-anchor=\"middle\" pointer-events=\"none\">" + label +
               "</text>\n";
      }
    }
  }

  // Base-switch writes: the 13 cycles before the new base takes effect.
  for (std::size_t s = 0; s < marks.base_switches.size() && s < marks.switch_cycles.size(); ++s) {
    const std::uint16_t tile = marks.base_switches[s].tile;
    const std::uint32_t effective = marks.switch_cycles[s];
    const std::uint32_t issue = effective >= kExchangeBaseWriteAdvance ? effective - kExchangeBaseWriteAdvance : 0;
    if (!in_range(tile) || !reaches(issue, effective)) continue;
    const double x = x_of(issue);
    svg += "<rect x=\"" + number(x) + "\" y=\"" + number(y_of(tile) + 1) + "\" width=\"" +
           number(std::max(1.0, x_of(effective) - x)) + "\" height=\"" + number(kRowHeight - 2) + "\" fill=\"" +
           kSwitchColour + "\">" +
           title_element("base switch " + std::to_string(s) + ": tile " + std::to_string(tile) +
                             " writes register " + std::to_string(marks.base_switches[s].register_number) +
                             " to its outgoing base, cycles " + std::to_string(issue) + ".." +
                             std::to_string(effective)) +
           "</rect>\n";
  }

  // The chain: each step underlined on its tile from the cycle it was
  // released to the cycle it released the next, and a dashed line where it
  // hands over to the next step on another tile.
  if (marks.chain != nullptr) {
    const auto& steps = marks.chain->steps;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const ChainStep& chain_step = steps[k];
      if (!in_range(chain_step.tile)) continue;
      const double y = y_of(chain_step.tile) + kRowHeight - 1;
      const std::uint32_t from = std::min(chain_step.ready_cycles, chain_step.end_cycles);
      const std::uint32_t to = std::max(chain_step.ready_cycles, chain_step.end_cycles);
      if (reaches(from, to)) {
        svg += "<line x1=\"" + number(x_of(from)) + "\" y1=\"" + number(y) + "\" x2=\"" +
               number(std::max(x_of(to), x_of(from) + 1)) + "\" y2=\"" + number(y) + "\" stroke=\"" + kChainColour +
               "\" stroke-width=\"2.5\">" + title_element("critical chain: " + to_string(chain_step)) +
               "</line>\n";
      }
      // The step after this one in time is the one before it in the chain.
      if (k == 0) continue;
      const ChainStep& next = steps[k - 1];
      if (!in_range(next.tile) || next.tile == chain_step.tile || !reaches(chain_step.end_cycles, chain_step.end_cycles)) {
        continue;
      }
      const std::string x = number(x_of(chain_step.end_cycles));
      svg += "<line x1=\"" + x + "\" y1=\"" + number(y) + "\" x2=\"" + x + "\" y2=\"" +
             number(y_of(next.tile) + kRowHeight - 1) + "\" stroke=\"" + kChainColour +
             "\" stroke-width=\"1\" stroke-dasharray=\"3,2\"/>\n";
    }
  }

  // The end of the phase, where the window shows it.
  if (outcome.event_cycles >= shown.first && outcome.event_cycles <= shown.last) {
    const std::string x = number(x_of(outcome.event_cycles));
    svg += "<line x1=\"" + x + "\" y1=\"" + number(top - 4) + "\" x2=\"" + x + "\" y2=\"" + number(height - kBottom) +
           "\" stroke=\"" + kEndColour + "\" stroke-width=\"2\"/>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace

PhaseEnd phase_end(const PlacedPhase& outcome) {
  PhaseEnd end;
  for (std::size_t i = 0; i < outcome.transfers.size(); ++i) {
    if (outcome.transfers[i].timing.horizon == outcome.event_cycles) {
      end.transfer = i;
      break;
    }
  }
  for (const auto& tile : outcome.tiles) {
    if (tile.event_cycles == outcome.event_cycles && (!end.tile || tile.tile < *end.tile)) end.tile = tile.tile;
  }
  return end;
}

std::string timeline_svg(std::span<const PhaseTransfer> transfers, const PlacedPhase& outcome,
                         std::span<const std::uint16_t> tiles, std::optional<CycleWindow> window) {
  return draw(transfers, outcome, tiles, window, Marks{});
}

PhaseResult<std::string> timeline_svg(const Topology& topology, std::span<const PhaseTransfer> transfers,
                                      std::span<const BaseSwitch> base_switches, const PlacedPhase& phase,
                                      std::optional<std::span<const std::uint16_t>> tiles,
                                      std::optional<CycleWindow> window) {
  auto chain = critical_chain(topology, transfers, base_switches, phase);
  if (!chain) return std::unexpected(chain.error());
  Marks marks{{}, base_switches, phase.base_switch_cycles, &*chain};
  marks.reserved.reserve(transfers.size());
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    auto reserved = resolved_reserved_tiles(topology, transfers[i]);
    if (!reserved) return std::unexpected(PhaseError{PhaseErrorSite::Transfer, i, reserved.error()});
    marks.reserved.push_back(std::move(*reserved));
  }
  if (tiles) return draw(transfers, phase, *tiles, window, marks);
  const std::vector<std::uint16_t> chain_rows = chain_tiles(*chain, transfers);
  return draw(transfers, phase, chain_rows, window, marks);
}

}  // namespace vexil_exchange
