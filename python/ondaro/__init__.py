"""Drives the ondaro function generators (the full model through libondaro, the
compact one through libondarino) from Python, over the libraries' exports.

    import math, ondaro
    with ondaro.open("sim") as generator:
        middle = generator.model.max_value / 2
        generator.play([round(middle * (1 + math.sin(i / 100))) for i in range(628)], loop=True)
        generator.stop()
"""

from .errors import (CommandNotSent, DeviceNotOpened, Error, FirmwareFileUnreadable,
                     FirmwareRefused, LibraryNotFound, QueryFailed, TransferFailed,
                     UploadInterrupted)
from .firmware import boot
from .generator import MAX_TRANSFER, Generator, open
from .instruments import Instrument, list_instruments
from .models import COMPACT, FULL, MODELS, PROTOCOL, Model
from .upload import Upload

__all__ = [
    "COMPACT", "FULL", "MAX_TRANSFER", "MODELS", "PROTOCOL", "CommandNotSent", "DeviceNotOpened",
    "Error", "FirmwareFileUnreadable", "FirmwareRefused", "Generator", "Instrument",
    "LibraryNotFound", "Model", "QueryFailed", "TransferFailed", "Upload", "UploadInterrupted",
    "boot", "list_instruments", "open",
]
