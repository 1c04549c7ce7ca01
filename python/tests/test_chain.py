"""The chain of waits, the whole timeline and the report reach Python as the
tool prints them."""

import json

import pytest

import vexil_exchange as vx


def transfer(source, receivers, words):
    return vx.PhaseTransfer(source, receivers, words, send_address=0x40000,
                            receive_addresses=[0x60000] * len(receivers))


def test_a_send_after_a_base_switch_waits_for_its_write(board):
    transfers = [transfer(0, [2], 64), transfer(0, [46], 64)]
    switches = [vx.BaseSwitch(0, 0, 3)]
    phase = vx.place_phase(board, transfers, switches, order="given")
    chain = vx.critical_chain(board, transfers, phase, base_switches=switches)

    assert [(s.transfer, s.base_switch, s.waited_for) for s in chain.steps] == \
        [(1, None, "base switch"), (None, 0, "send"), (0, None, "start")]
    assert chain.steps[0].end_cycles == phase.event_cycles
    assert chain.steps[-1].ready_cycles == 0
    assert sum(s.cycles for s in chain.steps) == phase.event_cycles
    assert chain.steps[1].start_cycles == phase.base_switch_cycles[0] - 13
    assert str(chain.steps[0]).startswith(f"cycles {chain.steps[0].ready_cycles}-{phase.event_cycles}: transfer 1")
    assert chain.slack == [0, 0]


def test_the_chain_is_the_tools(board, examples, tool, halo_file):
    want = json.loads(tool("phase", examples / "halo.json", "--json"))
    phase = vx.place_phase(board, halo_file, validation_budget=None)
    chain = vx.critical_chain(board, halo_file, phase)
    assert [s.tile for s in chain.steps] == [s["tile"] for s in want["critical_chain"]]
    assert [(s.ready_cycles, s.end_cycles) for s in chain.steps] == \
        [(s["ready_cycles"], s["end_cycles"]) for s in want["critical_chain"]]
    assert chain.slack == want["slack"]


def test_the_whole_timeline_draws_switches_holds_and_the_chain(board):
    transfers = [transfer(0, [2], 64), transfer(0, [46], 64), transfer(7, [9], 8)]
    transfers[2].reserved = [5]
    switches = [vx.BaseSwitch(0, 0, 3)]
    phase = vx.place_phase(board, transfers, switches, order="given")
    svg = vx.timeline_svg(transfers, phase, [0, 2, 5, 7, 9, 46], topology=board, base_switches=switches)
    assert "base switch 0: tile 0 writes register 3" in svg
    assert "tile 5 is held (reserved)" in svg
    assert "critical chain: 3 steps" in svg
    plain = vx.timeline_svg(transfers, phase)
    assert "base switch 0" not in plain
    with pytest.raises(ValueError, match="not placed from these"):
        vx.timeline_svg(transfers, phase, topology=board)


def test_the_report_is_one_page_with_its_data(board, halo_file):
    phase = vx.place_phase(board, halo_file, order="given", deferred=True)
    page = vx.phase_report_html(board, halo_file, phase)
    assert page.startswith("<!DOCTYPE html>")
    assert "http://" not in page and "https://" not in page
    data = page.split('<script type="application/json" id="data">')[1].split("</script>")[0]
    report = json.loads(data)
    assert report["length"] == phase.event_cycles
    assert len(report["tiles"]) == len(phase.tiles)
    assert len(report["chain"]) == len(vx.critical_chain(board, halo_file, phase).steps)


def test_a_listing_names_the_logical_tile_of_a_selected_source(board, halo_file):
    phase = vx.place_phase(board, halo_file, order="given", deferred=True)
    receiver = next(t for t in phase.tiles if "xpic" in vx.listing(t.program))
    named = vx.listing(receiver.program, topology=board)
    assert "source tile " in named
    assert "source tile " not in vx.listing(receiver.program)
