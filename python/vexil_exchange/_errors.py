"""The exceptions the module raises for what the library refuses."""

from typing import Optional


class ExchangeError(Exception):
    """An error of the exchange library.

    ``kind`` names the variant ("Tile", "Count", "Schedule", ...), ``payload``
    holds its value (a tile or word count, the Schedule message, an address,
    ``(cycles, maximum)`` for PlanOffsetRange, or None). For a phase, ``site``
    ("transfer", "base switch" or "tile") and ``index`` say where it happened.
    ``str()`` is the library's text: the structural form
    ``Schedule("setzi operand")``, or for a phase the place, the field, its
    value and the rule, ``transfer 1: receivers[0]: tile 1472 is not on the
    board (0 to 1471)``, as C++ and the tool give it.
    """

    def __init__(self, kind: str, payload: object, text: str, site: Optional[str] = None,
                 index: Optional[int] = None) -> None:
        super().__init__(text)
        self.kind = kind
        self.payload = payload
        self.site = site
        self.index = index

    def __str__(self) -> str:
        return str(self.args[0])

    def __repr__(self) -> str:
        return f"ExchangeError({self.args[0]!r})"

    def __reduce__(self):
        return (type(self), (self.kind, self.payload, self.args[0], self.site, self.index))


class PhaseFileError(ValueError):
    """A phase file whose text the reader refused; the message names the
    file, the transfer and its line, the field and the rule, as C++ and the
    tool report it. A file that cannot be read raises OSError instead."""
