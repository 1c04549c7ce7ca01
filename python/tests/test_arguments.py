"""Arguments of the wrong type raise TypeError, numbers outside their C++
width OverflowError, malformed values ValueError: never a crash, never a
number wrapped into range."""

import pytest

import vexil_exchange as vx

BOARD = vx.Topology.m420()
ROW = BOARD.point_to_point(0, 1, 4).sender
TRANSFERS = [vx.PhaseTransfer(0, [1], 4, send_address=0x40000, receive_addresses=[0x60000])]


@pytest.mark.parametrize("what, call, exception", [
    # Tiles are 16-bit: 65537 would wrap to tile 1, a valid receiver.
    ("tile past 16 bits", lambda: BOARD.point_to_point(0, 65537, 4), OverflowError),
    ("tile 70000", lambda: BOARD.physical(70000), OverflowError),
    ("negative tile", lambda: BOARD.point_to_point(-1, 1, 4), OverflowError),
    ("words past 32 bits", lambda: BOARD.point_to_point(0, 1, 2**32 + 4), OverflowError),
    ("tile in a receiver list", lambda: BOARD.multicast(0, [1, 65538], 4), OverflowError),
    ("tile as text", lambda: BOARD.point_to_point("0", 1, 4), TypeError),
    ("tile as float", lambda: BOARD.point_to_point(0.0, 1, 4), TypeError),
    ("tile as bool", lambda: BOARD.point_to_point(True, 2, 4), TypeError),
    ("receivers not a list", lambda: BOARD.multicast(0, 1, 4), TypeError),
    ("transfer source", lambda: vx.PhaseTransfer(70000, [1], 4, send_address=0), OverflowError),
    ("transfer receiver", lambda: vx.PhaseTransfer(0, [1, -2], 4, send_address=0), OverflowError),
    # A phase file requires send_address, and so does a transfer built here.
    ("transfer without a send address", lambda: vx.PhaseTransfer(0, [1], 4, receive_addresses=[0x60000]), TypeError),
    ("transfer address", lambda: vx.PhaseTransfer(0, [1], 4, send_address=2**32), OverflowError),
    ("base switch register", lambda: vx.BaseSwitch(0, 0, 256), OverflowError),
    ("word past 32 bits", lambda: vx.decode([2**32]), OverflowError),
    ("negative word", lambda: vx.listing([-1]), OverflowError),
    ("word as float", lambda: vx.decode([1.5]), TypeError),
    ("words as text", lambda: vx.decode("43a00000"), TypeError),
    ("bytes not whole words", lambda: vx.decode(b"\x00\x00\x00"), ValueError),
    ("base address past 32 bits", lambda: vx.listing([0x43A00000], 2**32), OverflowError),
    ("row of eight words", lambda: vx.patch_sender_address(ROW[:8], 0x40000), ValueError),
    ("unknown order", lambda: vx.place_phase(BOARD, TRANSFERS, order="best"), ValueError),
    # One name per order, as the tool reads it.
    ("order spelt another way", lambda: vx.place_phase(BOARD, TRANSFERS, order="optimized"), ValueError),
    ("seed past 64 bits", lambda: vx.place_phase(BOARD, TRANSFERS, seed=2**64), OverflowError),
    ("negative threads", lambda: vx.place_phase(BOARD, TRANSFERS, threads=-1), OverflowError),
    ("phase from a path", lambda: vx.place_phase(BOARD, "examples/halo.json"), TypeError),
    ("progress not callable", lambda: vx.place_phase(BOARD, TRANSFERS, progress=5), TypeError),
    ("program tile past 16 bits", lambda: vx.simulate_phase(BOARD, {70000: [0x43A00000]}), OverflowError),
    ("programs not a dict", lambda: vx.simulate_phase(BOARD, [[0x43A00000]]), TypeError),
    ("memory word negative", lambda: vx.simulate_phase(BOARD, {}, {0: {0x40000: -1}}), OverflowError),
    ("memory not a dict", lambda: vx.simulate_phase(BOARD, {}, [1, 2]), TypeError),
    ("memory of a tile off the board", lambda: vx.simulate_phase(BOARD, {}, {5000: {0x40000: 1}}), ValueError),
    ("timeline of a tile off the board",
     lambda: vx.timeline_svg(TRANSFERS, vx.place_phase(BOARD, TRANSFERS), tiles=[0, 5000]), ValueError),
    ("timeline of no transfers", lambda: vx.timeline_svg(5, vx.place_phase(BOARD, TRANSFERS)), TypeError),
    ("timeline window backwards",
     lambda: vx.timeline_svg(TRANSFERS, vx.place_phase(BOARD, TRANSFERS), cycles=(9, 3)), ValueError),
    ("host tile past 16 bits", lambda: vx.plan_host_to_tile(65536, 0x50000, 0, 64), OverflowError),
])
def test_bad_arguments_raise(what, call, exception):
    with pytest.raises(exception):
        call()


def test_setters_check_like_the_constructor():
    transfer = vx.PhaseTransfer(0, [1], 4, send_address=0)
    for field, value, exception in [("source", 70000, OverflowError), ("words", -1, OverflowError),
                                    ("receivers", [1, 2**16], OverflowError), ("receive_addresses", ["0"], TypeError),
                                    ("source", None, TypeError)]:
        with pytest.raises(exception):
            setattr(transfer, field, value)
    assert transfer == vx.PhaseTransfer(0, [1], 4, send_address=0)


def test_the_largest_values_of_each_width_are_accepted():
    # At the top of each width the library, not the conversion, decides.
    assert vx.PhaseTransfer(65535, [65535], 2**32 - 1, send_address=2**32 - 1).source == 65535
    assert vx.BaseSwitch(2**32 - 1, 65535, 255).register == 255
    with pytest.raises(vx.ExchangeError):
        vx.place_phase(BOARD, TRANSFERS, order="given", seed=2**64 - 1, effort=2**32 - 1, validation_budget=2**64 - 1,
                       base_switches=[vx.BaseSwitch(2**32 - 1, 0, 1)])


def test_integer_like_objects_are_accepted():
    class Index:
        def __index__(self):
            return 1

    assert BOARD.physical(Index()) == BOARD.physical(1)
