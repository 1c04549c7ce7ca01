#!/usr/bin/env bash
# Runs one fuzz target under libFuzzer for a while:
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET is a file name in fuzz/ without .cpp (decode_listing, word_encoders,
# chunked_clones, builder_sequences, phase_file_reader, host_programs).
# Configures a clang build with AddressSanitizer and UndefinedBehaviorSanitizer
# (assertions on) in build/fuzz, builds the target and fuzzes a copy of its
# committed corpus (fuzz/corpus/TARGET) in build/fuzz/corpus/TARGET, so the
# committed seeds stay as they are. Crashing inputs land in
# build/fuzz/artifacts/. FUZZ_SANITIZERS=thread builds with ThreadSanitizer
# instead, in build/fuzz-thread.
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# < 2)); then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
if [[ ! -f fuzz/$target.cpp ]]; then
  echo "fuzz.sh: no target fuzz/$target.cpp" >&2
  exit 2
fi

sanitizers=${FUZZ_SANITIZERS:-address,undefined}
build=build/fuzz
[[ $sanitizers == address,undefined ]] || build=build/fuzz-${sanitizers//,/-}
compiler=${FUZZ_CXX:-clang++-19}

# The default compiler and its fuzzing and sanitizer runtimes are Debian
# packages, installed when missing the way setup.sh installs the build's.
# A compiler named by FUZZ_CXX is the caller's to provide.
if [[ -z ${FUZZ_CXX:-} ]]; then
  scripts/setup.sh clang-19 libclang-rt-19-dev
fi
if ! command -v "$compiler" >/dev/null; then
  echo "fuzz.sh: compiler $compiler not found (FUZZ_CXX names another)" >&2
  exit 1
fi

# A configure that failed leaves a cache but no build.ninja; start that
# over, and clear a failed configure's leftovers so the next run starts over
# too. The corpus copies and artifacts in the build tree stay.
forget_configure() { rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"; }
if [[ ! -f $build/build.ninja ]]; then
  forget_configure
  CXX=$compiler cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
    -DVEXIL_EXCHANGE_BUILD_FUZZERS=ON \
    -DVEXIL_EXCHANGE_BUILD_TESTS=OFF \
    -DVEXIL_EXCHANGE_BUILD_BENCH=OFF \
    -DVEXIL_EXCHANGE_INSTALL=OFF \
    -DVEXIL_EXCHANGE_CONSISTENCY_CHECKS=OFF \
    -DVEXIL_EXCHANGE_SANITIZERS="$sanitizers" >/dev/null || {
    forget_configure
    echo "fuzz.sh: configuring $build with $compiler failed" >&2
    exit 1
  }
fi
nice cmake --build "$build" --target "fuzz_$target" -j "${FUZZ_JOBS:-2}"

# AddressSanitizer records the stack of every allocation, which is most of
# its cost in the allocation-heavy builder target; reports keep the stack of
# the bad access, and a finding replays with full stacks through the replay
# build (fuzz_<target>_replay in the dev preset). Options given by the caller
# come after this one and win.
export ASAN_OPTIONS="malloc_context_size=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

# Symbolized reports, whichever llvm-symbolizer is installed.
if symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer); then
  for v in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
    export "$v=${!v:+${!v}:}external_symbolizer_path=$symbolizer"
  done
fi

work=$build/corpus/$target
mkdir -p "$work" "$build/artifacts"
cp -n fuzz/corpus/"$target"/* "$work"/ 2>/dev/null || true

exec nice -n 10 "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/$target-" "$@" "$work"
