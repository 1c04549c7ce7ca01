/*
 * Draws a placed phase as an SVG chart, with cycles running across and one row for each tile of
 * the chosen range. The text is built from back to front, because later SVG elements paint over
 * earlier ones: background, grid and labels, row shading, then the transfer bars. Cycles and tiles
 * are turned into coordinates by two small helpers inside timeline_svg, so the grid and the bars
 * share one scale.
 */
#include "vexil_exchange/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vexil_exchange::tool {

namespace {

constexpr double kLeft = 80;         // room for the tile labels
constexpr double kTop = 56;          // title, axis labels and ticks
constexpr double kChartWidth = 1100;
constexpr double kRowHeight = 14;
constexpr double kBottom = 24;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  // Two decimals are always printed, so stripping zeros stops at the point and cannot eat into the
  // whole part: "100.00" becomes "100." and then "100", while "12.50" becomes "12.5".
  if (s.back() == '.') s.pop_back();
  return s;
}

// Distinct, evenly spread hues for consecutive transfers.
std::string colour(std::size_t transfer) {
  // Steps of this angle keep neighbouring indexes far apart on the colour wheel. Transfer 3 gives
  // 412.524, which wraps to a hue of 52.52.
  constexpr double kGoldenAngle = 137.508;
  const double hue = std::fmod(static_cast<double>(transfer) * kGoldenAngle, 360.0);
  return "hsl(" + number(hue) + ",70%,45%)";
}

// A tick step of 1, 2 or 5 times a power of ten giving about ten ticks.
std::uint64_t tick_step(std::uint64_t span) {
  // Candidates grow as 1, 2, 5, 10, 20 and so on until the whole-number quotient is at most 10. A
  // span of 1234 gives 12 at step 100 and 6 at step 200, so 200 is returned. The result is never
  // 0, which the axis loop needs in order to advance.
  std::uint64_t step = 1;
  for (;;) {
    for (const std::uint64_t factor : {1U, 2U, 5U}) {
      if (span / (step * factor) <= 10) return step * factor;
    }
    step *= 10;
  }
}

}  // namespace

std::string timeline_svg(const PhaseFile& phase, const PhaseOutcome& outcome, TileRange range) {
  // The range must not run backwards. Tiles 3 to 7 give 5 rows, and so a height of 56 + 70 + 24 =
  // 150.
  const std::size_t rows = std::size_t{range.last} - range.first + 1;
  // A phase of 0 cycles is drawn as if it had one, which avoids dividing by zero in the scale.
  const std::uint64_t span = std::max<std::uint64_t>(outcome.event_cycles, 1);
  const double scale = kChartWidth / static_cast<double>(span);
  const double height = kTop + static_cast<double>(rows) * kRowHeight + kBottom;
  const double width = kLeft + kChartWidth + 20;
  const auto x_of = [&](std::uint64_t cycle) { return kLeft + static_cast<double>(cycle) * scale; };
  // Meant for tiles inside the range; a lower tile would land above the first row, so the bars are
  // filtered with in_range first.
  const auto y_of = [&](std::uint16_t tile) { return kTop + static_cast<double>(tile - range.first) * kRowHeight; };
  const auto in_range = [&](std::uint16_t tile) { return tile >= range.first && tile <= range.last; };

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
                    number(height) + "\" font-family=\"sans-serif\" font-size=\"10\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + number(kLeft) + "\" y=\"14\" font-size=\"12\">Exchange phase: tiles " +
         std::to_string(range.first) + " to " + std::to_string(range.last) + ", " +
         std::to_string(outcome.event_cycles) +
         " cycles (upper half of a row: sends; lower half: receive windows)</text>\n";

  // Cycle axis along the top, with a faint grid line at every tick.
  svg += "<text x=\"" + number(kLeft + kChartWidth / 2) + "\" y=\"30\" text-anchor=\"middle\">cycle</text>\n";
  const std::uint64_t step = tick_step(span);
  for (std::uint64_t cycle = 0; cycle <= span; cycle += step) {
    const std::string x = number(x_of(cycle));
    svg += "<line x1=\"" + x + "\" y1=\"" + number(kTop - 4) + "\" x2=\"" + x + "\" y2=\"" +
           number(height - kBottom) + "\" stroke=\"#ddd\"/>\n";
    svg += "<text x=\"" + x + "\" y=\"" + number(kTop - 8) + "\" text-anchor=\"middle\">" + std::to_string(cycle) +
           "</text>\n";
  }

  // Tile rows with their labels.
  svg += "<text x=\"8\" y=\"30\">tile</text>\n";
  // The counter is wider than a tile number, so a range ending at the largest 16-bit tile still
  // terminates.
  for (std::size_t row = 0; row < rows; ++row) {
    const auto tile = static_cast<std::uint16_t>(range.first + row);
    const double y = y_of(tile);
    if (row % 2 == 1) {
      svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(y) + "\" width=\"" + number(kChartWidth) +
             "\" height=\"" + number(kRowHeight) + "\" fill=\"#f4f4f4\"/>\n";
    }
    svg += "<text x=\"" + number(kLeft - 6) + "\" y=\"" + number(y + kRowHeight - 3) +
           "\" text-anchor=\"end\">" + std::to_string(tile) + "</text>\n";
  }

  const auto bar = [&](std::uint16_t tile, bool send, std::uint32_t start, std::uint32_t end, std::size_t index) {
    const double x = x_of(start);
    // An end before the start gives a width of 0 instead of wrapping the unsigned subtraction. The
    // minimum of 1 keeps very short payloads visible: one cycle at a scale of 0.5 is still drawn 1
    // wide.
    const double w = std::max(1.0, static_cast<double>(end - std::min(start, end)) * scale);
    // Each bar is 14 / 2 - 1 = 6 high. Sends cover 1 to 7 within the row and receives 7 to 13, so
    // the two halves touch without overlapping.
    const double y = y_of(tile) + (send ? 1.0 : kRowHeight / 2);
    svg += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(w) + "\" height=\"" +
           number(kRowHeight / 2 - 1) + "\" fill=\"" + colour(index) + "\"" + (send ? "" : " fill-opacity=\"0.6\"") +
           "><title>transfer " + std::to_string(index) + ": tile " + std::to_string(tile) +
           (send ? " sends" : " receives") + ", cycles " + std::to_string(start) + ".." + std::to_string(end) +
           "</title></rect>\n";
  };
  // Transfers and timings are paired by index, and the loop stops at the shorter list.
  for (std::size_t i = 0; i < outcome.transfers.size() && i < phase.transfers.size(); ++i) {
    const auto& transfer = phase.transfers[i];
    const auto& timing = outcome.transfers[i].timing;
    // The sender and each receiver are tested separately, so a transfer from outside the range
    // still shows the receivers that lie within it, in the same hue.
    if (in_range(transfer.source)) bar(transfer.source, true, timing.payload_start, timing.payload_end, i);
    for (std::size_t r = 0; r < transfer.receivers.size() && r < timing.receivers.size(); ++r) {
      if (!in_range(transfer.receivers[r])) continue;
      bar(transfer.receivers[r], false, timing.receivers[r].payload_start, timing.receivers[r].payload_end, i);
    }
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace vexil_exchange::tool
