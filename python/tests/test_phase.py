"""Phases compiled from Python are the tool's phases, word for word, and
compile the same in several threads at once."""

import json
import threading

import pytest

import vexil_exchange as vx


def tool_phase(tool, tmp_path, path, *options):
    out = tmp_path / "out.json"
    tool("phase", path, "-o", out, *options)
    return json.loads(out.read_text())


@pytest.mark.parametrize("example, tool_options, options", [
    ("halo.json", [], {}),
    ("halo.json", ["--order", "given", "--deferred"], {"order": "given", "deferred": True}),
    ("paired.json", ["--seed", "7", "--effort", "2"], {"seed": 7, "effort": 2}),
    ("broadcast.json", [], {"threads": 2}),
])
def test_phase_equals_the_tools(board, examples, tool, tmp_path, example, tool_options, options):
    path = examples / example
    want = tool_phase(tool, tmp_path, path, *tool_options)
    got = vx.place_phase(board, vx.read_phase_file(str(path)), **options)

    assert got.event_cycles == want["event_cycles"]
    assert got.order == want["order"]
    assert [(t.tile, t.physical, t.event_cycles) for t in got.tiles] == \
        [(t["tile"], t["physical"], t["event_cycles"]) for t in want["tiles"]]
    for tile, wanted in zip(got.tiles, want["tiles"]):
        assert tile.program == [int(word, 16) for word in wanted["program"]], f"tile {tile.tile}"
    for placed, wanted in zip(got.transfers, want["transfers"], strict=True):
        timing = placed.timing
        assert (placed.offset, timing.payload_start, timing.payload_end, timing.sender_horizon, timing.horizon) == \
            (wanted["offset"], wanted["payload_start"], wanted["payload_end"], wanted["sender_horizon"],
             wanted["horizon"])
        assert [(r.payload_start, r.payload_end, r.horizon) for r in timing.receivers] == \
            [(r["payload_start"], r["payload_end"], r["horizon"]) for r in wanted["receivers"]]


def test_python_transfers_compile_as_the_file_does(board, halo_file):
    # The same transfers built from Python objects give the same phase.
    transfers = [vx.PhaseTransfer(t.source, list(t.receivers), t.words, paired=t.paired, reserved=t.reserved,
                                  send_address=t.send_address, receive_addresses=list(t.receive_addresses))
                 for t in halo_file.transfers]
    assert transfers == halo_file.transfers
    assert vx.place_phase(board, transfers, halo_file.base_switches) == vx.place_phase(board, halo_file)


def test_the_timeline_is_the_tools_drawing(board, examples, halo_file, tool, tmp_path):
    svg = tmp_path / "halo.svg"
    tool("phase", examples / "halo.json", "--timeline", svg, "--tiles", "0-15", "--cycles", "0-200")
    phase = vx.place_phase(board, halo_file)
    assert vx.timeline_svg(halo_file, phase, tiles=range(16), cycles=(0, 200), topology=board) == svg.read_text()
    # Transfers given as a list draw the same.
    assert vx.timeline_svg(halo_file.transfers, phase, tiles=range(16), cycles=(0, 200), topology=board,
                           base_switches=halo_file.base_switches) == svg.read_text()


def test_phase_end_names_the_tile_and_transfer_of_the_phase_length(board, halo_file):
    phase = vx.place_phase(board, halo_file)
    end = vx.phase_end(phase)
    assert phase.transfers[end.transfer].timing.horizon == phase.event_cycles
    assert {t.tile: t.event_cycles for t in phase.tiles}[end.tile] == phase.event_cycles
    assert all(t.tile >= end.tile for t in phase.tiles if t.event_cycles == phase.event_cycles)


def test_threads_compiling_at_once_give_the_results_of_one(board, examples):
    files = [vx.read_phase_file(str(examples / name)) for name in ("halo.json", "random-256.json")]
    alone = [vx.place_phase(board, f, effort=2) for f in files]
    results = {}

    def compile_phase(slot, phase_file):
        results[slot] = vx.place_phase(board, phase_file, effort=2)

    threads = [threading.Thread(target=compile_phase, args=((i, copy), f))
               for i, f in enumerate(files) for copy in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for (index, _copy), phase in results.items():
        assert phase == alone[index]
    assert len(results) == len(threads)


def test_progress_is_heard_and_its_exception_raised_after_the_placement(board, halo_file):
    heard = []
    vx.place_phase(board, halo_file, order="given", progress=lambda done, total: heard.append((done, total)))
    total = len(halo_file.transfers)
    assert heard and heard[-1] == (total, total)
    assert [done for done, _ in heard] == sorted(done for done, _ in heard)

    # The optimised order reports from nothing to its total too, on one
    # thread or several.
    for threads in (1, 2):
        heard = []
        vx.place_phase(board, halo_file, threads=threads, progress=lambda done, total: heard.append((done, total)))
        total = heard[0][1]
        assert heard[0] == (0, total) and heard[-1] == (total, total), threads
        assert all(a < b for (a, _), (b, _) in zip(heard, heard[1:])), threads

    calls = []

    def fail(done, total):
        calls.append(done)
        raise ZeroDivisionError("stop")

    with pytest.raises(ZeroDivisionError, match="stop"):
        vx.place_phase(board, halo_file, order="given", progress=fail)
    assert len(calls) == 1  # later steps are not heard once it raised


def test_budget_of_the_file_is_used_unless_one_is_given(board, halo_file):
    # A budget of 0 places every transfer by the timing rules alone.
    unvalidated = vx.place_phase(board, halo_file, order="given", validation_budget=0)
    assert not any(t.validated for t in unvalidated.transfers)
    validated = vx.place_phase(board, halo_file, order="given")
    assert all(t.validated for t in validated.transfers)


def test_lower_bound_is_the_phases_and_says_what_sets_it(board, halo_file):
    phase = vx.place_phase(board, halo_file)
    assert vx.phase_lower_bound(board, halo_file.transfers) == phase.lower_bound <= phase.event_cycles
    explained = vx.explain_lower_bound(board, halo_file.transfers)
    assert explained.cycles == phase.lower_bound and explained.reason == phase.lower_bound_reason
    reason = phase.lower_bound_reason
    assert (reason.term, reason.tile, reason.transfers) == ("excluding_set", None, [42, 43, 46, 50])
    assert str(reason) == "4 transfers that exclude one another two by two: 42, 43, 46, 50"
    # Three sources into tile 10: its incoming payloads, one at a time.
    into_one = [vx.PhaseTransfer(s, [10], 40, send_address=0x40000, receive_addresses=[0x60000 + 0x100 * s])
                for s in (1, 2, 3)]
    reason = vx.explain_lower_bound(board, into_one).reason
    assert (reason.term, reason.tile, reason.transfers) == ("incoming_payloads", 10, [0, 1, 2])


def test_programs_as_bytes_are_little_endian_words(board, halo_file):
    tile = vx.place_phase(board, halo_file).tiles[0]
    data = tile.program_bytes
    assert data == b"".join(word.to_bytes(4, "little") for word in tile.program)
    assert vx.words_from_bytes(data) == tile.program
    assert vx.listing(data) == vx.listing(tile.program)


def test_records_read_back_from_their_repr():
    transfer = vx.PhaseTransfer(4, [5, 6], 16, send_address=0x40000, receive_addresses=[0x60000, 0x60100])
    switch = vx.BaseSwitch(after_transfer=2, tile=4, register=3)
    for record in (transfer, switch):
        assert eval(repr(record), vars(vx)) == record
    assert repr(switch) == "BaseSwitch(after_transfer=2, tile=4, register=3)"


def test_transfer_lists_are_tuples_so_an_edit_in_place_fails_loudly():
    transfer = vx.PhaseTransfer(4, [5], 16, send_address=0x40000, receive_addresses=[0x60000])
    assert transfer.receivers == (5,) and transfer.receive_addresses == (0x60000,) and transfer.reserved is None
    with pytest.raises(AttributeError):
        transfer.receivers.append(6)
    # A loop that adds receivers builds the new list and sets it.
    for receiver in (6, 7):
        transfer.receivers += (receiver,)
        transfer.receive_addresses += (0x60000,)
    transfer.reserved = [8]
    assert (transfer.receivers, transfer.reserved) == ((5, 6, 7), (8,))
    placed = vx.place_phase(vx.Topology.m420(), [transfer], order="given")
    assert [r.payload_start > 0 for r in placed.transfers[0].timing.receivers] == [True, True, True]


def test_generated_phases_are_the_tools(examples):
    # The same generator as `vexil-exchange generate halo --tiles 92 --words 16`
    # and `... paired --transfers 16 --tiles 92 --max-receivers 3 --words 64 --seed 5`.
    assert vx.generate_phase("halo", tiles=92, words=16).text == (examples / "halo.json").read_text()
    paired = vx.generate_phase("paired", transfers=16, tiles=92, max_receivers=3, words=64, seed=5)
    assert paired.text == (examples / "paired.json").read_text()
    with pytest.raises(ValueError, match="^tiles: the halo pattern needs 2 to 1472 tiles$"):
        vx.generate_phase("halo", tiles=1)
