#include "vexil_exchange/phase/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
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
// Transfers named with their colour in the legend; more are counted.
constexpr std::size_t kLegendTransfers = 12;
constexpr std::size_t kLegendPerRow = 6;
constexpr const char* kEndColour = "#c00000";

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// Distinct, evenly spread hues for consecutive transfers.
std::string colour(std::size_t transfer) {
  constexpr double kGoldenAngle = 137.508;
  const double hue = std::fmod(static_cast<double>(transfer) * kGoldenAngle, 360.0);
  return "hsl(" + number(hue) + ",70%,45%)";
}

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

// One bar to draw: a send or a receive window of one transfer on one tile.
struct Bar {
  std::uint16_t tile;
  bool send;
  std::uint32_t start;
  std::uint32_t end;
  std::size_t transfer;
};

std::vector<Bar> bars_of(std::span<const PhaseTransfer> transfers, const PlacedPhase& outcome) {
  std::vector<Bar> bars;
  for (std::size_t i = 0; i < outcome.transfers.size() && i < transfers.size(); ++i) {
    const auto& transfer = transfers[i];
    const auto& timing = outcome.transfers[i].timing;
    bars.push_back({transfer.source, true, timing.payload_start, timing.payload_end, i});
    for (std::size_t r = 0; r < transfer.receivers.size() && r < timing.receivers.size(); ++r) {
      bars.push_back({transfer.receivers[r], false, timing.receivers[r].payload_start,
                      timing.receivers[r].payload_end, i});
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
  const std::vector<Bar> bars = bars_of(transfers, outcome);
  const PhaseEnd end = phase_end(outcome);
  const auto in_range = [&](std::uint16_t tile) { return tile < row_of.size() && row_of[tile].has_value(); };
  const auto visible = [&](const Bar& bar) {
    return in_range(bar.tile) && bar.end >= shown.first && bar.start <= shown.last;
  };

  // The transfers drawn, for the legend.
  std::vector<std::size_t> drawn;
  for (const Bar& bar : bars) {
    if (visible(bar) && (drawn.empty() || drawn.back() != bar.transfer)) drawn.push_back(bar.transfer);
  }
  const std::size_t named = std::min(drawn.size(), kLegendTransfers);
  const std::size_t legend_rows = 2 + (named + kLegendPerRow - 1) / kLegendPerRow;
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
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + number(kLeft) + "\" y=\"" + number(kTitle) + "\" font-size=\"12\">Exchange phase of " +
         std::to_string(outcome.event_cycles) + " cycles: " + tile_names(tiles) + ", cycles " + std::to_string(shown.first) + " to " +
         std::to_string(shown.last) + "</text>\n";

  // Legend: what the halves of a row mean, what ends the phase, and the
  // colours of the transfers drawn.
  double legend_y = kLegendTop;
  const auto swatch = [&](double x, double y, const std::string& fill, const std::string& extra) {
    return "<rect x=\"" + number(x) + "\" y=\"" + number(y - 9) + "\" width=\"14\" height=\"9\" fill=\"" + fill +
           "\"" + extra + "/>\n";
  };
  svg += swatch(kLeft, legend_y, "#888", "") + "<text x=\"" + number(kLeft + 18) + "\" y=\"" + number(legend_y) +
         "\">send (upper half of a row)</text>\n";
  svg += swatch(kLeft + 190, legend_y, "#888", " fill-opacity=\"0.6\"") + "<text x=\"" + number(kLeft + 208) +
         "\" y=\"" + number(legend_y) + "\">receive window (lower half)</text>\n";
  legend_y += kLegendRow;
  std::string ends = "the phase ends at cycle " + std::to_string(outcome.event_cycles);
  if (end.transfer) ends += " with transfer " + std::to_string(*end.transfer) + " (outlined)";
  if (end.tile) ends += " on tile " + std::to_string(*end.tile) + " (red)";
  svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(legend_y - 9) + "\" x2=\"" + number(kLeft) + "\" y2=\"" +
         number(legend_y) + "\" stroke=\"" + kEndColour + "\" stroke-width=\"2\"/>\n";
  svg += "<text x=\"" + number(kLeft + 8) + "\" y=\"" + number(legend_y) + "\" fill=\"" + kEndColour + "\">" + ends +
         "</text>\n";
  for (std::size_t i = 0; i < named; ++i) {
    if (i % kLegendPerRow == 0) legend_y += kLegendRow;
    const double x = kLeft + static_cast<double>(i % kLegendPerRow) * 110;
    svg += swatch(x, legend_y, colour(drawn[i]), "") + "<text x=\"" + number(x + 18) + "\" y=\"" + number(legend_y) +
           "\">transfer " + std::to_string(drawn[i]) + "</text>\n";
  }
  if (drawn.size() > named) {
    svg += "<text x=\"" + number(kLeft + static_cast<double>(kLegendPerRow) * 110) + "\" y=\"" + number(legend_y) +
           "\">and " + std::to_string(drawn.size() - named) + " more</text>\n";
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

  for (const Bar& bar : bars) {
    if (!visible(bar)) continue;
    const double x = x_of(bar.start);
    const double w = std::max(1.0, x_of(bar.end) - x);
    const double y = y_of(bar.tile) + (bar.send ? 1.0 : kRowHeight / 2);
    const bool ending = end.transfer == bar.transfer;
    svg += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(w) + "\" height=\"" +
           number(kRowHeight / 2 - 1) + "\" fill=\"" + colour(bar.transfer) + "\"" +
           (bar.send ? "" : " fill-opacity=\"0.6\"") +
           // A thin white edge keeps bars that meet in one row apart.
           (ending ? std::string(" stroke=\"") + kEndColour + "\" stroke-width=\"1.5\""
                   : std::string(" stroke=\"white\" stroke-width=\"0.5\"")) +
           "><title>transfer " + std::to_string(bar.transfer) + ": tile " + std::to_string(bar.tile) +
           (bar.send ? " sends" : " receives") + ", cycles " + std::to_string(bar.start) + ".." +
           std::to_string(bar.end) + "</title></rect>\n";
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

}  // namespace vexil_exchange
