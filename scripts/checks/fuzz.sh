#!/usr/bin/env bash
# Fuzzes every deliverable for a few seconds under AddressSanitizer and
# UndefinedBehaviorSanitizer (libFuzzer; the fuzz preset), after making sure
# the fuzzer finds the fault planted in a fixture, then the header reader the
# loader runs on every file, then the readers of waveform texts, pwl files
# and preset files. A longer run:
#
#   ML_FUZZ_SECONDS=600 bash scripts/checks/fuzz.sh
#
# Each deliverable's corpus grows in <build>/fuzz-corpus/<name> from run to
# run; a failing input is kept in <build>/fuzz-artifacts/ and stops the check.
# ML_FUZZ_BUILD is the build folder (build/fuzz); ML_SUBSYSTEMS, when set,
# limits it.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${ML_FUZZ_BUILD:-build/fuzz}
seconds=${ML_FUZZ_SECONDS:-3}

configure=()
[ -n "${ML_SUBSYSTEMS:-}" ] && configure+=("-DML_SUBSYSTEMS=$ML_SUBSYSTEMS")
cmake --preset fuzz -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target ml_fuzz ml_fuzz_binary ml_fuzz_readers
fuzz="$build/bin/ml_fuzz"
mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts"
log=$(mktemp)
scratch=$(mktemp -d)
trap 'rm -rf "$log" "$scratch"' EXIT

# The fixture reads past a table at exactly one input value: the fuzzer has
# to find it on its own.
if "$fuzz" --plugin="$build/fixtures/input_overrun.so" -max_total_time=60 -artifact_prefix="$scratch/" \
    >"$log" 2>&1; then
  echo "fuzz: the fuzzer did not find the fault planted in fixtures/input_overrun.cpp within 60 s" >&2
  exit 1
fi
if ! grep -q "input_overrun.cpp" "$log"; then
  tail -20 "$log" >&2
  echo "fuzz: the run on fixtures/input_overrun.cpp failed, but not at the planted fault" >&2
  exit 1
fi
echo "fuzz: self-check found the planted fault: $(grep -m1 -oE 'runtime error: .*' "$log")"

# One variant per deliverable: the variants of a deliverable share their code.
declare -A seen
while IFS=$'\t' read -r name variant file; do
  [ -n "$name" ] && [ -z "${seen[$name]:-}" ] || continue
  seen[$name]=1
  mkdir -p "$build/fuzz-corpus/$name"
  if ! "$fuzz" --plugin="$file" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$name-" "$build/fuzz-corpus/$name" >"$log" 2>&1; then
    tail -40 "$log" >&2
    echo "fuzz: $name ($variant) failed; the input that did it is in $build/fuzz-artifacts/" >&2
    exit 1
  fi
  runs=$(grep -oE 'number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  echo "fuzz: $name ($variant): $runs inputs in $seconds s, $(grep -oE 'cov: [0-9]+' "$log" | tail -1)"
done <"$build/plugins/plugins.tsv"

# Runs a reader fuzzer for $seconds on its corpus and seeds:
#   fuzz_reader BINARY CORPUS-NAME "WHAT IT FUZZES" SEED-FOLDER
fuzz_reader() {
  mkdir -p "$build/fuzz-corpus/$2"
  if ! "$build/bin/$1" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$2-" "$build/fuzz-corpus/$2" "$4" >"$log" 2>&1; then
    tail -40 "$log" >&2
    echo "fuzz: the $3 failed; the input that did it is in $build/fuzz-artifacts/" >&2
    exit 1
  fi
  runs=$(grep -oE 'number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  echo "fuzz: $3: $runs inputs in $seconds s, $(grep -oE 'cov: [0-9]+' "$log" | tail -1)"
}

# The header reader, seeded with a plug-in (without its debug sections), the
# 32-bit fixture and the Windows and macOS modules of the cross builds, when
# those ran before.
mkdir -p "$scratch/seeds"
cp "$build/fixtures/other_arch.so" "$scratch/seeds/"
for module in build/win32/plugins/*/negresistor.mexw32 build/win64/plugins/*/negresistor.mexw64 \
              build/maci64/plugins/*/negresistor.mexmaci64; do
  [ -f "$module" ] && cp "$module" "$scratch/seeds/"
done
strip --strip-debug -o "$scratch/seeds/plugin.so" "$(head -n 1 "$build/plugins/plugins.tsv" | cut -f 3)"
fuzz_reader ml_fuzz_binary binary-info "header reader" "$scratch/seeds"

# The readers of user text, seeded with every preset file, a few waveform
# texts, a pwl file and netlist decks; the first byte of an input picks the
# reader (0 a waveform text, 1 a pwl file, 2 a preset file, 3 a deck).
mkdir -p "$scratch/reader-seeds"
n=0
for wave in "sine:amp=1,freq=2,offset=0.5,phase=90,delay=0.1" "triangle:amp=3,freq=2" \
            "square:amp=1,freq=1k,duty=0.3,rise=1u" "dc:value=-2m"; do
  n=$((n + 1))
  { printf '\000'; printf '%s' "$wave"; } >"$scratch/reader-seeds/wave$n"
done
{ printf '\001'; printf 'time,value\n0 0\n1m\t1\n2e-3, -1 # back\n'; } >"$scratch/reader-seeds/pwl"
for preset in presets/*.json; do
  { printf '\002'; cat "$preset"; } >"$scratch/reader-seeds/$(basename "$preset")"
done
n=0
for deck in bench/ngspice/*.cir tests/circuit/decks/*.cir; do
  [ -f "$deck" ] || continue
  n=$((n + 1))
  { printf '\003'; cat "$deck"; } >"$scratch/reader-seeds/deck$n"
done
{ printf '\003'; printf 'rc\n.param r=1k c={1u*2}\nV1 a 0 PULSE(0 1 0 1n 1n 1m 2m)\nR1 a b {r}\nC1 b 0 {c} ; load\n+\n.tran 1u 5m\n.save v(b) i(V1)\n.end\n'; } >"$scratch/reader-seeds/deck-rc"
fuzz_reader ml_fuzz_readers readers "waveform, pwl, preset and netlist readers" "$scratch/reader-seeds"
