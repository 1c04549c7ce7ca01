"""A compiled phase simulates without faults and delivers every transfer;
a missing program shows up as faults."""

import pytest

import vexil_exchange as vx


def source_memory(transfers):
    """Each source's words, distinct per tile and word."""
    memory = {}
    for t in transfers:
        words = t.words * (2 if t.paired else 1)
        tile = memory.setdefault(t.source, {})
        for i in range(words):
            tile[t.send_address + 4 * i] = (t.source << 16) | i
    return memory


def test_a_compiled_phase_delivers_every_transfer(board, halo_file):
    phase = vx.place_phase(board, halo_file)
    memory = source_memory(halo_file.transfers)
    simulation = vx.simulate_phase(board, phase, memory)
    assert simulation.faults == []
    assert simulation.last_active_cycle <= phase.event_cycles + 1
    check = vx.check_delivery(simulation, memory, halo_file.transfers)
    assert check.faults == []
    assert check.delivered == len(halo_file.transfers)
    # Programs given as a dict run the same.
    assert vx.simulate_phase(board, phase.programs, memory) == simulation


def test_a_tile_without_its_program_misses_its_words(board, halo_file):
    phase = vx.place_phase(board, halo_file)
    memory = source_memory(halo_file.transfers)
    programs = phase.programs
    first = halo_file.transfers[0]
    receiver = first.receivers[0]
    del programs[receiver]
    simulation = vx.simulate_phase(board, programs, memory)
    check = vx.check_delivery(simulation, memory, halo_file.transfers)
    # The tile neither receives nor sends: every word it was to receive is missing.
    assert check.delivered < len(halo_file.transfers)
    address = first.receive_addresses[0]
    missing = [f for f in check.faults if f.tile == receiver and address <= f.address < address + 4 * first.words]
    assert len(missing) == first.words
    assert all(f.expected is not None and f.got is None and f.cycle is None for f in missing)


def test_an_unknown_word_is_a_fault_of_its_tile(board):
    simulation = vx.simulate_phase(board, {5: [0xDEADBEEF, 0x43A00000]})
    assert [(f.kind, f.tile, f.value) for f in simulation.faults] == [("UnknownInstruction", 5, 0xDEADBEEF)]


def test_more_programs_than_tiles_is_a_tile_error():
    small = vx.Topology.from_table([0, 1, 2, 3])
    with pytest.raises(vx.ExchangeError) as raised:
        vx.simulate_phase(small, {7: [0x43A00000]})
    assert (raised.value.kind, raised.value.payload) == ("Tile", 8)


def test_the_report_names_the_transfers_and_summarises_repeated_faults(board):
    # Two receives into one slot of tile 20, compiled on purpose: one run of
    # overwrites naming both transfers, and neither transfer intact.
    transfers = [vx.PhaseTransfer(10, [20], 32, send_address=0x40000, receive_addresses=[0x60000]),
                 vx.PhaseTransfer(30, [20], 32, send_address=0x40000, receive_addresses=[0x60040])]
    phase = vx.place_phase(board, transfers, order="given", allow_memory_overlap=True)
    memory = source_memory(transfers)
    report = vx.report_phase(vx.simulate_phase(board, phase, memory), memory, transfers)
    assert [(r.first.kind, r.first.tile, {r.first.transfer, r.first.colliding}, r.count, r.first.address,
             r.last_address) for r in report.runs] == [("Overwrite", 20, {0, 1}, 16, 0x60040, 0x6007c)]
    assert (report.transfers, report.intact, len(report.faults)) == (2, 0, 16)
    assert report.summary == "0 of 2 transfers delivered intact, 16 faults"


def test_registers_give_the_base_a_switch_writes(board):
    # Tile 0 sends 16 words, switches its outgoing base from m3, then sends
    # 16 more; the second send reads 0x100 bytes above its address once m3
    # holds 0x100.
    transfers = [vx.PhaseTransfer(0, [2], 16, send_address=0x10000, receive_addresses=[0x80000]),
                 vx.PhaseTransfer(0, [3], 16, send_address=0x10100, receive_addresses=[0x80000])]
    phase = vx.place_phase(board, transfers, [vx.BaseSwitch(0, 0, 3)], order="given")
    memory = source_memory(transfers)
    unknown = vx.report_phase(vx.simulate_phase(board, phase, memory), memory, transfers)
    assert unknown.summary == "2 of 2 transfers delivered intact, 0 faults; 1 outgoing base writes not modelled"
    moved = [0] * 16
    moved[3] = 0x100
    report = vx.report_phase(vx.simulate_phase(board, phase, memory, registers={0: moved}), memory, transfers)
    assert (report.intact, report.summary.endswith("not modelled")) == (1, False)
    assert {f.transfer for f in report.faults} == {1}
    zero = vx.report_phase(vx.simulate_phase(board, phase, memory, registers={0: [0] * 16}), memory, transfers)
    assert zero.summary == "2 of 2 transfers delivered intact, 0 faults"
    with pytest.raises(ValueError, match="not 16"):
        vx.simulate_phase(board, phase, memory, registers={0: [0] * 15})
