"""The Python package's build backend (PEP 517), standard library only, so that
`pip install python/` works offline in a fresh virtual environment.

A wheel is the package as CMake assembles it (target `python_package`, with the
libraries copied in beside the modules, which the loader looks at first), built
from the project that holds this folder: its top is the parent of `python/`, in
a clone and in the sdist alike. The build folder is a temporary one unless the
config setting `build-dir` names one to keep and reuse
(`pip install --config-settings build-dir=/ABSOLUTE/PATH python/`; pip runs the
backend in python/, which a relative path would be taken from).

The project's metadata is `[project]` in python/pyproject.toml; the version is
the project's own, from the top CMakeLists.txt. The wheel also carries ondactl,
beside the libraries it loads, and `[project.scripts]` puts a command for it in
the environment's PATH.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import pathlib
import re
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

try:
    import tomllib
except ImportError:  # before Python 3.11
    tomllib = None

PYTHON = pathlib.Path(__file__).resolve().parent.parent
PROJECT = PYTHON.parent
PACKAGE = "ondaro"
LIBRARY_TARGETS = ("ondaro", "ondarino")


class BuildError(Exception):
    pass


def _project_version() -> str:
    top = PROJECT / "CMakeLists.txt"
    found = top.is_file() and re.search(r"project\(ondaro VERSION ([\d.]+)", top.read_text())
    if not found:
        # pip before 21.3 copied the folder it was given away from its project.
        raise BuildError(f"{top} is not the ondaro project's CMakeLists.txt: build from "
                         "python/ inside the project's source tree, with pip 21.3 or later")
    return found.group(1)


def _project_table() -> dict:
    if tomllib is None:
        raise BuildError("building ondaro from source needs Python 3.11 or later (tomllib); "
                         "install a prebuilt wheel instead")
    with open(PYTHON / "pyproject.toml", "rb") as text:
        return tomllib.load(text)["project"]


def _metadata() -> str:
    project = _project_table()
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}",
             f"Version: {_project_version()}", f"Summary: {project['description']}",
             f"Requires-Python: {project['requires-python']}",
             f"License: {project['license']['text']}"]
    lines += [f"Maintainer-email: {person['name']} <{person['email']}>"
              for person in project.get("maintainers", [])]
    lines += [f"Classifier: {classifier}" for classifier in project.get("classifiers", [])]
    lines += [f"Project-URL: {label}, {url}" for label, url in project.get("urls", {}).items()]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {requirement}; extra == "{extra}"'
                  for requirement in requirements]
    return "\n".join(lines) + "\n"


def _distribution() -> str:
    return f"{PACKAGE}-{_project_version()}"


def _tag() -> str:
    """Pure Python over libraries it loads with ctypes: any Python 3, this platform."""
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"py3-none-{platform}"


def _wheel_file() -> str:
    return "\n".join(["Wheel-Version: 1.0", "Generator: ondaro_build", "Root-Is-Purelib: false",
                      f"Tag: {_tag()}"]) + "\n"


def _entry_points() -> str:
    """[project.scripts] as pip reads it: a command in the environment's PATH for each."""
    scripts = _project_table().get("scripts", {})
    return "".join(["[console_scripts]\n"] + [f"{name} = {target}\n"
                                               for name, target in scripts.items()])


def _write_dist_info(folder: pathlib.Path) -> str:
    dist_info = f"{_distribution()}.dist-info"
    (folder / dist_info).mkdir(parents=True, exist_ok=True)
    (folder / dist_info / "METADATA").write_text(_metadata())
    (folder / dist_info / "WHEEL").write_text(_wheel_file())
    (folder / dist_info / "entry_points.txt").write_text(_entry_points())
    return dist_info


def _build_package(build: pathlib.Path) -> pathlib.Path:
    """Builds the libraries and the package in `build`; the package's folder."""
    configure = ["cmake", "-S", str(PROJECT), "-B", str(build), "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                 f"-DPython3_EXECUTABLE={sys.executable}", "-DONDARO_PYTHON_BUNDLE_LIBRARIES=ON"]
    commands = [configure, ["cmake", "--build", str(build), "--target", *LIBRARY_TARGETS,
                            "ondactl", "python_package"]]
    for command in commands:
        try:
            # pip shows what the backend prints when a build fails, and keeps it quiet otherwise.
            subprocess.run(command, check=True, stdout=sys.stderr)
        except FileNotFoundError as error:
            raise BuildError(f"building ondaro needs CMake and Ninja: {error}") from None
        except subprocess.CalledProcessError as error:
            raise BuildError(f"{' '.join(command)} failed (exit status {error.returncode})") \
                from None
    return build / "python" / PACKAGE


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(path: pathlib.Path, entries: list[tuple[str, bytes, int]]) -> None:
    """A wheel of (name, content, mode) entries, with its RECORD last."""
    record = [_record_line(name, data) for name, data, _ in entries]
    record_name = f"{_distribution()}.dist-info/RECORD"
    record.append(f"{record_name},,")
    entries = entries + [(record_name, ("\n".join(record) + "\n").encode(), 0o644)]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_dist_info(pathlib.Path(metadata_directory))


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    kept = (config_settings or {}).get("build-dir")
    with tempfile.TemporaryDirectory(prefix="ondaro-build-") as temporary:
        build = pathlib.Path(kept).resolve() if kept else pathlib.Path(temporary)
        package = _build_package(build)
        entries = [(f"{PACKAGE}/{file.name}", file.read_bytes(), file.stat().st_mode & 0o777)
                   for file in sorted(package.iterdir()) if file.is_file()]
        dist_info = pathlib.Path(temporary) / "dist-info"
        name = _write_dist_info(dist_info)
        entries += [(f"{name}/{file.name}", file.read_bytes(), 0o644)
                    for file in sorted((dist_info / name).iterdir())]
        wheel = f"{_distribution()}-{_tag()}.whl"
        _write_wheel(pathlib.Path(wheel_directory) / wheel, entries)
    return wheel


def _sdist_files() -> list[pathlib.Path]:
    """The project's files, without build folders, version control and caches."""
    files = []
    for folder, subfolders, names in os.walk(PROJECT):
        relative = pathlib.Path(folder).relative_to(PROJECT)
        subfolders[:] = sorted(name for name in subfolders if name != "__pycache__" and not (
            relative == pathlib.Path(".") and name.startswith(("build", ".", "obj-"))))
        files += [relative / name for name in sorted(names) if not name.endswith(".pyc")]
    return files


def build_sdist(sdist_directory, config_settings=None):
    """The whole project under NAME-VERSION/, with PKG-INFO and a pyproject.toml at
    its top that points at this backend in python/."""
    top = _distribution()
    pyproject = (PYTHON / "pyproject.toml").read_text().replace(
        'backend-path = ["build_backend"]', 'backend-path = ["python/build_backend"]')
    sdist = f"{top}.tar.gz"

    def add(archive, name, data):
        info = tarfile.TarInfo(f"{top}/{name}")
        info.size, info.mode = len(data), 0o644
        archive.addfile(info, io.BytesIO(data))

    with tarfile.open(pathlib.Path(sdist_directory) / sdist, "w:gz", format=tarfile.PAX_FORMAT) \
            as archive:
        add(archive, "PKG-INFO", _metadata().encode())
        add(archive, "pyproject.toml", pyproject.encode())
        for file in _sdist_files():
            archive.add(PROJECT / file, f"{top}/{file}", recursive=False)
    return sdist


if __name__ == "__main__":
    # scripts/build-wheel: python3 ondaro_build.py WHEEL_FOLDER BUILD_FOLDER
    try:
        print(pathlib.Path(sys.argv[1]) / build_wheel(sys.argv[1], {"build-dir": sys.argv[2]}))
    except BuildError as error:
        sys.exit(f"ondaro_build: {error}")
