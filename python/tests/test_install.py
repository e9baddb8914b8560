"""The package installed as a user installs it: with pip into a fresh virtual
environment, and with cmake --install, then imported without any variable set.

Needs ONDARO_BUILD_DIR (a build tree to install), which ctest sets."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BUILD = os.environ.get("ONDARO_BUILD_DIR")
PLAY_SINE = """
import math, ondaro
with ondaro.open("sim") as generator:
    middle = generator.model.max_value / 2
    upload = generator.play([round(middle * (1 + math.sin(i / 100))) for i in range(628)])
    print(generator.version, upload.samples_sent, ondaro.FULL.max_samples, generator.library_path)
"""

pytestmark = pytest.mark.skipif(BUILD is None, reason="ONDARO_BUILD_DIR names no build tree")


def run(*command, environment=None):
    return subprocess.run([str(part) for part in command], check=True, capture_output=True,
                          text=True, env=environment, timeout=120).stdout


def clean_environment():
    """The caller's environment without the variables that lead to the build."""
    return {key: value for key, value in os.environ.items()
            if key not in ("ONDARO_LIBRARY_PATH", "PYTHONPATH")}


def venv(folder):
    run(sys.executable, "-m", "venv", "--system-site-packages", folder)
    return folder / "bin" / "python"


def pip_install(python, tmp_path):
    # The sources in a copy of their own: pip builds in the tree it is given.
    copy = tmp_path / "source"
    shutil.copytree(SOURCE / "python", copy / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "tests"))
    shutil.copytree(SOURCE / "models", copy / "models")
    shutil.copytree(SOURCE / "protocol", copy / "protocol")
    shutil.copytree(SOURCE / "include", copy / "include")
    shutil.copy(SOURCE / "CMakeLists.txt", copy)
    run(python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--quiet",
        copy / "python", environment=clean_environment())


def test_pip_then_cmake_install_to_the_same_prefix_plays_without_variables(tmp_path):
    prefix = tmp_path / "prefix"
    python = venv(prefix)
    pip_install(python, tmp_path)
    run("cmake", "--install", BUILD, "--prefix", prefix)
    sent, max_samples, library = run(python, "-c", PLAY_SINE,
                                              environment=clean_environment()).split()[-3:]
    assert (sent, library.startswith(str(prefix))) == ("628", True)
    assert int(max_samples) > 628


def test_pip_install_finds_a_build_through_the_variable(tmp_path):
    python = venv(tmp_path / "venv")
    pip_install(python, tmp_path)
    environment = clean_environment()
    environment["ONDARO_LIBRARY_PATH"] = os.environ["ONDARO_LIBRARY_PATH"]
    assert run(python, "-c", PLAY_SINE, environment=environment).split()[-3] == "628"
    with pytest.raises(subprocess.CalledProcessError) as failed:
        run(python, "-c", PLAY_SINE, environment=clean_environment())
    assert "LibraryNotFound" in failed.value.stderr and "libondaro.so.1" in failed.value.stderr


def test_cmake_install_alone_is_found_through_pythonpath(tmp_path):
    prefix = tmp_path / "prefix"
    run("cmake", "--install", BUILD, "--prefix", prefix)
    site = next(prefix.glob("lib/python*/site-packages"))
    environment = clean_environment()
    environment["PYTHONPATH"] = str(site)
    assert run(sys.executable, "-c", PLAY_SINE, environment=environment).split()[-3] == "628"
