#!/usr/bin/env bash
# Builds with warnings as errors and runs every test twice: under
# AddressSanitizer and UndefinedBehaviorSanitizer (dev), and optimised
# (release). Then installs the release build into a temporary prefix and
# builds a small consumer project against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake --workflow --preset dev
cmake --workflow --preset release

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/release --prefix "$prefix" >/dev/null
cmake -S tests/consumer -B "$prefix/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer-build" >/dev/null
"$prefix/consumer-build/consumer" >/dev/null
echo "consumer: built against the installed package and ran"
