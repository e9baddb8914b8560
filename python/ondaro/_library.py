"""Finding a model's library, loading it once, and declaring the exports the
package calls."""

from __future__ import annotations

import ctypes
import os
import pathlib
import struct
import sysconfig
import threading

from . import _bstr
from .errors import Error, LibraryNotFound
from .models import MAX_PIPES, MODELS, NAME_SIZE, RECORD_CAPACITY, Model

LIBRARY_PATH_VARIABLE = "ONDARO_LIBRARY_PATH"
_ABI_VERSION = 1  # the libraries' SONAME version


class DATA_GENERATEUR(ctypes.Structure):
    """The waveform record, laid out as ondaro.h declares it."""

    _fields_ = [
        ("NbreData", ctypes.c_int32),
        ("BaseDeTemps", ctypes.c_uint8),
        ("Reload", ctypes.c_int32),
        ("BufferOut", ctypes.c_int32 * RECORD_CAPACITY),
    ]


class ondaro_instrument(ctypes.Structure):
    """An instrument on the bus, laid out as ondaro.h declares it."""

    _fields_ = [
        ("ezusb_name", ctypes.c_char * NAME_SIZE),
        ("vendor_product_name", ctypes.c_char * NAME_SIZE),
        ("bus_address_name", ctypes.c_char * NAME_SIZE),
        ("ids", ctypes.c_char * NAME_SIZE),
        ("speed", ctypes.c_char * NAME_SIZE),
        ("bus", ctypes.c_uint32),
        ("address", ctypes.c_uint32),
        ("vendor", ctypes.c_uint16),
        ("product", ctypes.c_uint16),
        ("bulk_pipes", ctypes.c_uint32),
        ("firmware_running", ctypes.c_int32),
    ]


class ondaro_link_state(ctypes.Structure):
    """What the library holds for the process, laid out as ondaro.h declares it."""

    _fields_ = [
        ("packet_size", ctypes.c_int32),
        ("pipe_count", ctypes.c_uint32),
        ("pipe_is_in", ctypes.c_uint8 * MAX_PIPES),
    ]


_int = ctypes.c_int32
_EXPORTS = {  # name: (argument types, Visual Basic flavour)
    "SetPortOpen": ([ctypes.c_void_p], True),
    "SetPortClose": ([_int], True),
    "DefineUSB": ([_int], True),
    "_IsBusy": ([_int], False),
    "GetVersionSysteme": ([_int, ctypes.POINTER(ctypes.c_void_p)], True),
    "LanceGenerateur": ([_int, _int, ctypes.POINTER(DATA_GENERATEUR)], True),
    "LanceRapide": ([_int, _int, ctypes.POINTER(DATA_GENERATEUR)], True),
    "StopGenerateur": ([_int], True),
    "GetPipe": ([_int, ctypes.c_void_p, ctypes.c_uint32, _int], True),
    "SendPipe": ([_int, ctypes.c_void_p, ctypes.c_uint32, _int], True),
    "GetUSBDataX": ([_int, ctypes.c_void_p, _int], True),
    "SendBOOT": ([ctypes.c_void_p, ctypes.c_void_p], True),
    "ondaro_boot": ([ctypes.c_char_p, ctypes.c_char_p], False),
    "ondaro_explain_open": ([ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32], False),
    "ondaro_list_instruments": ([ctypes.POINTER(ondaro_instrument), ctypes.c_uint32,
                                 ctypes.c_char_p, ctypes.c_uint32], False),
    "ondaro_get_link_state": ([ctypes.POINTER(ondaro_link_state)], False),
    "ondaro_open": ([ctypes.c_char_p], False),
}
# The extensions after the 25, the ondaro_* names: a library without them (an
# older one) still loads, and what they tell is then not known.
_EXTENSIONS = {name for name in _EXPORTS if name.startswith("ondaro_")}


class Library:
    """One loaded library: its exports as attributes. The exports guard
    themselves, so any thread may call them."""

    def __init__(self, path: str, c_flavour: ctypes.CDLL) -> None:
        self.path = path
        vb_flavour = ctypes.WinDLL(path) if os.name == "nt" else c_flavour
        for name, (argtypes, visual_basic) in _EXPORTS.items():
            flavour = vb_flavour if visual_basic else c_flavour
            if name in _EXTENSIONS and not hasattr(flavour, name):
                setattr(self, name, None)
                continue
            try:
                function = getattr(flavour, name)
            except AttributeError:
                raise LibraryNotFound(f"{path} is no library of the instrument: it lacks the "
                                      f"export {name}", [path]) from None
            function.argtypes = argtypes
            function.restype = _int
            setattr(self, name.lstrip("_"), function)

    def open_port(self, name: bytes) -> int:
        """The handle of the device `name`, 0 when it does not open: through
        `ondaro_open`, which takes a name of any length, or `SetPortOpen`
        (51 bytes) in a library without it."""
        if self.ondaro_open is not None:
            return self.ondaro_open(name)
        with _bstr.string_of(name) as name_string:
            return self.SetPortOpen(name_string)

    def explain_open(self, name: bytes) -> str:
        """Why the device `name` does not open, tried again now; "" when it opens
        (`ondaro_explain_open`; "" from a library without it)."""
        if self.ondaro_explain_open is None:
            return ""
        size = 256
        for _ in range(2):  # once more with room for the whole text if it was cut short
            text = ctypes.create_string_buffer(size)
            length = self.ondaro_explain_open(name, text, size)
            if length < size:
                break
            size = length + 1
        return text.value.decode("utf-8", "backslashreplace")

    def link_state(self) -> ondaro_link_state | None:
        """The latest packet size and pipe table (`ondaro_get_link_state`), to
        explain a failure; None from a library without it. The state is the
        process's: read it right after the call that failed."""
        state = ondaro_link_state()
        if self.ondaro_get_link_state is None or not self.ondaro_get_link_state(state):
            return None
        return state

    def list_instruments(self) -> list[ondaro_instrument]:
        """The instruments on the bus (`ondaro_list_instruments`); raises `Error`
        with the library's reason when the bus cannot be read."""
        if self.ondaro_list_instruments is None:
            raise Error(f"{self.path} has no ondaro_list_instruments: it is older than the "
                        f"package")
        records = (ondaro_instrument * 0)()
        problem = ctypes.create_string_buffer(512)
        while True:  # the bus may gain a device between the count and the listing
            count = self.ondaro_list_instruments(records, len(records), problem, len(problem))
            if count < 0:
                raise Error(problem.value.decode("utf-8", "backslashreplace"))
            if count <= len(records):
                return list(records[:count])
            records = (ondaro_instrument * count)()


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def _loaded_file(c_flavour: ctypes.CDLL) -> bytes | None:
    """The file that the loader took for `c_flavour` (a bare name is searched)."""
    dladdr = ctypes.CDLL(None).dladdr
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
    info = _DlInfo()
    address = ctypes.cast(c_flavour.SetPortOpen, ctypes.c_void_p)
    return info.dli_fname if dladdr(address, ctypes.byref(info)) and info.dli_fname else None


_SHT_DYNAMIC = 6
_DT_SONAME = 14


def soname(path: str | bytes) -> str | None:
    """The SONAME that an ELF shared library names itself by, None without one."""
    with open(path, "rb") as file:
        image = file.read()
    if image[:4] != b"\x7fELF" or image[4] not in (1, 2) or image[5] not in (1, 2):
        return None
    wide = image[4] == 2
    order = "<" if image[5] == 1 else ">"
    word = "Q" if wide else "I"
    header = struct.Struct(order + ("16xHHIQQQIHHHHHH" if wide else "16xHHIIIIIHHHHHH"))
    fields = header.unpack_from(image)
    section_offset, section_size, section_count = fields[5], fields[10], fields[11]
    section = struct.Struct(order + ("IIQQQQIIQQ" if wide else "IIIIIIIIII"))
    sections = [section.unpack_from(image, section_offset + i * section_size)
                for i in range(section_count)]
    entry = struct.Struct(order + ("q" if wide else "i") + word)
    for _, kind, _, _, offset, size, link, *_ in sections:
        if kind != _SHT_DYNAMIC or link >= len(sections):
            continue
        strings = sections[link][4]
        for at in range(offset, offset + size - entry.size + 1, entry.size):
            tag, value = entry.unpack_from(image, at)
            if tag == _DT_SONAME:
                end = image.index(b"\0", strings + value)
                return image[strings + value:end].decode("ascii", "replace")
    return None


def _check_model(model: Model, path: str, c_flavour: ctypes.CDLL) -> None:
    """Raises LibraryNotFound when the library drives another model than `model`:
    off Windows, its SONAME names it."""
    if os.name == "nt":
        return
    expected = file_name(model)
    loaded = _loaded_file(c_flavour) or os.fsencode(path)
    try:
        found = soname(loaded)
    except (OSError, struct.error, ValueError):
        found = None
    if found == expected:
        return
    others = [other.name for other in MODELS.values() if file_name(other) == found]
    which = f"the {others[0]} model's library" if others else "no model's library"
    raise LibraryNotFound(f"{path} is {found or 'a library without a SONAME'}, {which}, not the "
                          f"{model.name} model's ({expected})", [path])


def file_name(model: Model) -> str:
    """The library's file name: its SONAME off Windows."""
    return f"{model.library}.dll" if os.name == "nt" else f"lib{model.library}.so.{_ABI_VERSION}"


def _installed_folders() -> list[pathlib.Path]:
    """The library folder of the installation the package is in, when it sits in
    PREFIX/lib/pythonX.Y/site-packages (cmake --install, or a virtual environment
    made at the same prefix)."""
    site = pathlib.Path(__file__).resolve().parent.parent
    if not site.parent.name.startswith("python"):
        return []
    lib = site.parent.parent
    multiarch = sysconfig.get_config_var("MULTIARCH")
    return [lib] + ([lib / multiarch] if multiarch else [])


_loaded: dict[int, Library] = {}  # by the loader's handle
_loading = threading.Lock()


def load(model: Model, library: str | os.PathLike[str] | None = None) -> Library:
    """The model's library: the file or folder `library` names if given, else
    the first found in the package's folder, the folders of ONDARO_LIBRARY_PATH,
    the installation's library folder, and the dynamic loader's own search."""
    name = file_name(model)
    if library is not None:
        given = pathlib.Path(library)
        candidates = [str(given / name if given.is_dir() else given)]
    else:
        folders = [pathlib.Path(folder) for folder in
                   os.environ.get(LIBRARY_PATH_VARIABLE, "").split(os.pathsep) if folder]
        # The package's own folder first: a wheel brings the libraries there.
        package = pathlib.Path(__file__).resolve().parent
        candidates = [str(folder / name) for folder in [package] + folders + _installed_folders()]
        candidates.append(name)  # a bare name: the loader searches
    tried = []
    for candidate in candidates:
        if os.sep in candidate and not os.path.isfile(candidate):
            tried.append(f"{candidate} (no such file)")
            continue
        try:
            c_flavour = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate} ({error})")
            continue
        with _loading:
            if c_flavour._handle not in _loaded:
                _loaded[c_flavour._handle] = Library(candidate, c_flavour)
            loaded = _loaded[c_flavour._handle]
        _check_model(model, candidate, c_flavour)
        return loaded
    raise LibraryNotFound(f"cannot load the {model.name} model's library; looked for: "
                          + "; ".join(tried), tried)
