"""What the library refuses raises ExchangeError with its kind, payload and
structural form; phase errors also say where, in the library's words; phase
files raise PhaseFileError (a ValueError) with the reader's message, or an
OSError when they cannot be read."""

import json
from pathlib import Path

import pytest

import vexil_exchange as vx

BOARD = vx.Topology.m420()
ROW = BOARD.point_to_point(0, 1, 4).sender


@pytest.mark.parametrize("what, call, kind, payload, text", [
    ("receiver off the board", lambda: BOARD.point_to_point(0, 1472, 4), "Tile", 1472, "Tile(1472)"),
    ("largest tile number", lambda: BOARD.physical(65535), "Tile", 65535, "Tile(65535)"),
    ("no words", lambda: BOARD.point_to_point(0, 1, 0), "Count", 0, "Count(0)"),
    ("too many words", lambda: BOARD.multicast(0, [1], 4149), "Count", 4149, "Count(4149)"),
    ("a tile sending to itself", lambda: BOARD.point_to_point(3, 3, 4), "DuplicateTile", None, "DuplicateTile"),
    ("no receivers", lambda: BOARD.multicast(0, [], 4), "ReceiverSet", None, "ReceiverSet"),
    ("half a pair", lambda: BOARD.paired_multicast(0, [2], 4), "ReceiverSet", None, "ReceiverSet"),
    ("misaligned send address", lambda: vx.patch_sender_address(ROW, 0x40002), "Address", 0x40002,
     "Address(262146)"),
    # The largest offset a row takes depends on its free words: checked below.
    ("offset beyond the free words", lambda: vx.offset_plan(ROW, 1 << 31), "PlanOffsetRange", None, None),
    ("SENDPICP cut off", lambda: vx.decode([0xFFFFFFFF]), "Schedule", "truncated SENDPICP payload",
     'Schedule("truncated SENDPICP payload")'),
    ("host address outside the window", lambda: vx.plan_host_to_tile(0, 0x40000, 0, 64), "HostPacket", None,
     "HostPacket"),
    ("duplicate table entry", lambda: vx.Topology.from_table([0, 4, 4]), "DuplicateTile", None, "DuplicateTile"),
])
def test_library_errors_keep_their_kind_and_payload(what, call, kind, payload, text):
    with pytest.raises(vx.ExchangeError) as raised:
        call()
    error = raised.value
    assert error.kind == kind
    if kind == "PlanOffsetRange":
        cycles, maximum = error.payload
        assert cycles == 1 << 31 and maximum < cycles
        assert str(error) == f"PlanOffsetRange {{ cycles: {cycles}, maximum: {maximum} }}"
    else:
        assert error.payload == payload
        assert str(error) == text
    assert error.site is None and error.index is None


PHASE_ERRORS = json.loads((Path(__file__).resolve().parents[2] / "tests" / "unit" / "phase" /
                           "phase_errors.json").read_text())["cases"]


@pytest.mark.parametrize("case", PHASE_ERRORS, ids=[case["what"] for case in PHASE_ERRORS])
def test_phase_errors_name_the_field_the_value_and_the_rule(case):
    """The same cases and messages as the C++ tests: the library's own text."""
    transfers = [vx.PhaseTransfer(**fields) for fields in case["transfers"]]
    switches = [vx.BaseSwitch(**fields) for fields in case.get("base_switches", [])]
    for order in ("given", "optimised"):
        with pytest.raises(vx.ExchangeError) as raised:
            vx.place_phase(BOARD, transfers, switches, order=order)
        assert str(raised.value) == case["message"]
        site, index = case["message"].split(":")[0].rsplit(" ", 1)
        assert (raised.value.site, raised.value.index) == (site, int(index))
    if not switches:
        for bound in (vx.phase_lower_bound, vx.explain_lower_bound):
            with pytest.raises(vx.ExchangeError) as raised:
                bound(BOARD, transfers)
            assert str(raised.value) == case["message"]


def test_a_phase_error_keeps_its_structural_kind_and_payload():
    transfers = [vx.PhaseTransfer(0, [1], 4, send_address=0x40000, receive_addresses=[0x60000]),
                 vx.PhaseTransfer(1472, [1], 4, send_address=0x40000, receive_addresses=[0x60000])]
    with pytest.raises(vx.ExchangeError) as raised:
        vx.place_phase(BOARD, transfers)
    assert (raised.value.kind, raised.value.payload, raised.value.site, raised.value.index) == \
        ("Tile", 1472, "transfer", 1)
    assert repr_of(raised.value) == "Tile(1472)"


def repr_of(error):
    """The structural form of the error alone, from its kind and payload."""
    if error.payload is None:
        return error.kind
    if isinstance(error.payload, str):
        return f'{error.kind}("{error.payload}")'
    return f"{error.kind}({error.payload})"


@pytest.mark.parametrize("text, message", [
    ("{", "snippet: malformed JSON at line 1"),
    ('{"topology": "m420", "transfers": [{"source": 0, "receivers": [1], "words": 5000, "send_address": "0x40000",'
     ' "receive_addresses": ["0x60000"]}]}',
     "snippet: transfer 0 (line 1): words: out of range (largest 4148)"),
    ('{"topology": "m420", "transfers": [], "colour": 1}', "snippet: "),
])
def test_phase_file_errors_carry_the_readers_message(text, message):
    with pytest.raises(vx.PhaseFileError) as raised:
        vx.parse_phase_file(text, "snippet")
    assert str(raised.value).startswith(message)
    assert isinstance(raised.value, ValueError)


def test_a_file_that_cannot_be_read_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError, match="absent.json: cannot be read \\(No such file or directory\\)"):
        vx.read_phase_file(str(tmp_path / "absent.json"))
    with pytest.raises(OSError, match="is a directory"):
        vx.read_phase_file(str(tmp_path))


def test_exchange_errors_survive_pickling():
    import pickle
    with pytest.raises(vx.ExchangeError) as raised:
        BOARD.point_to_point(0, 1472, 4)
    copy = pickle.loads(pickle.dumps(raised.value))
    assert (copy.kind, copy.payload, str(copy)) == ("Tile", 1472, "Tile(1472)")


OVERLAPPING = [vx.PhaseTransfer(10, [20], 32, send_address=0x40000, receive_addresses=[0x60000]),
               vx.PhaseTransfer(30, [20], 32, send_address=0x40000, receive_addresses=[0x60040])]
PAST_THE_END = [vx.PhaseTransfer(1, [2], 8, send_address=0xffffc, receive_addresses=[0x60000])]


@pytest.mark.parametrize("transfers, allowed, index, text", [
    (OVERLAPPING, False, 1,
     "transfer 1: receives into 0x60040 to 0x6007f on tile 20, where transfer 0 also receives"),
    (PAST_THE_END, False, 0, "transfer 0: sends from 0xffffc to 0x10001b on tile 1, past the end of tile memory at 0x100000"),
    (PAST_THE_END, True, 0, "transfer 0: sends from 0xffffc to 0x10001b on tile 1, past the end of tile memory at 0x100000"),
])
def test_regions_that_would_corrupt_memory_are_refused(transfers, allowed, index, text):
    with pytest.raises(vx.ExchangeError) as raised:
        vx.place_phase(BOARD, transfers, order="given", allow_memory_overlap=allowed)
    assert (raised.value.kind, raised.value.site, raised.value.index, str(raised.value)) == (
        "Schedule", "transfer", index, text)


def test_a_phase_that_reuses_a_buffer_on_purpose_compiles():
    placed = vx.place_phase(BOARD, OVERLAPPING, order="given", allow_memory_overlap=True)
    assert len(placed.transfers) == 2
