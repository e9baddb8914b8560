"""Finding a model's library, loading it once, and declaring the exports the
package calls."""

from __future__ import annotations

import ctypes
import os
import pathlib
import sysconfig
import threading

from .errors import LibraryNotFound
from .models import RECORD_CAPACITY, Model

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
    "SendBOOT": ([ctypes.c_void_p, ctypes.c_void_p], True),
}


class Library:
    """One loaded library: its exports as attributes, and the lock that keeps
    its calls one at a time, since its link state is process-wide."""

    def __init__(self, path: str, c_flavour: ctypes.CDLL) -> None:
        self.path = path
        vb_flavour = ctypes.WinDLL(path) if os.name == "nt" else c_flavour
        for name, (argtypes, visual_basic) in _EXPORTS.items():
            function = getattr(vb_flavour if visual_basic else c_flavour, name)
            function.argtypes = argtypes
            function.restype = _int
            setattr(self, name.lstrip("_"), function)
        self.lock = threading.Lock()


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


_loaded: dict[int, Library] = {}  # by the loader's handle: one Library, one lock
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
            return _loaded[c_flavour._handle]
    raise LibraryNotFound(f"cannot load the {model.name} model's library; looked for: "
                          + "; ".join(tried), tried)
