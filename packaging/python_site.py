"""Prints the folder, relative to PREFIX, where this Python reads the packages
installed under PREFIX: Debian's python3 reads /usr/lib/python3/dist-packages
(its deb_system scheme) and /usr/local/lib/pythonX.Y/dist-packages
(posix_local); any other Python, and any other prefix (a virtual environment
made there), PREFIX/lib/pythonX.Y/site-packages.

Usage: python_site.py PREFIX"""

import os
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
schemes = sysconfig.get_scheme_names()
if prefix == "/usr" and "deb_system" in schemes:
    scheme, base = "deb_system", "/usr"
elif prefix == "/usr/local" and "posix_local" in schemes:
    scheme, base = "posix_local", "/usr"  # that scheme puts local/ after its base
else:
    scheme, base = "posix_prefix", prefix
purelib = sysconfig.get_path("purelib", scheme, vars={"base": base, "platbase": base})
print(os.path.relpath(purelib, prefix))
