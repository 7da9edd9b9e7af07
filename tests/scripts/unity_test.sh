#!/usr/bin/env bash
# cmake/Unity.cmake on a project of empty sources: how files fall into batches, and what a
# reconfigure leaves in the batch folder.
#   unity_test.sh <cmake/Unity.cmake>
set -uo pipefail

unity="$1"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tamsel-unity.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# configure <batch size> <unity ON|OFF> <source>...: a library of the given sources (paths
# below the tree), batched by the module under test.
configure() {
  local batch="$1" unity_on="$2"
  shift 2
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree"
  for s in "$@"; do
    mkdir -p "$(dirname "$scratch/tree/$s")"
    : >"$scratch/tree/$s"
  done
  cat >"$scratch/tree/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(unity_check LANGUAGES CXX)
include($unity)
add_library(lib STATIC $*)
tamsel_unity($batch lib)
CMAKE
  cmake -S "$scratch/tree" -B "$scratch/build" -G Ninja -DTAMSEL_UNITY="$unity_on" \
    >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; fail "configure failed"; }
}

# The batches as "<file>: <included sources>" lines, in batch order.
batches() {
  local i=0
  while [[ -f "$scratch/build/lib_unity/batch_$i.cpp" ]]; do
    echo "batch_$i: $(sed -e 's/#include "//' -e 's/"$//' "$scratch/build/lib_unity/batch_$i.cpp" \
      | tr '\n' ' ')"
    i=$((i + 1))
  done
}

expect_batches() {
  local name="$1" want="$2" got
  got="$(batches)"
  [[ "$got" == "$want" ]] || fail "$name: batches
$got
wanted
$want"
}

# name | batch size | sources | batches wanted (one line each)
while IFS='|' read -r name batch sources want; do
  rm -rf "$scratch/build"
  # shellcheck disable=SC2086
  configure "$batch" ON $sources
  expect_batches "$name" "$(printf '%b' "$want")"
done <<'CASES'
a last short batch|3|a.cpp b.cpp c.cpp d.cpp|batch_0: a.cpp b.cpp c.cpp \nbatch_1: d.cpp 
an exact multiple makes no empty batch|2|a.cpp b.cpp c.cpp d.cpp|batch_0: a.cpp b.cpp \nbatch_1: c.cpp d.cpp 
a folder's files together, by name|2|z.cpp m/b.cpp m/a.cpp|batch_0: m/a.cpp m/b.cpp \nbatch_1: z.cpp 
headers stay out|6|a.cpp a.h b.cpp|batch_0: a.cpp b.cpp 
one source is left alone|6|a.cpp a.h|
a size of 0 puts them all in one|0|a.cpp b.cpp c.cpp|batch_0: a.cpp b.cpp c.cpp 
CASES

# A configure with fewer sources removes the batches it no longer writes, and nothing else
# in the folder; one that writes the same text leaves the file untouched (nothing rebuilds).
configure 2 ON a.cpp b.cpp c.cpp d.cpp e.cpp
: >"$scratch/build/lib_unity/notes.txt"
touch -d '2001-01-01' "$scratch/build/lib_unity/batch_0.cpp"
configure 2 ON a.cpp b.cpp c.cpp
expect_batches "fewer sources" "$(printf 'batch_0: a.cpp b.cpp \nbatch_1: c.cpp ')"
[[ -f "$scratch/build/lib_unity/batch_2.cpp" ]] && fail "fewer sources: batch_2.cpp stays"
[[ -f "$scratch/build/lib_unity/notes.txt" ]] || fail "fewer sources: a file not a batch removed"
[[ "$(stat -c %Y "$scratch/build/lib_unity/batch_0.cpp")" == "$(date -d '2001-01-01' +%s)" ]] ||
  fail "same text: batch_0.cpp written again"

# Batching turned off, or a target down to one source: no batch is left behind.
for case in "OFF a.cpp b.cpp c.cpp" "ON a.cpp"; do
  configure 2 ON a.cpp b.cpp c.cpp
  # shellcheck disable=SC2086
  configure 2 $case
  [[ -z "$(batches)" ]] || fail "unity $case: batches stay: $(batches)"
done

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all unity checks passed"
