#!/usr/bin/env bash
# Builds with warnings as errors and runs every test twice: under
# AddressSanitizer and UndefinedBehaviorSanitizer (dev), and optimised
# (release). Then installs the release build into a temporary prefix and
# builds a small consumer project against the installed package, and installs
# the Python module with pip into a fresh virtual environment and runs its
# tests there.
set -euo pipefail
cd "$(dirname "$0")/.."

# Chromium too: the report's browser test runs here and must not be skipped.
scripts/setup.sh --browser
export VEXIL_EXCHANGE_REQUIRE_BROWSER=1

cmake --workflow --preset dev
cmake --workflow --preset release

prefix=$(mktemp -d)
venv=$(mktemp -d)
trap 'rm -rf "$prefix" "$venv"' EXIT
cmake --install build/release --prefix "$prefix" >/dev/null
cmake -S tests/consumer -B "$prefix/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer-build" >/dev/null
"$prefix/consumer-build/consumer" >/dev/null
echo "consumer: built against the installed package and ran"

# Debian's Python has pytest; the module is built for it by pip itself.
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index --quiet .
VEXIL_EXCHANGE_TOOL=build/release/tools/vexil-exchange "$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests
echo "python: installed with pip into a fresh environment and tested"
