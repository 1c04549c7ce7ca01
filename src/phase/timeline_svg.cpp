/*
 * Draws a placed exchange phase as one SVG string, with a row per tile and cycles running to the
 * right. Both timeline_svg overloads end in TimelineDrawing, which appends each part to a single
 * string. The overload taking a topology first works out the critical chain and the reserved tiles
 * and hands them over in Marks; the other passes empty Marks, which leaves out holds, switches and
 * chain. Frame turns cycles into x and tiles into y for the chart. SVG paints later elements over
 * earlier ones, so the order of the drawing steps decides what covers what.
 */
#include "vexil_exchange/phase/timeline.hpp"

#include "detail/timeline_items.hpp"
#include "detail/transfer_colours.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vexil_exchange {

namespace {

constexpr double kLeft = 80;   // room for the tile labels
constexpr double kTitle = 18;  // baseline of the title
constexpr double kLegendTop = 30;
constexpr double kLegendRow = 16;
constexpr double kRowHeight = 14;
// Space below the last row; the grid lines and the end line stop where it begins.
constexpr double kBottom = 24;
constexpr double kRight = 20;
// A label is written into a bar this many pixels per character wide.
constexpr double kLabelCharacter = 5.5;

// Formats a coordinate with at most two decimals. Trailing zeros go first and then a bare point:
// 18 becomes "18.00", "18." and "18", while 12.5 becomes "12.5". The loop halts at the point, so
// zeros of the whole part, as in 100, are kept.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// Refers by id to the pattern that draw_heading defines, so the two names must change together.
constexpr const char* kHoldFill = "url(#hold)";

// A tick step of 1, 2 or 5 times a power of ten giving about one tick per
// 100 pixels.
std::uint64_t tick_step(std::uint64_t span, double width) {
  // Aims for at least two ticks, however narrow the chart is.
  const auto ticks = static_cast<std::uint64_t>(std::max(2.0, width / 100));
  std::uint64_t step = 1;
  for (;;) {
    for (const std::uint64_t factor : {1U, 2U, 5U}) {
      // Takes the first step in the series 1, 2, 5, 10, 20, 50 and so on that is coarse enough. A
      // span of 1000 cycles on 800 pixels allows 8 ticks: step 100 gives 10, which is too many,
      // and step 200 gives 5, so 200 is returned.
      if (span / (step * factor) <= ticks) return step * factor;
    }
    step *= 10;
  }
}

using detail::BarKind;

// "tiles 0 to 63" for a run, "tiles 5, 3, 9" otherwise (the first few).
std::string tile_names(std::span<const std::uint16_t> tiles) {
  // Must come first, because front() and back() below need at least one tile.
  if (tiles.empty()) return "no tiles";
  bool run = true;
  // A run rises by exactly one each time, so a repeated or descending tile breaks it. The sum is
  // done in int, so 65535 followed by 0 does not count as a run.
  for (std::size_t i = 1; i < tiles.size(); ++i) run = run && tiles[i] == tiles[i - 1] + 1;
  if (tiles.size() == 1) return "tile " + std::to_string(tiles[0]);
  if (run) return "tiles " + std::to_string(tiles.front()) + " to " + std::to_string(tiles.back());
  constexpr std::size_t kNamed = 8;
  std::string text = "tiles ";
  for (std::size_t i = 0; i < std::min(tiles.size(), kNamed); ++i) text += (i == 0 ? "" : ", ") + std::to_string(tiles[i]);
  // Ten scattered tiles are written as the first eight "and 2 more", which keeps the title line
  // short.
  if (tiles.size() > kNamed) text += " and " + std::to_string(tiles.size() - kNamed) + " more";
  return text;
}

// Viewers show a title child as the tooltip of its parent element. The text goes in as it is, so
// it must not hold markup characters.
std::string title_element(const std::string& text) { return "<title>" + text + "</title>"; }

// What the whole timeline adds to the transfers' bars: each transfer's
// reserved tiles, the base switches with their cycles, and the chain.
struct Marks {
  // Left empty, no hold bars are drawn.
  std::vector<std::vector<std::uint16_t>> reserved;  // by transfer
  std::span<const BaseSwitch> base_switches;
  std::span<const std::uint32_t> switch_cycles;
  // Borrowed, not owned. Null means no chain: the legend has one row fewer, tooltips carry no
  // slack and nothing is marked as on the chain.
  const CriticalChain* chain = nullptr;
};

// Where things go: the cycles shown across the chart, the tiles' rows down
// it, and the size of the whole drawing.
class Frame {
 public:
  // Without a window the whole phase is shown, from cycle 0 to its length. The length is raised to
  // at least 1 so that an empty phase still has a span to divide by. A given window must have its
  // first cycle no later than its last. With two legend rows the tile rows start at 30 + 2 * 16 +
  // 28 = 90, so ten tiles make a drawing 90 + 140 + 24 = 254 pixels high.
  Frame(const PlacedPhase& outcome, std::span<const std::uint16_t> tiles, std::optional<CycleWindow> window,
        std::size_t legend_rows)
      : shown(window.value_or(CycleWindow{0, std::max<std::uint32_t>(outcome.event_cycles, 1)})),
        span(std::max<std::uint64_t>(std::uint64_t{shown.last} - shown.first, 1)),
        chart_width(std::clamp(static_cast<double>(span) * kPixelsPerCycle, kMinimumChartWidth, kMaximumChartWidth)),
        top(kLegendTop + static_cast<double>(legend_rows) * kLegendRow + 28),  // legend, axis labels, ticks
        height(top + static_cast<double>(tiles.size()) * kRowHeight + kBottom),
        width(kLeft + chart_width + kRight),
        scale_(chart_width / static_cast<double>(span)) {
    // Builds the reverse lookup from tile to row. A tile listed twice keeps the row of its last
    // mention, though the height still counts both.
    for (std::size_t row = 0; row < tiles.size(); ++row) {
      if (tiles[row] >= row_of_.size()) row_of_.resize(tiles[row] + 1);
      row_of_[tiles[row]] = row;
    }
  }

  // Must hold before y_of is called for a tile, since y_of reads the row without checking that
  // there is one.
  [[nodiscard]] bool in_range(std::uint16_t tile) const {
    return tile < row_of_.size() && row_of_[tile].has_value();
  }
  // Both ends are inclusive, so a range that only touches the edge of the window still counts.
  [[nodiscard]] bool reaches(std::uint32_t start, std::uint32_t stop) const {
    return stop >= shown.first && start <= shown.last;
  }
  [[nodiscard]] bool visible(const detail::TimelineBar& bar) const {
    return in_range(bar.tile) && reaches(bar.start, bar.end);
  }
  // Cycles outside the window are moved to its nearest edge, which cuts long bars at the chart's
  // border: in a window of 100 to 200, a bar from 50 to 150 starts at kLeft. Callers therefore
  // test visibility first, or something wholly outside would appear on the edge.
  [[nodiscard]] double x_of(std::uint64_t cycle) const {
    const std::uint64_t clipped = std::clamp<std::uint64_t>(cycle, shown.first, shown.last);
    return kLeft + static_cast<double>(clipped - shown.first) * scale_;
  }
  [[nodiscard]] double y_of(std::uint16_t tile) const {
    return top + static_cast<double>(*row_of_[tile]) * kRowHeight;
  }

  // These members are initialised in the order declared here, and later ones are computed from
  // earlier ones: span from shown, chart_width from span, height from top. Moving one above a
  // member it depends on would make it read an unset value.
  const CycleWindow shown;
  const std::uint64_t span;
  const double chart_width;
  const double top;
  const double height;
  const double width;

 private:
  // Pixels per cycle after the chart width is clamped, so it differs from kPixelsPerCycle for very
  // short or very long spans.
  double scale_;
  std::vector<std::optional<std::size_t>> row_of_;  // by tile: its row, if drawn
};

// One timeline drawn step by step into `svg`.
class TimelineDrawing {
 public:
  // Keeps references and spans to its arguments, so they must outlive the object. The legend row
  // count given to the frame, three with a chain and two without, has to match the rows
  // draw_legend writes, or the legend would run into the axis.
  TimelineDrawing(std::span<const PhaseTransfer> transfers, const PlacedPhase& outcome,
                  std::span<const std::uint16_t> tiles, std::optional<CycleWindow> window, const Marks& marks)
      : transfers_(transfers),
        outcome_(outcome),
        tiles_(tiles),
        marks_(marks),
        frame_(outcome, tiles, window, marks.chain != nullptr ? 3 : 2),
        end_(phase_end(outcome)),
        on_chain_(outcome.transfers.size(), false) {
    if (marks.chain == nullptr) return;
    for (const ChainStep& step : marks.chain->steps) {
      // A step need not belong to a transfer, and several steps may name the same one.
      if (step.transfer && *step.transfer < on_chain_.size()) on_chain_[*step.transfer] = true;
    }
  }

  // Good for one call, since the finished string is moved out. The heading must come first because
  // it assigns the string and opens the svg element, while the other steps append. Rows come after
  // the axis, so shaded rows cover the grid lines, and the end line is painted last, on top of
  // everything.
  [[nodiscard]] std::string draw() {
    draw_heading();
    draw_legend();
    draw_axis();
    draw_rows();
    draw_bars();
    draw_switches();
    draw_chain();
    draw_end();
    svg_ += "</svg>\n";
    return std::move(svg_);
  }

 private:
  void draw_heading() {
    // Starts the string afresh rather than appending to it.
    svg_ = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(frame_.width) + "\" height=\"" +
           number(frame_.height) + "\" font-family=\"sans-serif\" font-size=\"10\">\n";
    // Holds are hatched: the tile's outgoing path is kept, nothing is sent.
    svg_ += "<defs><pattern id=\"hold\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\" "
            "patternTransform=\"rotate(45)\"><rect width=\"4\" height=\"4\" fill=\"#eee\"/>"
            "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"4\" stroke=\"#777\" stroke-width=\"1.5\"/></pattern></defs>\n";
    // Paints a white page, as an SVG has no background of its own.
    svg_ += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg_ += "<text x=\"" + number(kLeft) + "\" y=\"" + number(kTitle) + "\" font-size=\"12\">Exchange phase of " +
            std::to_string(outcome_.event_cycles) + " cycles: " + tile_names(tiles_) + ", cycles " +
            std::to_string(frame_.shown.first) + " to " + std::to_string(frame_.shown.last) + "</text>\n";
  }

  // What the parts of a row mean, what ends the phase, and the chain.
  void draw_legend() {
    double legend_y = kLegendTop;
    // Takes the text baseline as y and places the box on the 9 pixels above it, so that box and
    // caption line up.
    const auto swatch = [&](double x, double y, const std::string& fill, const std::string& extra) {
      return "<rect x=\"" + number(x) + "\" y=\"" + number(y - 9) + "\" width=\"14\" height=\"9\" fill=\"" + fill +
             "\"" + extra + "/>\n";
    };
    // Reads legend_y by reference, so advancing that variable moves all captions written
    // afterwards to the next row.
    const auto legend_text = [&](double x, const std::string& text, const std::string& extra = {}) {
      return "<text x=\"" + number(x) + "\" y=\"" + number(legend_y) + "\"" + extra + ">" + text + "</text>\n";
    };
    svg_ += swatch(kLeft, legend_y, "#888", "") + legend_text(kLeft + 18, "send (upper half of a row)");
    svg_ += swatch(kLeft + 170, legend_y, "#888", " fill-opacity=\"0.6\"") +
            legend_text(kLeft + 188, "receive window (lower half)");
    svg_ += swatch(kLeft + 340, legend_y, kHoldFill, "") + legend_text(kLeft + 358, "reserved hold");
    svg_ += swatch(kLeft + 450, legend_y, detail::kSwitchColour, "") + legend_text(kLeft + 468, "base-switch write");
    legend_y += kLegendRow;
    // Either part of the sentence is left out when phase_end found no transfer or no tile.
    std::string ends = "the phase ends at cycle " + std::to_string(outcome_.event_cycles);
    if (end_.transfer) ends += " with transfer " + std::to_string(*end_.transfer) + " (outlined)";
    if (end_.tile) ends += " on tile " + std::to_string(*end_.tile) + " (red)";
    svg_ += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(legend_y - 9) + "\" x2=\"" + number(kLeft) +
            "\" y2=\"" + number(legend_y) + "\" stroke=\"" + detail::kEndColour + "\" stroke-width=\"2\"/>\n";
    svg_ += legend_text(kLeft + 8, ends, std::string(" fill=\"") + detail::kEndColour + "\"");
    // Returning here leaves two legend rows, the number the frame reserved for a drawing without a
    // chain.
    if (marks_.chain == nullptr) return;
    legend_y += kLegendRow;
    svg_ += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(legend_y - 3) + "\" x2=\"" + number(kLeft + 14) +
            "\" y2=\"" + number(legend_y - 3) + "\" stroke=\"" + detail::kChainColour + "\" stroke-width=\"3\"/>\n";
    svg_ += legend_text(kLeft + 18, "critical chain: " + std::to_string(marks_.chain->steps.size()) +
                                        " steps from cycle 0 to the end, each underlined on the tile it waited on, "
                                        "dashed where one step releases the next; its transfers outlined",
                        std::string(" fill=\"") + detail::kChainColour + "\"");
  }

  // The cycle axis along the top, with a faint grid line at every tick.
  void draw_axis() {
    const double top = frame_.top;
    svg_ += "<text x=\"" + number(kLeft - 6) + "\" y=\"" + number(top - 8) + "\" text-anchor=\"end\">cycle</text>\n";
    svg_ += "<text x=\"8\" y=\"" + number(top - 8) + "\">tile</text>\n";
    const CycleWindow& shown = frame_.shown;
    const std::uint64_t step = tick_step(frame_.span, frame_.chart_width);
    // Begins at the first multiple of the step inside the window: with a step of 100 and a window
    // from 250, (250 + 99) / 100 * 100 gives 300. The 64-bit counter can pass the last 32-bit
    // cycle without wrapping, so the loop ends.
    for (std::uint64_t cycle = (shown.first + step - 1) / step * step; cycle <= shown.last; cycle += step) {
      const std::string x = number(frame_.x_of(cycle));
      svg_ += "<line x1=\"" + x + "\" y1=\"" + number(top - 4) + "\" x2=\"" + x + "\" y2=\"" +
              number(frame_.height - kBottom) + "\" stroke=\"#ddd\"/>\n";
      svg_ += "<text x=\"" + x + "\" y=\"" + number(top - 8) + "\" text-anchor=\"middle\">" + std::to_string(cycle) +
              "</text>\n";
    }
  }

  // The tile rows with their labels; the tile that ends the phase in red.
  void draw_rows() {
    for (std::size_t row = 0; row < tiles_.size(); ++row) {
      const std::uint16_t tile = tiles_[row];
      const double y = frame_.y_of(tile);
      // An unset ending tile compares unequal to every tile, so no row is marked then.
      const bool ending = end_.tile == tile;
      // Every second row is shaded to guide the eye, and the ending row gets its own tint whatever
      // its position.
      if (ending || row % 2 == 1) {
        svg_ += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(y) + "\" width=\"" + number(frame_.chart_width) +
                "\" height=\"" + number(kRowHeight) + "\" fill=\"" + (ending ? "#fde8e8" : "#f4f4f4") + "\"/>\n";
      }
      svg_ += "<text x=\"" + number(kLeft - 6) + "\" y=\"" + number(y + kRowHeight - 3) + "\" text-anchor=\"end\"" +
              (ending ? std::string(" fill=\"") + detail::kEndColour + "\" font-weight=\"bold\"" : std::string()) +
              ">" + std::to_string(tile) + "</text>\n";
    }
  }

  // Holds first, so that a send of the held tile, which cannot overlap
  // them, still reads on top where they meet.
  void draw_bars() {
    // Each bar's index is below the number of placed transfers, which is also the size of
    // colour_index and on_chain_, so the lookups by index below stay in bounds.
    const std::vector<detail::TimelineBar> bars = detail::transfer_bars(transfers_, outcome_, marks_.reserved);
    // Gets the drawn tiles as well, because which transfers need different colours depends on
    // which rows end up next to each other.
    const std::vector<std::size_t> colour_index = detail::transfer_colours(transfers_, outcome_, tiles_);
    for (const BarKind kind : {BarKind::Hold, BarKind::Send, BarKind::Receive}) {
      for (const detail::TimelineBar& bar : bars) {
        if (bar.kind == kind && frame_.visible(bar)) draw_bar(bar, detail::kTransferPalette[colour_index[bar.index]]);
      }
    }
  }

  void draw_bar(const detail::TimelineBar& bar, std::string_view colour) {
    const BarKind kind = bar.kind;
    const double x = frame_.x_of(bar.start);
    // At least one pixel wide, so that a very short transfer does not vanish on a compressed axis.
    const double w = std::max(1.0, frame_.x_of(bar.end) - x);
    // Splits the 14-pixel row in two: sends and holds cover pixels 1 to 7 and receives 7 to 13. A
    // tile that sends and receives at once shows both.
    const double y = frame_.y_of(bar.tile) + (kind == BarKind::Receive ? kRowHeight / 2 : 1.0);
    const bool ending = end_.transfer == bar.index;
    const bool marked = ending || on_chain_[bar.index];
    const std::string fill = kind == BarKind::Hold ? std::string(kHoldFill) : std::string(colour);
    svg_ += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(w) + "\" height=\"" +
            number(kRowHeight / 2 - 1) + "\" fill=\"" + fill + "\"" +
            (kind == BarKind::Receive ? " fill-opacity=\"0.6\"" : "") +
            // A thin white edge keeps bars that meet in one row apart.
            (marked ? std::string(" stroke=\"") + detail::kEndColour + "\" stroke-width=\"1.5\""
                    : std::string(" stroke=\"white\" stroke-width=\"0.5\"")) +
            ">" + title_element(bar_title(bar)) + "</rect>\n";
    const std::string label = std::to_string(bar.index);
    // The number is written only where it fits: transfer 12 needs 5.5 * 2 + 4 = 15 pixels.
    // Narrower bars still give their index in the tooltip. Holds are left without one, as white
    // text would be lost on the hatching.
    if (kind != BarKind::Hold && w >= kLabelCharacter * static_cast<double>(label.size()) + 4) {
      svg_ += "<text x=\"" + number(x + w / 2) + "\" y=\"" + number(y + kRowHeight / 2 - 2) +
              "\" font-size=\"7\" fill=\"white\" text-anchor=\"middle\" pointer-events=\"none\">" + label +
              "</text>\n";
    }
  }

  // Uses the bar's own cycles, not the clipped ones, so the tooltip gives the full range even when
  // the window cuts the bar.
  [[nodiscard]] std::string bar_title(const detail::TimelineBar& bar) const {
    std::string title = "transfer " + std::to_string(bar.index) + ": tile " + std::to_string(bar.tile);
    switch (bar.kind) {
      case BarKind::Send:
        title += " sends";
        break;
      case BarKind::Receive:
        title += " receives";
        break;
      case BarKind::Hold:
        title += " is held (reserved)";
        break;
      case BarKind::Switch:
        break;
    }
    title += ", cycles " + std::to_string(bar.start) + ".." + std::to_string(bar.end);
    // Slack is stored by transfer index and appears only when a chain was worked out.
    if (marks_.chain != nullptr && bar.index < marks_.chain->slack.size()) {
      title += ", slack " + std::to_string(marks_.chain->slack[bar.index]);
    }
    return title;
  }

  // The base-switch writes: the cycles before the new base takes effect.
  void draw_switches() {
    // Switches and their cycles are paired by position. Both lists are empty in the plain
    // overload, so nothing is drawn there.
    for (std::size_t s = 0; s < marks_.base_switches.size() && s < marks_.switch_cycles.size(); ++s) {
      const detail::TimelineBar bar = detail::switch_bar(s, marks_.base_switches[s], marks_.switch_cycles[s]);
      if (!frame_.visible(bar)) continue;
      const double x = frame_.x_of(bar.start);
      // Fills nearly the full height of the row, unlike the half-height transfer bars, and covers
      // them where they meet.
      svg_ += "<rect x=\"" + number(x) + "\" y=\"" + number(frame_.y_of(bar.tile) + 1) + "\" width=\"" +
              number(std::max(1.0, frame_.x_of(bar.end) - x)) + "\" height=\"" + number(kRowHeight - 2) +
              "\" fill=\"" + detail::kSwitchColour + "\">" +
              title_element("base switch " + std::to_string(s) + ": tile " + std::to_string(bar.tile) +
                            " writes register " + std::to_string(marks_.base_switches[s].register_number) +
                            " to its outgoing base, cycles " + std::to_string(bar.start) + ".." +
                            std::to_string(bar.end)) +
              "</rect>\n";
    }
  }

  // The chain: each step underlined on its tile, and a dashed line where it
  // hands over to the next step on another tile.
  void draw_chain() {
    if (marks_.chain == nullptr) return;
    const auto& steps = marks_.chain->steps;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const ChainStep& chain_step = steps[k];
      // A step on a tile that is not drawn loses both its underline and its link to the next step.
      if (!frame_.in_range(chain_step.tile)) continue;
      const double y = frame_.y_of(chain_step.tile) + kRowHeight - 1;
      const detail::ChainUnderline underline = detail::chain_underline(chain_step);
      if (frame_.reaches(underline.first, underline.last)) {
        const double from = frame_.x_of(underline.first);
        // Stretched to at least one pixel, as a step may begin and end on the same cycle.
        svg_ += "<line x1=\"" + number(from) + "\" y1=\"" + number(y) + "\" x2=\"" +
                number(std::max(frame_.x_of(underline.last), from + 1)) + "\" y2=\"" + number(y) + "\" stroke=\"" +
                detail::kChainColour + "\" stroke-width=\"2.5\">" +
                title_element("critical chain: " + to_string(chain_step)) + "</line>\n";
      }
      // The step after this one in time is the one before it in the chain.
      if (k == 0) continue;
      const ChainStep& next = steps[k - 1];
      // A link needs both rows drawn and two different tiles, since on one tile the underlines
      // share a row already. The hand-over cycle must also lie in the window, or x_of would place
      // the dashed line on the chart's edge at a wrong cycle.
      if (!frame_.in_range(next.tile) || next.tile == chain_step.tile ||
          !frame_.reaches(chain_step.end_cycles, chain_step.end_cycles)) {
        continue;
      }
      const std::string x = number(frame_.x_of(chain_step.end_cycles));
      svg_ += "<line x1=\"" + x + "\" y1=\"" + number(y) + "\" x2=\"" + x + "\" y2=\"" +
              number(frame_.y_of(next.tile) + kRowHeight - 1) + "\" stroke=\"" + detail::kChainColour +
              "\" stroke-width=\"1\" stroke-dasharray=\"3,2\"/>\n";
    }
  }

  // The end of the phase, where the window shows it.
  void draw_end() {
    const std::uint32_t length = outcome_.event_cycles;
    // Skipped outside the window, because clipping would otherwise draw the end at the chart's
    // border.
    if (length < frame_.shown.first || length > frame_.shown.last) return;
    const std::string x = number(frame_.x_of(length));
    svg_ += "<line x1=\"" + x + "\" y1=\"" + number(frame_.top - 4) + "\" x2=\"" + x + "\" y2=\"" +
            number(frame_.height - kBottom) + "\" stroke=\"" + detail::kEndColour + "\" stroke-width=\"2\"/>\n";
  }

  std::span<const PhaseTransfer> transfers_;
  const PlacedPhase& outcome_;
  std::span<const std::uint16_t> tiles_;
  // A reference, not a copy: the Marks object has to live until draw returns, which a temporary in
  // the calling expression does.
  const Marks& marks_;
  Frame frame_;
  PhaseEnd end_;
  std::vector<bool> on_chain_;
  std::string svg_;
};

std::string draw(std::span<const PhaseTransfer> transfers, const PlacedPhase& outcome,
                 std::span<const std::uint16_t> tiles, std::optional<CycleWindow> window, const Marks& marks) {
  return TimelineDrawing(transfers, outcome, tiles, window, marks).draw();
}

}  // namespace

// Finds what the phase length comes from by comparing for equality with event_cycles. The first
// matching transfer and the lowest-numbered matching tile win, so ties give the same answer
// whatever the order of outcome.tiles. Each field stays unset when nothing matches.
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

// Stops at the first error, whether from the chain or from the reserved tiles, and draws nothing
// in that case.
PhaseResult<std::string> timeline_svg(const Topology& topology, std::span<const PhaseTransfer> transfers,
                                      std::span<const BaseSwitch> base_switches, const PlacedPhase& phase,
                                      std::optional<std::span<const std::uint16_t>> tiles,
                                      std::optional<CycleWindow> window) {
  auto chain = critical_chain(topology, transfers, base_switches, phase);
  if (!chain) return std::unexpected(chain.error());
  auto held = detail::held_tiles(topology, transfers);
  if (!held) return std::unexpected(held.error());
  // Takes over the reserved lists but only points at the chain and the switch data, so chain must
  // stay in scope until draw has returned.
  const Marks marks{std::move(*held), base_switches, phase.base_switch_cycles, &*chain};
  // Tests whether a list was given, not whether it has entries: an empty list draws a chart with
  // no rows, while leaving it out selects the chain's tiles.
  if (tiles) return draw(transfers, phase, *tiles, window, marks);
  // Kept in a named vector because draw receives only a span over it.
  const std::vector<std::uint16_t> chain_rows = chain_tiles(*chain, transfers);
  return draw(transfers, phase, chain_rows, window, marks);
}

}  // namespace vexil_exchange
