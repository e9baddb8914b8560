"""Drives the ondaro function generators (the full model through libondaro, the
compact one through libondarino) from Python, over the libraries' exports.

    import math, ondaro
    with ondaro.open("sim") as generator:
        middle = generator.model.max_value / 2
        generator.play([round(middle * (1 + math.sin(i / 100))) for i in range(628)], loop=True)
        generator.stop()

The names below load their modules when first used, so that `import ondaro`
costs next to nothing.
"""

from __future__ import annotations

import importlib

from ._models import VERSION as __version__

# Each name of the package, by the module that holds it.
_MODULES = {
    "errors": ["CommandNotSent", "DeviceNotOpened", "Error", "FirmwareFileUnreadable",
               "FirmwareRefused", "LibraryNotFound", "QueryFailed", "TransferFailed",
               "UploadInterrupted"],
    "firmware": ["Boot", "boot"],
    "generator": ["MAX_TRANSFER", "Generator", "open"],
    "instruments": ["Instrument", "list_instruments"],
    "models": ["COMPACT", "FULL", "MODELS", "PROTOCOL", "Model"],
    "sample_files": ["SampleFile", "read_samples"],
    "upload": ["Upload"],
}
_MODULE_OF = {name: module for module, names in _MODULES.items() for name in names}

__all__ = sorted(_MODULE_OF, key=lambda name: (name[0].islower(), name))


def __getattr__(name: str) -> object:
    module = _MODULE_OF.get(name)
    if module is None:
        raise AttributeError(f"module 'ondaro' has no attribute {name!r}")
    value = getattr(importlib.import_module(f".{module}", __name__), name)
    globals()[name] = value  # found directly from now on
    return value


def __dir__() -> list[str]:
    return sorted([*globals(), *__all__])


TYPE_CHECKING = False  # typing's own costs its import
if TYPE_CHECKING:
    from .errors import (CommandNotSent, DeviceNotOpened, Error, FirmwareFileUnreadable,
                         FirmwareRefused, LibraryNotFound, QueryFailed, TransferFailed,
                         UploadInterrupted)
    from .firmware import Boot, boot
    from .generator import MAX_TRANSFER, Generator, open
    from .instruments import Instrument, list_instruments
    from .models import COMPACT, FULL, MODELS, PROTOCOL, Model
    from .sample_files import SampleFile, read_samples
    from .upload import Upload
