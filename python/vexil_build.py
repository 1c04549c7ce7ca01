"""Build backend of the Python module (PEP 517).

Configures the project with CMake in Release with the Python module on and
every other part off, builds the module's target for the Python running the
build, and packs the package directory CMake lays out into a wheel. It uses
the standard library only, so that `pip install .` works in environments
without the `wheel` package and without network access.
"""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NAME = "vexil_exchange"
DISTRIBUTION = "vexil-exchange"
SUMMARY = "Exchange compiler of the 1472-tile processor: plans, phases, listings, simulation and host programs"


def _version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(vexil_exchange VERSION ([0-9.]+)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt names no project version")
    return found.group(1)


def _tag():
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    if sys.implementation.name != "cpython":
        interpreter = f"{sys.implementation.name[:2]}{sys.version_info.major}{sys.version_info.minor}"
    platform = re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())
    return f"{interpreter}-{interpreter}-{platform}"


def _build_module():
    """Builds the module for this Python and returns the package directory."""
    # One build tree per interpreter (a virtual environment shares its base's).
    interpreter = hashlib.sha256(os.path.realpath(sys.executable).encode()).hexdigest()[:8]
    build = ROOT / "build" / f"python-{sys.implementation.cache_tag}-{interpreter}"
    configure = [
        "cmake", "-S", str(ROOT), "-B", str(build),
        "-DCMAKE_BUILD_TYPE=Release",
        "-DVEXIL_EXCHANGE_BUILD_PYTHON=ON",
        "-DVEXIL_EXCHANGE_BUILD_TESTS=OFF",
        "-DVEXIL_EXCHANGE_BUILD_BENCH=OFF",
        "-DVEXIL_EXCHANGE_BUILD_TOOLS=OFF",
        "-DVEXIL_EXCHANGE_INSTALL=OFF",
        f"-DPython_EXECUTABLE={sys.executable}",
    ]
    if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
        configure += ["-G", "Ninja"]
    subprocess.run(configure, check=True)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
    subprocess.run(["cmake", "--build", str(build), "--target", "vexil_exchange_python", "-j", jobs], check=True)
    return build / "python" / NAME


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def _metadata(version):
    return (f"Metadata-Version: 2.1\nName: {DISTRIBUTION}\nVersion: {version}\nSummary: {SUMMARY}\n"
            "Requires-Python: >=3.8\n")


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    version = _version()
    info = Path(metadata_directory) / f"{NAME}-{version}.dist-info"
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata(version), encoding="utf-8")
    return info.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    tag = _tag()
    package = _build_module()
    suffix = sysconfig.get_config_var("EXT_SUFFIX") or ".so"
    files = {}
    for source in sorted(package.iterdir()):
        if source.name.startswith("_core") and source.name != f"_core{suffix}":
            continue  # a module built for another Python
        if source.is_file():
            files[f"{NAME}/{source.name}"] = source.read_bytes()
    if f"{NAME}/_core{suffix}" not in files:
        raise RuntimeError(f"the build made no {NAME}/_core{suffix}")
    info = f"{NAME}-{version}.dist-info"
    files[f"{info}/METADATA"] = _metadata(version).encode()
    files[f"{info}/WHEEL"] = (f"Wheel-Version: 1.0\nGenerator: vexil_build\nRoot-Is-Purelib: false\nTag: {tag}\n"
                              ).encode()
    record = [_record_line(path, data) for path, data in files.items()] + [f"{info}/RECORD,,"]
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    wheel_name = f"{NAME}-{version}-{tag}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            wheel.writestr(path, data)
    return wheel_name
