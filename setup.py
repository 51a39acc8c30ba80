# Builds the memlab Python package with this checkout's default CMake preset
# and packs what `cmake --install --component python` lays out: the module,
# its Python part and the stand-in host libraries. The package finds the
# plug-ins through the build's list (build/default/plugins/plugins.tsv) and
# the presets in presets/, so it is used with this checkout and its build.
import os
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_py):
    def run(self):
        super().run()
        if not os.path.exists(os.path.join(ROOT, "build", "default", "CMakeCache.txt")):
            subprocess.check_call(["cmake", "--preset", "default"], cwd=ROOT)
        subprocess.check_call(["cmake", "--build", "--preset", "default", "--target", "memlab_python", "ml_plugins"], cwd=ROOT)
        subprocess.check_call(["cmake", "--install", os.path.join(ROOT, "build", "default"), "--component", "python",
                               "--prefix", os.path.abspath(self.build_lib)], cwd=ROOT)


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(
    packages=["memlab"],
    package_dir={"memlab": "python/memlab"},
    cmdclass={"build_py": CMakeBuild},
    distclass=BinaryDistribution,
)
