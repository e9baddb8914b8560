"""The package installed as a user installs it: with pip from the source tree,
its sdist or the prebuilt wheel, each into a fresh virtual environment (no
system packages, no network, no variable set), and with cmake --install, where
the Python of the prefix reads it.

Needs ONDARO_BUILD_DIR (a build tree to install), which ctest sets; the pip
roads build the project themselves, with the Python of `python3 -m venv`
(Debian's /usr/bin/python3 under ctest)."""

import base64
import csv
import hashlib
import io
import json
import os
import pathlib
import subprocess
import sys
import zipfile

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BUILD = os.environ.get("ONDARO_BUILD_DIR")
LIBRARIES = ("libondaro.so.1", "libondarino.so.1")
PLAY_SINE = """
import math, ondaro
for model in ("full", "compact"):
    with ondaro.open("sim", model) as generator:
        middle = generator.model.max_value / 2
        upload = generator.play([round(middle * (1 + math.sin(i / 100))) for i in range(628)])
        print(generator.version, upload.samples_sent, generator.library_path)
"""

pytestmark = pytest.mark.skipif(BUILD is None, reason="ONDARO_BUILD_DIR names no build tree")


def run(*command, environment=None, cwd=None):
    """A command's output; it runs in `environment`, by default a bare one."""
    return subprocess.run([str(part) for part in command], check=True, capture_output=True,
                          text=True, env=environment or bare_environment(), cwd=cwd,
                          timeout=280).stdout


def bare_environment():
    """What a fresh login has: no variable of the project, no Python path."""
    kept = ("PATH", "HOME", "LANG", "TMPDIR", "CMAKE_BUILD_PARALLEL_LEVEL")
    return {key: os.environ[key] for key in kept if key in os.environ}


def fresh_venv(folder):
    run(sys.executable, "-m", "venv", folder)
    return folder / "bin" / "python"


def pip_install(python, what):
    run(python, "-m", "pip", "install", "--no-index", "--quiet", what)


def package_folder(python):
    where = "import ondaro, os; print(os.path.dirname(ondaro.__file__))"
    return pathlib.Path(run(python, "-c", where, cwd="/").strip())


def plays_from_its_own_folder(python):
    """Plays on both models, from a folder without the sources; each library is
    the one inside the package."""
    lines = run(python, "-c", PLAY_SINE, cwd="/").splitlines()
    folder = package_folder(python)
    assert [line.split()[-2:] for line in lines] == [
        ["628", str(folder / library)] for library in LIBRARIES]


def tree_listing(folder):
    """The files below folder, but the bytecode that importing the backend may leave."""
    return sorted(str(path.relative_to(folder)) for path in folder.rglob("*")
                  if "__pycache__" not in path.parts)


@pytest.fixture(scope="module")
def source_venv(tmp_path_factory):
    """A fresh venv that pip installed the package into from python/ in place."""
    before = tree_listing(SOURCE / "python")
    python = fresh_venv(tmp_path_factory.mktemp("source") / "venv")
    pip_install(python, SOURCE / "python")
    assert tree_listing(SOURCE / "python") == before, "the build wrote into the source tree"
    return python


def test_pip_from_the_source_tree_plays_without_variables(source_venv):
    settings = (source_venv.parents[1] / "pyvenv.cfg").read_text().splitlines()
    assert "include-system-site-packages = false" in settings
    plays_from_its_own_folder(source_venv)


def test_pip_puts_ondactl_on_the_environments_path(source_venv):
    # The venv's own bin/ondactl, with no variable set: the tool in the wheel,
    # loading the libraries beside it in the package.
    tool = source_venv.parent / "ondactl"
    assert tool.is_file()
    versions = json.loads(run(str(tool), "--json", "--version", cwd="/"))
    assert versions["library_file"] == str(package_folder(source_venv) / LIBRARIES[0])
    assert "waveform:" in run(str(tool), "play", "--samples", "8", cwd="/")


def test_an_install_without_its_libraries_names_every_place_it_looked(source_venv, tmp_path):
    folder = package_folder(source_venv)
    for library in LIBRARIES:
        (folder / library).rename(tmp_path / library)
    try:
        failed = subprocess.run([source_venv, "-c", PLAY_SINE], capture_output=True, text=True,
                                env=bare_environment(), cwd="/")
        assert failed.returncode != 0 and "LibraryNotFound" in failed.stderr
        for place in (folder / LIBRARIES[0], "libondaro.so.1 ("):
            assert str(place) in failed.stderr
        # The variable still finds a library elsewhere.
        environment = bare_environment()
        environment["ONDARO_LIBRARY_PATH"] = str(tmp_path)
        lines = run(source_venv, "-c", PLAY_SINE, environment=environment, cwd="/").splitlines()
        assert [line.split()[-1] for line in lines] == [str(tmp_path / name) for name in LIBRARIES]
    finally:
        for library in LIBRARIES:
            (tmp_path / library).rename(folder / library)


def test_the_prebuilt_wheel_installs_alone_and_plays(tmp_path):
    built = run(SOURCE / "scripts" / "build-wheel", tmp_path / "wheel")
    wheel = pathlib.Path(built.splitlines()[-1])
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        record = next(name for name in names if name.endswith(".dist-info/RECORD"))
        rows = list(csv.reader(io.StringIO(archive.read(record).decode())))
        assert sorted(row[0] for row in rows) == sorted(names)
        for name, digest, size in rows:
            if name != record:
                data = archive.read(name)
                expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
                assert (digest, size) == (f"sha256={expected.decode()}", str(len(data))), name
    assert {f"ondaro/{library}" for library in LIBRARIES} <= set(names)
    python = fresh_venv(tmp_path / "venv")
    pip_install(python, wheel)
    plays_from_its_own_folder(python)
    run(python, "-m", "pip", "uninstall", "--yes", "--quiet", "ondaro")
    assert not package_folder_exists(python)


def package_folder_exists(python):
    where = "import sysconfig; print(sysconfig.get_path('purelib'))"
    site = pathlib.Path(run(python, "-c", where).strip())
    return any(site.glob("ondaro*"))


def test_the_sdist_builds_and_plays(tmp_path):
    sys.path.insert(0, str(SOURCE / "python" / "build_backend"))
    import ondaro_build
    sdist = tmp_path / ondaro_build.build_sdist(tmp_path)
    python = fresh_venv(tmp_path / "venv")
    pip_install(python, sdist)
    plays_from_its_own_folder(python)


@pytest.mark.parametrize("prefix", ["/usr", "/usr/local", "venv"])
def test_cmake_installs_where_the_python_of_the_prefix_reads(prefix, tmp_path):
    if prefix == "venv":
        python = fresh_venv(tmp_path / "venv")
        prefix = str(tmp_path / "venv")
    else:
        python = "/usr/bin/python3"
    # A build tree configured for another prefix first: the folder follows the new one.
    for configured in ("/opt/elsewhere", prefix):
        said = run("cmake", "-S", SOURCE, "-B", tmp_path / "build", "-G", "Ninja",
                   "-DBUILD_TESTING=OFF", f"-DCMAKE_INSTALL_PREFIX={configured}")
    folder = next(line.split(" installs to ", 1)[1] for line in said.splitlines()
                  if line.startswith("-- The Python package installs to "))
    search = run(python, "-c", "import sys; print('\\n'.join(sys.path))").splitlines()
    assert folder in search


def test_cmake_install_alone_is_found_through_pythonpath(tmp_path):
    prefix = tmp_path / "prefix"
    run("cmake", "--install", BUILD, "--prefix", prefix)
    site = next(prefix.glob("lib/python*/*-packages"))
    environment = bare_environment()
    for name in ("LD_PRELOAD", "ASAN_OPTIONS"):  # a sanitized build's runtime
        if name in os.environ:
            environment[name] = os.environ[name]
    environment["PYTHONPATH"] = str(site)
    lines = run(sys.executable, "-c", PLAY_SINE, environment=environment, cwd="/").splitlines()
    assert [line.split()[-2] for line in lines] == ["628", "628"]
    assert all(line.split()[-1].startswith(str(prefix)) for line in lines)
