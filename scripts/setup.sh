#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing: the
# compiler and build tools, GoogleTest and Google Benchmark, and the JSON and
# command-line libraries of the tool, and pybind11, Python's headers, venv and
# pytest for the Python module. Does nothing when all are present.
# Extra package names given as arguments are installed the same way;
# --browser adds Chromium for the report's browser test (ctest -L browser).
set -euo pipefail

extra=()
for argument in "$@"; do
  if [[ $argument == --browser ]]; then extra+=(chromium); else extra+=("$argument"); fi
done
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev
          pybind11-dev python3-pybind11 python3-pytest python3-venv python3-dev ${extra[@]+"${extra[@]}"})
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
((${#missing[@]})) || exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=()
if ((EUID != 0)); then
  command -v sudo >/dev/null || { echo "setup: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
