#!/usr/bin/env bash
# Counts the processor instructions per element of the registration benchmarks under callgrind, at
# each size beside the anchor measured in the same way, and prints them with their ratio against
# 1,000 elements. An instruction count does not depend on the load of the machine or on its caches:
# where it stays flat while the time per element grows, the growth is the machine's (a model larger
# than its caches), not more work per element.
#
#   bash bench/instructions.sh [build folder]     (default: build-bench; configured with -DSUITE_BENCH=ON)
#
# Needs valgrind (scripts/setup installs it). Takes about ten minutes: callgrind runs the code some
# fifty times slower.
set -euo pipefail

build="${1:-build-bench}"
bin="$build/bin"
for program in bench_registration bench_office_registration; do
  [ -x "$bin/$program" ] || { echo "no $bin/$program: configure $build with -DSUITE_BENCH=ON and build it" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "valgrind is missing: run scripts/setup" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The instructions of every call of the function whose name matches `pattern` (a callgrind
# --toggle-collect pattern), and the number of its calls, from one run of `program` with `filter`.
count() {
  local program="$1" filter="$2" pattern="$3" out="$work/callgrind.out"
  rm -f "$out"
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$pattern" \
    "$bin/$program" --benchmark_filter="$filter" --benchmark_min_time=0.001 >"$work/run.log" 2>&1 ||
    { cat "$work/run.log" >&2; exit 1; }
  # A benchmark that skips itself (a machine or a document it could not make) exits with 0.
  if grep -q "ERROR OCCURRED" "$work/run.log"; then
    cat "$work/run.log" >&2
    echo "$program ($filter) did not run" >&2
    exit 1
  fi
  # In the caller tree a function's block lists its callers (each with its number of calls), then
  # the function's own line (marked "*") with its inclusive count.
  local found
  found=$(callgrind_annotate --inclusive=yes --tree=caller "$out" 2>/dev/null | awk -v name="${pattern//\*/}" '
    /^[[:space:]]*$/ { calls = 0; next }
    / < / { if (match($0, /\([0-9]+x\)/)) calls += substr($0, RSTART + 1, RLENGTH - 3); next }
    / \* / && index($0, name) { cost = $1; gsub(",", "", cost); print cost, calls; exit }')
  [ -n "$found" ] || { echo "no calls of $pattern counted in $program ($filter)" >&2; exit 1; }
  echo "$found"
}

# One table: `sizes` elements per run, the code measured and its anchor (program, filter with SIZE for
# the size, function pattern).
table() {
  local title="$1" unit="$2" sizes="$3" program="$4" filter="$5" pattern="$6" anchorFilter="$7" anchorPattern="$8"
  echo
  echo "$title: instructions per $unit"
  printf '%10s %14s %10s %14s %10s %10s\n' "$unit"s "code" "/ 1,000" "anchor" "/ 1,000" "code/anchor"
  local first="" firstAnchor=""
  for n in $sizes; do
    local counted anchorCounted cost calls anchorCost anchorCalls
    counted=$(count "$program" "${filter//SIZE/$n}" "$pattern")
    anchorCounted=$(count "$program" "${anchorFilter//SIZE/$n}" "$anchorPattern")
    read -r cost calls <<<"$counted"
    read -r anchorCost anchorCalls <<<"$anchorCounted"
    local per anchorPer
    per=$(awk -v c="$cost" -v k="$calls" -v n="$n" 'BEGIN { printf "%.0f", c / k / n }')
    anchorPer=$(awk -v c="$anchorCost" -v k="$anchorCalls" -v n="$n" 'BEGIN { printf "%.0f", c / k / n }')
    first="${first:-$per}"
    firstAnchor="${firstAnchor:-$anchorPer}"
    awk -v n="$n" -v p="$per" -v f="$first" -v a="$anchorPer" -v fa="$firstAnchor" \
      'BEGIN { printf "%10d %14d %10.2f %14d %10.2f %10.2f\n", n, p, p / f, a, a / fa, p / a }'
  done
}

table "Registration request (generator) beside pugixml building the same document" "file" "1000 10000 100000" \
  bench_registration "^Registration/SIZE/" "*(anonymous namespace)::RegisterMeasured(*" "^Pugixml/SIZE/" "*(anonymous namespace)::BuildWithPugixml(*"
table "Office host registering a document's linked objects beside the generator building the request by name" \
  "object" "1000 10000 32766" \
  bench_office_registration "^BM_HostRegistration/SIZE/" "*(anonymous namespace)::RegisterThroughHost(*" \
  "^BM_GeneratorByName/SIZE/" "*(anonymous namespace)::GeneratorRequestByName(*"
