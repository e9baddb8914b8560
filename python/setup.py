"""The package's build: setuptools with one step added, the generation of
ondaro/_models.py from the model and protocol headers in the source tree above (pip builds
in place: pip install --no-build-isolation --no-index python/)."""

import pathlib
import re
import sys

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent
sys.path.insert(0, str(HERE))
import generate_models  # noqa: E402  (beside this file)


class BuildWithModels(build_py):
    def run(self):
        super().run()
        generate_models.main(SOURCE, pathlib.Path(self.build_lib) / "ondaro" / "_models.py")


version = re.search(r"project\(ondaro VERSION ([\d.]+)", (SOURCE / "CMakeLists.txt").read_text())
setup(version=version.group(1), cmdclass={"build_py": BuildWithModels})
