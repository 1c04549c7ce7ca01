"""The exchange compiler of the 1472-tile processor.

Plans transfers, compiles whole exchange phases into per-tile programs,
decodes and lists programs, simulates phases, draws their timelines and
builds host-transfer programs. See ``help(vexil_exchange)`` and the stubs in
``__init__.pyi`` for every name.
"""

from vexil_exchange._errors import ExchangeError, PhaseFileError
from vexil_exchange._core import *  # noqa: F401,F403

__version__ = "0.1.0"
