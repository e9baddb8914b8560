"""The package as its users meet it: its version and metadata, what `import
ondaro` loads, and the warning for a Generator left open."""

import gc
import pathlib
import re
import subprocess
import sys
import warnings

import pytest

import ondaro

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def test_the_version_is_the_projects():
    project = re.search(r"project\(ondaro VERSION ([\d.]+)",
                        (SOURCE / "CMakeLists.txt").read_text()).group(1)
    assert ondaro.__version__ == project


def test_import_loads_no_module_that_a_call_needs_first():
    # What makes the import cost: ctypes and the libraries' loader, the modules of
    # the calls, and the standard modules that only they use.
    probe = ("import sys; import ondaro; print(' '.join(sorted(sys.modules))); "
             "ondaro.open; print(' '.join(sorted(sys.modules)))")
    before, after = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True,
                                   check=True).stdout.splitlines()
    heavy = {"ctypes", "dataclasses", "tempfile", "typing", "ondaro._library",
             "ondaro.generator", "ondaro.firmware"}
    assert heavy & set(before.split()) == set()
    assert {"ctypes", "ondaro._library", "ondaro.generator"} <= set(after.split())
    assert set(ondaro.__all__) <= set(dir(ondaro))
    with pytest.raises(AttributeError, match="no attribute 'nothing'"):
        ondaro.nothing


def test_a_generator_collected_while_open_warns_and_closes_its_port():
    # More than the handle table's 64 entries: each was closed as it was collected.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for _ in range(80):
            generator = ondaro.open("sim,version=left open")
            del generator
            gc.collect()
    assert [str(warning.message) for warning in caught] == [
        "ondaro.Generator on 'sim,version=left open' was not closed; its port is closed now "
        "(close it, or open it in a with block)"] * 80
    assert {warning.category for warning in caught} == {ResourceWarning}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        closed = ondaro.open("sim,version=closed")
        closed.close()
        del closed
        gc.collect()
        with ondaro.open("sim,version=closed"):
            pass
        gc.collect()


def test_the_metadata_carries_the_licence_urls_classifiers_and_the_tool(tmp_path):
    sys.path.insert(0, str(SOURCE / "python" / "build_backend"))
    try:
        import ondaro_build
    finally:
        sys.path.pop(0)
    folder = tmp_path / ondaro_build.prepare_metadata_for_build_wheel(str(tmp_path))
    metadata = (folder / "METADATA").read_text().splitlines()
    assert "License: MIT" in metadata
    assert "Classifier: License :: OSI Approved :: MIT License" in metadata
    assert any(line.startswith("Project-URL: ") for line in metadata)
    assert "Classifier: Programming Language :: Python :: 3" in metadata
    assert (folder / "entry_points.txt").read_text() == \
        "[console_scripts]\nondactl = ondaro._ondactl:main\n"
