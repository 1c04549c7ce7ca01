"""Plans, listings, decoding, route timing and host programs from Python read
as the tool prints them."""

from pathlib import Path

import pytest

import vexil_exchange as vx

GOLDEN = Path(__file__).resolve().parents[2] / "tools" / "tests" / "golden"


def indented(text):
    return "".join("  " + line + "\n" for line in text.splitlines())


def test_point_to_point_rows_list_as_the_tool_prints_them(board):
    plan = board.point_to_point(0, 1, 4)
    golden = (GOLDEN / "plan_p2p.txt").read_text()
    assert indented(vx.listing(plan.sender)) in golden
    runnable = vx.finalize_point_receiver(plan.receiver, board.physical(0))
    assert indented(vx.listing(runnable)) in golden
    assert " ".join(f"0x{word:08x}" for word in plan.receiver[:8]) in golden


def test_host_request_program_lists_as_the_tool_prints_it():
    # As `host xreq --physical 0 2 64 --packet-address 0x58000` prints it.
    program = vx.assemble_host_xreq_program([0, 2, 64], 0x58000)
    golden = (GOLDEN / "host_xreq.txt").read_text()
    assert indented(vx.listing(program.instructions)) in golden
    assert " ".join(f"0x{word:08x}" for word in program.packet_words) in golden


def test_decoding_gives_each_instruction_its_cycles_and_operands(board):
    plan = board.multicast(0, [1, 2], 64)
    row = vx.patch_sender_address(plan.sender, 0x50000)
    assert row != plan.sender and plan.sender == board.multicast(0, [1, 2], 64).sender
    decoded = vx.decode(row, 0x60000)
    send = next(i for i in decoded.instructions if i.mnemonic == "send")
    assert send.operands["words"] == 64 and send.operands["from"] == 0x50000
    assert send.end_cycle - send.start_cycle == 64
    assert send.address == 0x60000 + 4 * send.word_offset
    assert send.syntax.startswith("send words=64, from=0x50000")
    assert send.operation.startswith("Send { encoding: Explicit, words: 64")
    # The instructions tile the timeline without gaps up to its end.
    timed = [i for i in decoded.instructions if i.end_cycle > i.start_cycle]
    assert all(a.end_cycle == b.start_cycle for a, b in zip(timed, timed[1:]))
    assert timed[-1].end_cycle == decoded.event_cycles
    assert decoded.row_words == 9


def test_offset_plan_moves_the_row_later(board):
    row = board.multicast(0, [1], 8).sender
    later = vx.offset_plan(row, 10)
    assert vx.decode(later).event_cycles == vx.decode(row).event_cycles + 10


def test_paired_plan_has_one_row_per_receiver(board):
    plan = board.paired_multicast(0, [2, 3], 16)
    assert len(plan.receivers) == 2 and all(len(row) == 9 for row in plan.receivers)
    assert board.paired_logical(2) == 3


@pytest.mark.parametrize("source, destination", [(0, 2), (2, 0), (0, 1000), (1000, 64)])
def test_route_timing_agrees_with_the_planned_rows(board, source, destination):
    # The later arrival at either tile of a pair is never before the tile's own.
    sender, receiver = board.physical(source), board.physical(destination)
    assert vx.route_displacement(sender, receiver) != 0
    assert vx.direction(sender, receiver) == (2 if vx.route_displacement(sender, receiver) <= 0 else 1)
    assert vx.paired_time_to_mux(sender, receiver) >= vx.time_to_mux(sender, receiver)


def test_tile_positions_follow_the_physical_numbering(board):
    position = vx.tile_position(board.physical(1471))
    physical = board.physical(1471)
    assert (position.row, position.column, position.lane) == (physical >> 6, (physical >> 2) & 15, physical & 3)


def test_host_transfers_split_at_pages(board):
    chunks = vx.plan_host_to_tile(0, 0x50000, 4096 - 64, 128)
    assert [(c.host_offset, c.bytes) for c in chunks] == [(4096 - 64, 64), (4096, 64)]
    assert chunks[0].header == vx.host_to_tile_packet(0, 0x50000, 4096 - 64, 64)
    program = vx.assemble_host_to_tile_target_program(0, 0x50000, 0, 128, 0x50170)
    assert program.packet_words and vx.listing(program.instructions)
