// The phase report: the placed phase, its chain of waits, its tiles and
// their listings gathered into one JSON object inside one HTML page, whose
// script draws them. The page reads everything from that object; nothing is
// fetched.
#include "vexil_exchange/phase/report.hpp"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "detail/timeline_items.hpp"
#include "detail/transfer_colours.hpp"
#include "vexil_exchange/phase/critical_chain.hpp"
#include "vexil_exchange/phase/timeline.hpp"
#include "vexil_exchange/topology/listing_context.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

// A JSON string; `<` is escaped too, so that no text closes the script
// element that holds the data.
void json_string(std::string& out, std::string_view text) {
  // The text is quoted and appended straight to the buffer the caller is building, so a value
  // lands wherever that buffer currently ends. Keys in this file are written as literals instead,
  // since they hold nothing to escape.
  out += '"';
  for (const char c : text) {
    // The quote and the backslash must be escaped for the JSON to parse at all. The newline has a
    // short form here because listings are full of them; other control characters take the longer
    // form in the default branch.
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '<':
        out += "\\u003c";
        break;
      default:
        // JSON forbids raw characters below 0x20 inside a string. The cast matters where char is
        // signed: a byte such as 0xC3 of a UTF-8 sequence would be negative, pass as below 0x20
        // and be escaped wrongly.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          // Bytes from 0x80 up pass through as they are, so UTF-8 text stays UTF-8, which is the
          // charset the page declares.
          out += c;
        }
    }
  }
  out += '"';
}

// Writes the brackets and commas of a JSON array and leaves the elements to `each`, which must
// append exactly one JSON value to the same string as `out`. Because everything is appended in
// order, `each` may itself call json_array, as the bars of a transfer do. An empty range gives [].
template <class Range, class Each>
void json_array(std::string& out, const Range& items, Each each) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    // The comma goes before an element rather than after it, because JSON allows no trailing comma
    // and a general range need not tell which element is its last.
    if (!first) out += ',';
    first = false;
    each(item);
  }
  out += ']';
}

// Narrower unsigned values widen to 64 bits on the way in. The script reads numbers as doubles,
// which are exact up to 2^53.
void json_number(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// Cycles of [start, end) intervals covered by at least one of them.
[[nodiscard]] std::uint64_t covered_cycles(std::vector<std::pair<std::uint32_t, std::uint32_t>> intervals) {
  // The sweep below needs the intervals by ascending start. The parameter is taken by value, so
  // sorting leaves the caller's list in its order.
  std::ranges::sort(intervals);
  std::uint64_t covered = 0;
  // The end of the furthest interval seen so far; everything before it is either counted already
  // or a gap that no later interval can fill, since later ones start no earlier.
  std::uint32_t reached = 0;
  for (const auto& [start, end] : intervals) {
    // Cuts off the part that earlier intervals covered. With [0,10), [5,12) and [20,25) the parts
    // counted are 10, then 12 - 10 = 2, then 5, so 17 in all.
    const std::uint32_t from = std::max(start, reached);
    // An interval lying wholly inside the covered part has `end` at or below `from`; without the
    // test the unsigned subtraction would wrap to a huge count.
    if (end > from) covered += end - from;
    // The maximum is needed because a nested interval ends earlier than one before it: after
    // [0,10), the interval [2,4) must not pull the mark back to 4.
    reached = std::max(reached, end);
  }
  return covered;
}

// The script takes its data from one object, D, by key, so a key renamed in phase_report_html must
// be renamed here too. The bar kinds are numbers on both sides: the script's SEND, RECEIVE and
// HOLD must equal the values written for a bar's kind, while SWITCH is set by the script alone.
// The data element stands before the script that parses it. The raw string needs its own delimiter
// because the script contains a closing parenthesis followed by a quote, which would end a plain
// one.
constexpr std::string_view kPage = R"page(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<title>Exchange phase report</title>
<style>
body{font:13px sans-serif;margin:0;color:#222}
header{padding:8px 12px;background:#f4f4f4;border-bottom:1px solid #ddd}
h1{font-size:16px;margin:0 0 4px}
h2{font-size:14px;margin:10px 0 4px}
#summary{margin:0;font:12px monospace;white-space:pre}
main{display:grid;grid-template-columns:minmax(0,1fr) 420px;gap:8px;padding:8px 12px}
#view{position:relative;border:1px solid #ccc;height:520px}
#timeline{display:block;width:100%;height:100%;cursor:grab}
#details{min-height:5.5em;font:12px monospace;white-space:pre-wrap;background:#fffbe6;border:1px solid #e6d88a;padding:4px}
#chain{font:12px monospace;margin:0;padding-left:3.5em;max-height:220px;overflow:auto}
#chain li{cursor:pointer}
#tiles-box{max-height:420px;overflow:auto;border:1px solid #ccc}
table{border-collapse:collapse;width:100%;font-size:12px}
th,td{padding:2px 6px;text-align:right;border-bottom:1px solid #eee}
th{position:sticky;top:0;background:#eee;cursor:pointer;user-select:none}
tr.chosen td{background:#dbe9ff}
tbody tr{cursor:pointer}
#listing{font:11px monospace;white-space:pre;overflow:auto;max-height:420px;border:1px solid #ccc;margin:0;padding:4px}
.hint{color:#666;font-size:11px}
button{font-size:12px}
</style></head><body>
<header><h1 id="title">Exchange phase</h1><pre id="summary"></pre></header>
<main>
<section>
<div><button id="fit">Whole phase</button> <button id="only-chain">Chain tiles only</button>
<span class="hint">wheel: zoom cycles &middot; shift+wheel: zoom tiles &middot; drag: pan &middot; click a row: its listing</span></div>
<div id="view"><canvas id="timeline"></canvas></div>
<h2>Under the pointer</h2><div id="details">Point at a bar for its transfer.</div>
</section>
<section>
<h2>Chain of waits (from the end back to cycle 0)</h2><ol id="chain"></ol>
<h2>Tiles</h2><div id="tiles-box"><table id="tiles"><thead><tr>
<th data-key="tile">tile</th><th data-key="physical">physical</th><th data-key="event_cycles">cycles</th>
<th data-key="busy">busy</th><th data-key="idle">idle</th><th data-key="words">words</th></tr></thead><tbody></tbody></table></div>
</section>
</main>
<section style="padding:0 12px 12px"><h2 id="listing-title">Listing</h2><pre id="listing">Click a tile in the table or the timeline.</pre></section>
<pre id="selftest" hidden></pre>
<script type="application/json" id="data">@DATA@</script>
<script>
"use strict";
const problems = [];
window.addEventListener("error", e => problems.push("error: " + e.message));
const consoleError = console.error.bind(console);
console.error = (...args) => { problems.push("console: " + args.join(" ")); consoleError(...args); };

const D = JSON.parse(document.getElementById("data").textContent);
const SEND = 0, RECEIVE = 1, HOLD = 2, SWITCH = 3;
const canvas = document.getElementById("timeline");
const context = canvas.getContext("2d");
const LEFT = 56, TOP = 22;

document.getElementById("title").textContent = "Exchange phase of " + D.length + " cycles";
document.getElementById("summary").textContent = D.summary.join("\n");

// Rows: every tile that has a program or is held, in tile order.
const tileInfo = new Map(D.tiles.map(t => [t.tile, t]));
const onChain = new Set(D.chain.filter(s => s.transfer !== null).map(s => s.transfer));
const chainTiles = new Set(D.chain_tiles);
let rows = [];
let rowOf = new Map();
const barsByTile = new Map();
function addBar(tile, bar) {
  if (!barsByTile.has(tile)) barsByTile.set(tile, []);
  barsByTile.get(tile).push(bar);
}
D.transfers.forEach(t => t.bars.forEach(([tile, kind, start, end]) => addBar(tile, {kind, start, end, transfer: t.index})));
D.switches.forEach(s => addBar(s.tile, {kind: SWITCH, start: s.start, end: s.cycles, base_switch: s.index}));
barsByTile.forEach(list => list.sort((a, b) => a.start - b.start));
function setRows(tiles) {
  rows = [...tiles].sort((a, b) => a - b);
  rowOf = new Map(rows.map((tile, row) => [tile, row]));
}
setRows(new Set([...D.tiles.map(t => t.tile), ...barsByTile.keys()]));

// The view: cycles [x0, x0 + width / scale) across, rows from y0 down.
const view = {x0: 0, scale: 1, y0: 0, rowHeight: 14};
function size() {
  const box = canvas.parentElement.getBoundingClientRect();
  canvas.width = Math.max(200, Math.floor(box.width));
  canvas.height = Math.max(100, Math.floor(box.height));
}
function fit() {
  size();
  view.x0 = 0;
  view.scale = (canvas.width - LEFT - 8) / Math.max(D.length, 1);
  view.y0 = 0;
  view.rowHeight = Math.max(3, Math.min(16, (canvas.height - TOP) / Math.max(rows.length, 1)));
  draw();
}
const xOf = cycle => LEFT + (cycle - view.x0) * view.scale;
const cycleAt = x => view.x0 + (x - LEFT) / view.scale;
const yOfRow = row => TOP + (row - view.y0) * view.rowHeight;

function draw() {
  const w = canvas.width, h = canvas.height, rh = view.rowHeight;
  context.clearRect(0, 0, w, h);
  context.font = "10px sans-serif";
  const first = Math.max(0, Math.floor(view.y0)), last = Math.min(rows.length - 1, Math.ceil(view.y0 + (h - TOP) / rh));
  const c0 = cycleAt(LEFT), c1 = cycleAt(w);
  // Cycle axis.
  const step = tickStep((c1 - c0) / Math.max(1, (w - LEFT) / 90));
  context.fillStyle = "#444"; context.strokeStyle = "#e4e4e4";
  for (let c = Math.ceil(Math.max(0, c0) / step) * step; c <= c1; c += step) {
    const x = xOf(c);
    context.beginPath(); context.moveTo(x, TOP - 4); context.lineTo(x, h); context.stroke();
    context.fillText(String(c), x - 8, 12);
  }
  // Bars, the chain and the end line stay right of the tile labels.
  context.save();
  context.beginPath(); context.rect(LEFT, TOP - 4, w - LEFT, h - TOP + 4); context.clip();
  for (let row = first; row <= last; ++row) {
    const tile = rows[row], y = yOfRow(row);
    if (y + rh < TOP) continue;
    if (row % 2) { context.fillStyle = "#f6f6f6"; context.fillRect(LEFT, y, w - LEFT, rh); }
    for (const bar of barsByTile.get(tile) || []) {
      if (bar.end < c0 || bar.start > c1) continue;
      const x = xOf(bar.start), bw = Math.max(1, (bar.end - bar.start) * view.scale);
      if (bar.kind === SWITCH) { context.fillStyle = D.colours.switch; context.fillRect(x, y + 1, bw, rh - 2); continue; }
      const top = bar.kind === RECEIVE ? y + rh / 2 : y + 1, bh = Math.max(1, rh / 2 - 1);
      if (bar.kind === HOLD) {
        context.fillStyle = "#bbb"; context.fillRect(x, top, bw, bh);
        context.strokeStyle = "#777"; context.strokeRect(x, top, bw, bh);
        continue;
      }
      context.globalAlpha = bar.kind === RECEIVE ? 0.65 : 1;
      context.fillStyle = D.palette[D.transfers[bar.transfer].colour];
      context.fillRect(x, top, bw, bh);
      context.globalAlpha = 1;
      if (onChain.has(bar.transfer)) { context.strokeStyle = D.colours.end; context.lineWidth = 1.5; context.strokeRect(x, top, bw, bh); context.lineWidth = 1; }
      const label = String(bar.transfer);
      if (bh >= 6 && bw > 5 * label.length + 4) {
        context.font = "7px sans-serif"; context.fillStyle = "white";
        context.fillText(label, x + bw / 2 - 2.5 * label.length, top + bh - 0.5);
        context.font = "10px sans-serif";
      }
    }
  }
  // The chain: each step underlined on its tile.
  context.strokeStyle = D.colours.chain; context.lineWidth = 2.5;
  for (const step of D.chain) {
    if (!rowOf.has(step.tile)) continue;
    const y = yOfRow(rowOf.get(step.tile)) + rh - 1;
    if (y < TOP || y > h) continue;
    const [from, to] = step.underline;
    context.beginPath(); context.moveTo(xOf(from), y); context.lineTo(xOf(to), y); context.stroke();
  }
  context.lineWidth = 1;
  // The phase end.
  context.strokeStyle = D.colours.end; context.lineWidth = 2;
  context.beginPath(); context.moveTo(xOf(D.length), TOP - 4); context.lineTo(xOf(D.length), h); context.stroke();
  context.lineWidth = 1;
  context.restore();
  if (rh >= 8) {
    for (let row = first; row <= last; ++row) {
      const tile = rows[row], y = yOfRow(row);
      if (y + rh < TOP) continue;
      context.fillStyle = tile === D.ending_tile ? D.colours.end : (chainTiles.has(tile) ? "#7a0000" : "#333");
      context.fillText(String(tile), 4, y + rh - 2);
    }
  }
}
function tickStep(raw) {
  let step = 1;
  for (;;) { for (const f of [1, 2, 5]) if (step * f >= raw) return step * f; step *= 10; }
}

// What lies under a point of the canvas.
function barAt(px, py) {
  const row = Math.floor(view.y0 + (py - TOP) / view.rowHeight);
  if (row < 0 || row >= rows.length || px < LEFT) return null;
  const tile = rows[row], cycle = cycleAt(px), slack = 2 / view.scale;
  const lower = (py - yOfRow(row)) >= view.rowHeight / 2;
  let found = null;
  for (const bar of barsByTile.get(tile) || []) {
    if (cycle < bar.start - slack || cycle > bar.end + slack) continue;
    if (bar.kind === SWITCH) return {tile, bar};
    if ((bar.kind === RECEIVE) === lower) found = {tile, bar};
  }
  return found || {tile, bar: null};
}
function describe(hit) {
  if (!hit.bar) return "tile " + hit.tile + " at cycle " + Math.round(cycleAt(lastX));
  if (hit.bar.kind === SWITCH) {
    const s = D.switches[hit.bar.base_switch];
    return "base switch " + s.index + ": tile " + s.tile + " writes register " + s.register + " to its outgoing base, cycles " + hit.bar.start + ".." + s.cycles;
  }
  const t = D.transfers[hit.bar.transfer];
  const what = ["sends", "receives", "is held"][hit.bar.kind];
  return "transfer " + t.index + ": tile " + hit.tile + " " + what + ", cycles " + hit.bar.start + ".." + hit.bar.end +
    "\nsource " + t.source + " -> receivers " + t.receivers.join(", ") + "\n" + t.words + (t.paired ? " items (paired)" : " words") +
    ", offset " + t.offset + ", horizon " + t.horizon + ", slack " + t.slack + "\nwaited for: " + t.wait;
}
let lastX = 0;
const details = document.getElementById("details");
let drag = null;
canvas.addEventListener("mousemove", e => {
  const r = canvas.getBoundingClientRect(), x = e.clientX - r.left, y = e.clientY - r.top;
  lastX = x;
  if (drag) {
    view.x0 = drag.x0 - (x - drag.x) / view.scale;
    view.y0 = Math.max(0, drag.y0 - (y - drag.y) / view.rowHeight);
    draw();
    return;
  }
  const hit = barAt(x, y);
  if (hit) details.textContent = describe(hit);
});
canvas.addEventListener("mousedown", e => {
  const r = canvas.getBoundingClientRect();
  drag = {x: e.clientX - r.left, y: e.clientY - r.top, x0: view.x0, y0: view.y0, moved: false};
});
window.addEventListener("mouseup", e => {
  if (!drag) return;
  const r = canvas.getBoundingClientRect(), x = e.clientX - r.left, y = e.clientY - r.top;
  const still = Math.abs(x - drag.x) < 3 && Math.abs(y - drag.y) < 3;
  drag = null;
  if (still) { const hit = barAt(x, y); if (hit) showListing(hit.tile); }
});
canvas.addEventListener("wheel", e => {
  e.preventDefault();
  const r = canvas.getBoundingClientRect(), x = e.clientX - r.left, y = e.clientY - r.top;
  const factor = e.deltaY < 0 ? 1.25 : 0.8;
  if (e.shiftKey) {
    const row = view.y0 + (y - TOP) / view.rowHeight;
    view.rowHeight = Math.min(40, Math.max(1, view.rowHeight * factor));
    view.y0 = Math.max(0, row - (y - TOP) / view.rowHeight);
  } else {
    const cycle = cycleAt(x);
    view.scale = Math.min(64, Math.max(1e-4, view.scale * factor));
    view.x0 = cycle - (x - LEFT) / view.scale;
  }
  draw();
}, {passive: false});
document.getElementById("fit").addEventListener("click", () => { setRows(new Set([...D.tiles.map(t => t.tile), ...barsByTile.keys()])); fit(); });
document.getElementById("only-chain").addEventListener("click", () => { setRows(chainTiles); fit(); });
window.addEventListener("resize", () => { size(); draw(); });

// The chain of waits.
const chainList = document.getElementById("chain");
for (const step of D.chain) {
  const item = document.createElement("li");
  item.textContent = step.text;
  item.addEventListener("click", () => {
    view.scale = (canvas.width - LEFT - 8) / Math.max(1, (step.end - step.ready) * 3);
    view.x0 = step.ready - (step.end - step.ready);
    if (rowOf.has(step.tile)) view.y0 = Math.max(0, rowOf.get(step.tile) - 5);
    draw();
  });
  chainList.appendChild(item);
}

// The tile table, sorted by a column on a click of its header.
const body = document.querySelector("#tiles tbody");
let sortKey = "tile", ascending = true;
function fillTable() {
  const sorted = [...D.tiles].sort((a, b) => (ascending ? 1 : -1) * (a[sortKey] - b[sortKey]) || a.tile - b.tile);
  const fragment = document.createDocumentFragment();
  for (const t of sorted) {
    const tr = document.createElement("tr");
    tr.dataset.tile = t.tile;
    for (const key of ["tile", "physical", "event_cycles", "busy", "idle", "words"]) {
      const td = document.createElement("td"); td.textContent = t[key]; tr.appendChild(td);
    }
    fragment.appendChild(tr);
  }
  body.replaceChildren(fragment);
}
document.querySelectorAll("#tiles th").forEach(th => th.addEventListener("click", () => {
  const key = th.dataset.key;
  ascending = key === sortKey ? !ascending : key === "tile" || key === "physical";
  sortKey = key;
  fillTable();
}));
body.addEventListener("click", e => { const tr = e.target.closest("tr"); if (tr) showListing(Number(tr.dataset.tile)); });
function showListing(tile) {
  const t = tileInfo.get(tile);
  document.getElementById("listing-title").textContent = "Listing of tile " + tile + (t ? " (physical " + t.physical + ")" : "");
  document.getElementById("listing").textContent = t ? t.listing : "tile " + tile + " has no program in this phase";
  body.querySelectorAll("tr.chosen").forEach(tr => tr.classList.remove("chosen"));
  const row = body.querySelector('tr[data-tile="' + tile + '"]');
  if (row) row.classList.add("chosen");
}
fillTable();
fit();

// #selftest: the page checks what a reader relies on and reports it.
function selfTest() {
  const failed = [];
  const expect = (ok, what) => { if (!ok) failed.push(what); };
  expect(canvas.width > 0 && canvas.height > 0, "the timeline has a size");
  expect(chainList.children.length === D.chain.length, "the chain lists every step");
  expect(body.children.length === D.tiles.length, "the table has a row per tile");
  // A hover over the first bar of the chain's last transfer names it.
  const last = D.chain.find(s => s.transfer !== null);
  if (last) {
    const t = D.transfers[last.transfer], [tile, kind, start, end] = t.bars[0];
    view.rowHeight = 14;
    view.y0 = Math.max(0, rowOf.get(tile) - 3);
    view.scale = (canvas.width - LEFT - 8) / Math.max(1, (end - start) * 4);
    view.x0 = start - (end - start);
    draw();
    const r = canvas.getBoundingClientRect();
    const y = yOfRow(rowOf.get(tile)) + (kind === RECEIVE ? view.rowHeight * 0.75 : view.rowHeight * 0.25);
    canvas.dispatchEvent(new MouseEvent("mousemove", {clientX: r.left + xOf((start + end) / 2), clientY: r.top + y, bubbles: true}));
    expect(details.textContent.startsWith("transfer " + t.index + ":"), "a hover shows the transfer's details");
    expect(details.textContent.includes("slack"), "the details give the slack");
  }
  // Sorting by busy cycles, most first.
  document.querySelector('#tiles th[data-key="busy"]').click();
  const busy = [...body.children].map(tr => Number(tr.children[3].textContent));
  expect(busy.every((v, i) => i === 0 || busy[i - 1] >= v), "the table sorts by busy cycles");
  // A click on a row lists its tile.
  if (body.children.length) {
    body.children[0].children[0].click();
    expect(document.getElementById("listing").textContent.includes("return"), "a click lists the tile's program");
  }
  expect(problems.length === 0, "no errors: " + problems.join("; "));
  const out = document.getElementById("selftest");
  out.hidden = false;
  out.textContent = failed.length ? "selftest: FAIL\n" + failed.join("\n") : "selftest: pass";
  window.scrollTo(0, 0);
}
if (location.hash === "#selftest") selfTest();
</script></body></html>
)page";

}  // namespace

// Builds the whole JSON object in one string, appending key by key, and puts it into the page at
// the end. `phase` must be the placement of these same transfers and base switches in the same
// order, since they are matched by index throughout. An error from the chain, the held tiles or
// the decoding of a tile's program is returned in place of a page; there is no partial report.
PhaseResult<std::string> phase_report_html(const Topology& topology, std::span<const PhaseTransfer> transfers,
                                           std::span<const BaseSwitch> base_switches, const PlacedPhase& phase) {
  auto chain = critical_chain(topology, transfers, base_switches, phase);
  if (!chain) return std::unexpected(chain.error());
  const auto reserved_tiles = detail::held_tiles(topology, transfers);
  if (!reserved_tiles) return std::unexpected(reserved_tiles.error());
  // A reference into `reserved_tiles`, which lives to the end of the function, so the lists are
  // not copied. They serve twice below: for the rows that get colours and for the bars.
  const std::vector<std::vector<std::uint16_t>>& reserved = *reserved_tiles;
  // What each transfer waited for: its step on the chain, else its own
  // constraint is not explained beyond its slack.
  std::vector<std::string> waits(transfers.size(), "not on the chain");
  // Steps without a transfer have no entry to fill and appear just in the chain's own list. Should
  // a transfer occur in more than one step, the later step's text replaces the earlier one.
  for (const ChainStep& step : chain->steps) {
    if (step.transfer && *step.transfer < waits.size()) waits[*step.transfer] = to_string(step);
  }
  // Busy cycles of each tile: those in which it sends or receives.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> busy(topology.tile_count());
  // Intervals are gathered by tile as they come, overlapping or not; covered_cycles merges them
  // later, so a tile that sends and receives in the same cycle counts it once. Held tiles and base
  // switches add nothing here, so their cycles show up as idle.
  for (std::size_t i = 0; i < transfers.size() && i < phase.transfers.size(); ++i) {
    const auto& timing = phase.transfers[i].timing;
    if (transfers[i].source < busy.size()) busy[transfers[i].source].emplace_back(timing.payload_start, timing.payload_end);
    // Receivers and their timings are paired by position, and the loop stops at the shorter list.
    for (std::size_t r = 0; r < transfers[i].receivers.size() && r < timing.receivers.size(); ++r) {
      const std::uint16_t tile = transfers[i].receivers[r];
      if (tile < busy.size()) busy[tile].emplace_back(timing.receivers[r].payload_start, timing.receivers[r].payload_end);
    }
  }

  std::string data = "{\"length\":" + std::to_string(phase.event_cycles);
  data += ",\"ending_tile\":";
  const PhaseEnd end = phase_end(phase);
  // The phase may end on no particular tile. The script compares row tiles with this value
  // strictly, so null highlights none of the labels.
  data += end.tile ? std::to_string(*end.tile) : "null";
  data += ",\"summary\":";
  // These become separate lines of the header: the script joins them with newlines inside a
  // preformatted element, so a line added here needs no change in the page.
  std::vector<std::string> summary{
      "phase length: " + std::to_string(phase.event_cycles) + " cycles",
      "lower bound: " + std::to_string(phase.lower_bound) + " cycles, set by " + to_string(phase.lower_bound_reason),
      "transfers: " + std::to_string(transfers.size()) + ", base switches: " + std::to_string(base_switches.size()),
      "tiles with programs: " + std::to_string(phase.tiles.size())};
  // The length of the given order is present just in some placements; without it the line is left
  // out rather than shown as zero.
  if (phase.given_event_cycles) summary.push_back("given order: " + std::to_string(*phase.given_event_cycles) + " cycles");
  // Steps run from the end of the phase back to cycle 0, so the front one is what ends the phase.
  // The test guards front(), which is undefined on an empty list.
  if (!chain->steps.empty()) summary.push_back("ends with: " + to_string(chain->steps.front()));
  json_array(data, summary, [&](const std::string& line) { json_string(data, line); });

  // Colours as the timeline chooses them, for every tile in tile order.
  std::vector<std::uint16_t> rows;
  // Held tiles join the tiles with programs because a tile can be held without having a program of
  // its own, and it still gets a row in the timeline.
  for (const PhaseTileProgram& tile : phase.tiles) rows.push_back(tile.tile);
  for (const auto& held : reserved) rows.insert(rows.end(), held.begin(), held.end());
  // std::ranges::unique drops only neighbouring duplicates, so the sort must come first: 5, 2, 5,
  // 7, 2 becomes 2, 2, 5, 5, 7 and then 2, 5, 7. The sort also gives the tile order that the
  // colouring is asked for.
  std::ranges::sort(rows);
  // std::ranges::unique returns the leftover tail as a subrange; its begin is where the erasing
  // starts.
  rows.erase(std::ranges::unique(rows).begin(), rows.end());
  const std::vector<std::size_t> colours = detail::transfer_colours(transfers, phase, rows);
  data += ",\"palette\":";
  // The palette keeps its order, because a transfer's colour is written further down as an index
  // into this array.
  json_array(data, detail::kTransferPalette, [&](const char* colour) { json_string(data, colour); });
  // These three stand apart from the palette since they mark roles, not transfers. The script uses
  // the end colour for the final line, for the label of the ending tile and for the outline of
  // transfers on the chain.
  data += ",\"colours\":{\"end\":";
  json_string(data, detail::kEndColour);
  data += ",\"chain\":";
  json_string(data, detail::kChainColour);
  data += ",\"switch\":";
  json_string(data, detail::kSwitchColour);
  data += "}";
  // Each transfer's bars as [tile, kind, start, end]; they come transfer by
  // transfer.
  const std::vector<detail::TimelineBar> bars = detail::transfer_bars(transfers, phase, reserved);
  // A cursor that moves forward through all the bars once while the transfers are written, in
  // place of a search per transfer. With bars of index 0, 0, 0, 1, 1, transfer 0 takes three,
  // transfer 1 takes two, and a transfer 2 without bars gets an empty array. It relies on the bars
  // being ordered by transfer index: the cursor stops at a bar of another index and never goes
  // back.
  auto next_bar = bars.begin();
  data += ",\"transfers\":";
  // json_array hands over the element without its position, so the position is counted beside it.
  // That works because json_array calls the function once per element, in order.
  std::size_t index = 0;
  json_array(data, transfers, [&](const PhaseTransfer& transfer) {
    const std::size_t i = index++;
    // No bounds test here, unlike in the busy loop above: a placement must exist for each transfer
    // written.
    const PlacedTransfer& placed = phase.transfers[i];
    data += "{\"index\":" + std::to_string(i) + ",\"source\":" + std::to_string(transfer.source) + ",\"receivers\":";
    json_array(data, transfer.receivers, [&](std::uint16_t tile) { json_number(data, tile); });
    // The flag is written as a bare JSON literal, which the script tests directly to choose
    // between items and words. Slack falls back to 0 where the chain holds no value for the
    // transfer.
    data += ",\"words\":" + std::to_string(transfer.words) + ",\"paired\":" + (transfer.paired ? "true" : "false") +
            ",\"offset\":" + std::to_string(placed.offset) + ",\"horizon\":" + std::to_string(placed.timing.horizon) +
            ",\"slack\":" + std::to_string(i < chain->slack.size() ? chain->slack[i] : 0) +
            ",\"colour\":" + std::to_string(colours[i]) + ",\"wait\":";
    // The text goes through json_string because the wording comes from elsewhere; the numbers
    // around it need no escaping.
    json_string(data, waits[i]);
    data += ",\"bars\":";
    // Remembers where this transfer's bars begin before the loop moves the shared cursor past
    // them; the two positions then bound its part of the list.
    const auto first = next_bar;
    while (next_bar != bars.end() && next_bar->index == i) ++next_bar;
    json_array(data, std::span<const detail::TimelineBar>(first, next_bar), [&](const detail::TimelineBar& bar) {
      // The order tile, kind, start, end is what the script unpacks by position, so it cannot
      // change on one side alone. Widening all four to one type lets them share an array, and
      // turns the kind into its number.
      const std::uint64_t fields[] = {bar.tile, static_cast<std::uint64_t>(bar.kind), bar.start, bar.end};
      json_array(data, fields, [&](std::uint64_t field) { json_number(data, field); });
    });
    data += "}";
  });

  data += ",\"switches\":";
  // The counter is shared with the transfers, so it must go back to zero; otherwise the first
  // switch after 40 transfers would be numbered 40, and the page would show that number for it.
  index = 0;
  json_array(data, base_switches, [&](const BaseSwitch& s) {
    const std::size_t i = index++;
    // A switch without a recorded cycle count is drawn as if it were 0, so the list still has an
    // entry for each base switch and the script can look them up by position.
    const detail::TimelineBar bar =
        detail::switch_bar(i, s, i < phase.base_switch_cycles.size() ? phase.base_switch_cycles[i] : 0);
    // The key "cycles" carries the end of the bar, not its duration; the script draws the switch
    // from start to cycles and prints the same pair as a range.
    data += "{\"index\":" + std::to_string(i) + ",\"tile\":" + std::to_string(s.tile) +
            ",\"register\":" + std::to_string(s.register_number) + ",\"start\":" + std::to_string(bar.start) +
            ",\"cycles\":" + std::to_string(bar.end) + "}";
  });

  data += ",\"chain\":";
  // The steps keep their order, from the end of the phase backwards, which is also the order of
  // the numbered list in the page.
  json_array(data, chain->steps, [&](const ChainStep& step) {
    // A click on a step zooms to three times its width using ready and end: with ready 100 and end
    // 140 the view runs from cycle 60 to 180, the step in the middle. The underline is a range of
    // its own, so that the line drawn need not equal ready to end.
    data += "{\"transfer\":" + (step.transfer ? std::to_string(*step.transfer) : std::string("null")) +
            ",\"tile\":" + std::to_string(step.tile) + ",\"ready\":" + std::to_string(step.ready_cycles) +
            ",\"end\":" + std::to_string(step.end_cycles) + ",\"underline\":[" +
            std::to_string(detail::chain_underline(step).first) + "," +
            std::to_string(detail::chain_underline(step).last) + "],\"text\":";
    json_string(data, to_string(step));
    data += "}";
  });
  data += ",\"chain_tiles\":";
  // The page uses these tiles for the button that narrows the timeline to the chain and for the
  // darker row labels.
  json_array(data, chain_tiles(*chain, transfers), [&](std::uint16_t tile) { json_number(data, tile); });

  data += ",\"tiles\":";
  // Made once before the loop, since the names depend on the topology alone and serve the listing
  // of any tile.
  const ListingContext names = listing_context(topology);
  // The function passed to json_array cannot return from phase_report_html, so a decoding error is
  // parked here and looked at once the object is closed.
  std::optional<PhaseError> failure;
  json_array(data, phase.tiles, [&](const PhaseTileProgram& tile) {
    // The merged count, not the sum of the intervals: sending in [0,60) while receiving in [40,90)
    // makes 90 busy cycles, not 110.
    const std::uint64_t busy_cycles = tile.tile < busy.size() ? covered_cycles(busy[tile.tile]) : 0;
    // Idle is measured against the tile's own cycles, not the length of the phase: 120 cycles with
    // 90 busy leave 30. When busy reaches or passes the tile's cycles the result is 0, where a
    // plain unsigned subtraction could wrap.
    data += "{\"tile\":" + std::to_string(tile.tile) + ",\"physical\":" + std::to_string(tile.physical) +
            ",\"event_cycles\":" + std::to_string(tile.event_cycles) + ",\"busy\":" + std::to_string(busy_cycles) +
            ",\"idle\":" + std::to_string(tile.event_cycles > busy_cycles ? tile.event_cycles - busy_cycles : 0) +
            ",\"words\":" + std::to_string(tile.program.size()) + ",\"listing\":";
    auto decoded = diagnose_plan_program(tile.program, std::nullopt);
    if (!decoded) {
      // The first failing tile wins; later failures do not replace it, so the reported tile is the
      // earliest in the order of phase.tiles.
      if (!failure) failure = PhaseError{PhaseErrorSite::Tile, tile.tile, decoded.error()};
      // The listing key is already written, so some value must follow it to keep the object well
      // formed, even though this data is dropped after the loop.
      json_string(data, "");
    } else {
      // The listing is one string with its line breaks escaped; the page shows it in a
      // preformatted element, which brings the lines back.
      json_string(data, print_listing(*decoded, tile.program, names));
    }
    data += "}";
  });
  data += "}";
  // One tile that cannot be decoded fails the whole report, so a page that is returned has a
  // decoded listing for every tile in the table.
  if (failure) return std::unexpected(*failure);

  // The template is a constant view, so a copy of it is made to be changed.
  std::string page(kPage);
  const std::string_view marker = "@DATA@";
  // The marker must stay in the template: without it find returns npos and replace throws
  // std::out_of_range. The replacement happens once, at the first occurrence, so the same
  // characters inside a listing or a summary line would be left alone.
  page.replace(page.find(marker), marker.size(), data);
  return page;
}

}  // namespace vexil_exchange
