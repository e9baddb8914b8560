"""The instruments on the USB bus: `ondaro.list_instruments`."""

from __future__ import annotations

import dataclasses
import os

from . import _library
from .models import Model, model_named


@dataclasses.dataclass(frozen=True)
class Instrument:
    """One instrument as the search of the libraries' USB driver finds it,
    without opening it; the fields of `ondactl list --json`."""

    names: tuple[str, ...]  #: the names that open it: Ezusb-N (firmware running),
    #: usb:VVVV:PPPP:N, usb:BUS:ADDR
    bus: int
    address: int
    ids: str  #: vendor and product id, "04b4:8613"
    speed: str  #: low, full, high, super, super+ or unknown
    bulk_pipes: int  #: bulk pipes of interface 0
    firmware_running: bool  #: whether it shows the instrument's pipes (Ezusb-N opens it)


def _instrument(record: _library.ondaro_instrument) -> Instrument:
    names = [record.ezusb_name, record.vendor_product_name, record.bus_address_name]
    return Instrument(names=tuple(name.decode("ascii") for name in names if name),
                      bus=record.bus, address=record.address, ids=record.ids.decode("ascii"),
                      speed=record.speed.decode("ascii"), bulk_pipes=record.bulk_pipes,
                      firmware_running=bool(record.firmware_running))


def list_instruments(model: str | Model = "full", *,
                     library: str | os.PathLike[str] | None = None) -> list[Instrument]:
    """Every instrument on the bus that Ezusb-N opens, and every FX2 waiting for
    its firmware, in bus/address order, found by `model`'s library
    (`ondaro_list_instruments`), as `ondactl list` shows them. Nothing is
    opened. Raises `ondaro.Error` when the bus cannot be read (on Windows:
    the libraries have no search of their own)."""
    loaded = _library.load(model_named(model), library)
    return [_instrument(record) for record in loaded.list_instruments()]
