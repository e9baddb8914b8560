"""What the package raises. Every exception derives from `Error`."""

from __future__ import annotations

from .upload import Upload


class Error(Exception):
    """Something the library or the instrument reported as failed."""


class LibraryNotFound(Error):
    """The model's library could not be loaded; `places` lists where it was looked for."""

    def __init__(self, message: str, places: list[str]) -> None:
        super().__init__(message)
        self.places = places


class DeviceNotOpened(Error):
    """The device name opened nothing (`SetPortOpen` returned 0, `SendBOOT` 1).

    `explanation` is why, as the library's `ondaro_explain_open` tells it (what
    is wrong with the name, what the search and the open of the device found,
    what keeps the capture file from being made), or None when the device opens
    when tried again. The message is "device NAME does not open: EXPLANATION";
    after a failed firmware load of a device that opened before it, "device
    NAME opened before the load: it went away or a request of the load failed
    after it opened (...); now it does not open: EXPLANATION"."""

    def __init__(self, message: str, explanation: str | None = None) -> None:
        super().__init__(message)
        self.explanation = explanation


class QueryFailed(Error):
    """The instrument did not answer a query (the library reported 0)."""


class UploadInterrupted(Error):
    """An upload stopped before every sample was acknowledged.

    `upload` is what the library left in the record; `samples_left` the samples
    that did not go out (`NbreData` after the call); `cause` what went wrong
    first, when it is known (the bus-speed query that went unanswered)."""

    def __init__(self, upload: Upload, cause: str | None = None) -> None:
        left = f"{upload.samples_left} of {upload.samples} samples not sent"
        super().__init__(f"{cause} ({left})" if cause else f"upload interrupted: {left}")
        self.cause = cause
        self.upload = upload
        self.samples_left = upload.samples_left


class CommandNotSent(Error):
    """A command packet did not go out (`StopGenerateur` returned 0)."""


class TransferFailed(Error):
    """A raw transfer moved no byte."""


class FirmwareFileUnreadable(Error):
    """`SendBOOT` could not open the HEX file (result 2)."""


class FirmwareRefused(Error):
    """`SendBOOT` refused the HEX file's content, or the file was refused before
    it (a binary file, an image that does not load, the strict check); nothing
    was sent (result 3). `problems`: each line of the strict check ("line 3:
    checksum 0x3c, expected 0x3d"), empty otherwise."""

    problems: list[str] = []
