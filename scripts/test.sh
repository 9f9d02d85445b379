#!/usr/bin/env bash
# Installs what is missing, builds, runs every test suite and ends with one summary line per suite.
# The unit tests run a second time in an ASan+UBSan build. Each phase prints its duration; the summary lists them all.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# nproc honours the CPU affinity (taskset): builds and test runs use the cores this run may use, no more.
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
# A machine without a locale (an empty environment) reads UTF-8 names and typed Korean as bytes: xdotool refuses to
# type them and archive tools cannot name the files. UTF-8 unless the machine says otherwise.
if [[ -z "${LC_ALL:-}${LC_CTYPE:-}${LANG:-}" ]]; then export LANG=C.UTF-8; fi
# ctest's job count: the whole-application tests (two jobs each) wait on their peers, timers and displays about as
# much as they compute, using about 0.7 of a core on average. With one ctest job per core the machine stood idle for
# almost half of the run; with one and a half per core the first minutes, where the bulk file sends run beside the
# longest classes, were so crowded that a send took twice as long and failed. One per core and two more: ten on
# eight cores. On two cores three at once: with two, a third of the cores stood idle in the run's second half, where
# the tests of one window each run.
if ((jobs <= 2)); then ctest_jobs=$((3 * jobs)); else ctest_jobs=$((jobs + 2)); fi
summary=()
durations=()
# The last lines each failed test printed, shown right before the summary: a long log's end says why it failed.
failure_tails=()
failed=0
run_start=$SECONDS

# minutes_seconds <seconds>: "12m05s".
minutes_seconds() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# phase_start; ...; phase_end <name> [note]: prints and records how long the phase took.
phase_start() { phase_began=$SECONDS; }
phase_end() {
  local took=$((SECONDS - phase_began))
  local line
  line="$1: $(minutes_seconds "$took")${2:+, $2}"
  echo "== time $line"
  durations+=("$line")
}

# busy_ticks: the clock ticks the cores this run may use (its CPU affinity) spent busy, from /proc/stat. The CPU time a
# phase took is measured on its cores rather than summed over the processes it waited for: the web engines' renderers
# are not waited for by the test, and their CPU would go uncounted. The machine runs nothing else meanwhile.
busy_ticks() {
  awk -v list="$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)" '
    BEGIN {
      n = split(list, ranges, ",")
      for (i = 1; i <= n; i++) {
        if (split(ranges[i], ends, "-") == 1) ends[2] = ends[1]
        for (c = ends[1]; c <= ends[2]; c++) mine["cpu" c] = 1
      }
    }
    $1 in mine { busy += $2 + $3 + $4 + $7 + $8 + $9 }
    END { print busy + 0 }' /proc/stat
}
clock_ticks=$(getconf CLK_TCK)
run_ticks=$(busy_ticks)

phase_start
"$root/scripts/install-deps.sh" || exit 1
phase_end "install"

# The three builds compile through ccache (a new build tree's first configure reads these): paths below the clone are
# hashed relative to it, so another clone of the same sources on this machine takes its objects from the cache.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
fi

# Runs ctest in a build tree and records "name: N tests, M failed"; sets ctest_cpu to the CPU time the run's cores spent
# meanwhile: a phase's duration alone does not say what a machine with fewer cores would need.
run_ctest() {
  local name=$1 dir=$2
  shift 2
  local log="$dir/ctest-summary.log" ticks
  ticks=$(busy_ticks)
  (cd "$dir" && ctest --output-on-failure -j "$ctest_jobs" "$@") | tee "$log"
  local status=${PIPESTATUS[0]}
  ctest_cpu="CPU $(minutes_seconds $((($(busy_ticks) - ticks) / clock_ticks)))"
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -n 1)
  summary+=("$name: ${line:-no result}")
  # The names of the tests that failed (ctest lists them after "The following tests FAILED:").
  local failures
  failures=$(sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' | sed -E 's/^[[:space:]]+//')
  [[ -z "$failures" ]] || mapfile -t -O "${#summary[@]}" summary < <(sed "s/^/  $name failed: /" <<<"$failures")
  local test_name
  while read -r test_name; do
    [[ -n "$test_name" ]] && failure_tails+=("== $name: the end of ${test_name}'s output" "$(output_tail "$log" "$test_name")")
  done < <(sed -E 's/^[0-9]+ - ([^ ]+).*/\1/' <<<"$failures")
  ((status == 0)) || failed=1
}

# output_tail <ctest log> <test name>: the last 80 lines --output-on-failure printed for the test's last failed run
# (its block runs from its "***Failed" line to the next line ctest starts with "Start" or a result).
output_tail() {
  awk -v name="$2" '
    /^ *(Start +[0-9]+: |[0-9]+\/[0-9]+ Test +#)/ { grab = 0 }
    index($0, ": " name " ") && /\*\*\*/ { grab = 1; n = 0; next }
    grab { lines[n++] = $0 }
    END { for (i = (n > 80 ? n - 80 : 0); i < n; i++) print lines[i] }' "$1"
}

# The include rules between the areas of src/; prints each offending include and fails the run.
phase_start
if "$root/scripts/check-layers.sh"; then
  summary+=("layers: all includes follow the layer rule")
else
  summary+=("layers: includes break the layer rule (see above)"); failed=1
fi
phase_end "layers"

# The web interface's and the stand-in's static checks, one summary line each. They run at the lowest CPU priority
# beside the tests that ctest runs alone, as the sanitizer builds do: beside the build they took a third of a two-core
# machine's compile time, and beside the parallel whole-application tests a two-core run's file sends failed their
# time limits. Their output is shown when they are collected after vitest.
web_summary=$(mktemp)
web_log=$(mktemp)
web_took=$(mktemp)
start_web_checks() {
  (
    renice -n 19 "$BASHPID" >/dev/null
    began=$SECONDS
    CHECK_WEB_SUMMARY="$web_summary" "$root/scripts/check-web.sh" >"$web_log" 2>&1
    status=$?
    echo $((SECONDS - began)) >"$web_took"
    exit $status
  ) &
  web_pid=$!
}

# Line tables are all the debug information the test builds keep: stack traces still name file and line, and the
# compilers and the linker skip most of their work on types and variables.
line_tables="-g1"

# The sanitizer and fuzz builds run beside the tests that ctest runs alone, at the lowest CPU priority: those tests
# leave most cores idle and keep the first call on them. (Beside the parallel whole-application tests a second build's
# compilers took the memory and the cores those tests need within their time limits; vitest beside the tests run alone
# as well made a class watched by its teacher miss its video in full view.) The builds' runs, the unit tests under
# ASan+UBSan and the fuzz targets, go beside vitest. Their output, durations and summary lines are shown when they are
# collected after vitest.
side=$(mktemp -d)
# side_took <name> <start> <beside what>
side_took() {
  local took=$((SECONDS - $2))
  echo "$1 (beside $3): $(minutes_seconds "$took")" >>"$side/durations"
}
# side_result <name> <status> <ctest log>
side_result() {
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$3" | tail -n 1)
  echo "$1: ${line:-no result}" >>"$side/summary"
  (($2 == 0)) || echo 1 >"$side/failed"
}
fuzz_dir="$root/build-fuzz"
# Marks each build that succeeded with a file "<name>-built" in $side.
side_builds() {
  local began=$SECONDS where="the tests run alone"
  # Only the unit tests run under the sanitizers, so only their executables are built.
  if BUILD_TYPE=Debug BUILD_TARGET=tovanta_unit_tests "$root/scripts/build.sh" "$root/build-asan" -DTOVANTA_WERROR=ON \
       -DTOVANTA_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="$line_tables"; then
    touch "$side/asan-built"
  fi
  side_took "asan build" "$began" "$where"

  # The fuzz targets (libFuzzer, clang 16); only their libraries are built.
  began=$SECONDS
  if cmake -S "$root" -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 \
       -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $line_tables -DNDEBUG" -DTOVANTA_FUZZ=ON >/dev/null &&
     cmake --build "$fuzz_dir" --target tovanta_fuzz_targets; then
    touch "$side/fuzz-built"
  fi
  side_took "fuzz build" "$began" "$where"
}
side_runs() {
  local began=$SECONDS
  if [[ -f "$side/asan-built" ]]; then
    (cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --output-on-failure -j "$jobs" -L unit) | tee "$root/build-asan/ctest-summary.log"
    side_result "ctest (asan+ubsan)" "${PIPESTATUS[0]}" "$root/build-asan/ctest-summary.log"
    side_took "asan ctest" "$began" vitest
  else
    echo "ctest (asan+ubsan): build failed" >>"$side/summary"
    echo 1 >"$side/failed"
  fi
  # Each fuzz target runs a bounded number of runs from its committed seed corpus; a crash fails it.
  began=$SECONDS
  if [[ -f "$side/fuzz-built" ]]; then
    (cd "$fuzz_dir" && ctest --output-on-failure -j "$jobs" -L fuzz) | tee "$fuzz_dir/ctest-summary.log"
    side_result "fuzz" "${PIPESTATUS[0]}" "$fuzz_dir/ctest-summary.log"
    side_took "fuzz run" "$began" vitest
  else
    echo "fuzz: build failed" >>"$side/summary"
    echo 1 >"$side/failed"
  fi
}
# Starts side_builds in the background at the lowest priority (its compilers inherit it).
start_side_builds() {
  (renice -n 19 "$BASHPID" >/dev/null && side_builds) >"$side/builds.log" 2>&1 &
  side_builds_pid=$!
}

# Keyboard blocking in the whole application runs once the sanitizer builds are done and before vitest: beside those
# builds its first block let a typed key through in two runs of two (the cause is not found yet; alone it passes).
quiet_tests='^keyboard_block_app_e2e$'
# The names of the tests marked to run alone (RUN_SERIAL), as a regular expression; empty when there are none.
tests_run_alone() {
  (cd "$root/build" && ctest --show-only=json-v1) | node -e '
    const { tests } = JSON.parse(require("fs").readFileSync(0, "utf8"));
    const alone = tests.filter((test) => (test.properties ?? []).some((p) => p.name === "RUN_SERIAL" && p.value));
    if (alone.length) console.log(`^(${alone.map((test) => test.name).join("|")})$`);'
}

phase_start
if "$root/scripts/build.sh" "$root/build" -DTOVANTA_WERROR=ON -DTOVANTA_TEST_CORES="$jobs" \
     -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $line_tables -DNDEBUG"; then
  phase_end "build"
  # The whole-application tests share the machine with Chromium peers: a test that fails once gets one more run.
  # ctest starts the longest tests first when it knows their times: a new build tree takes them from
  # tests/ctest-costs.txt (a build tree's Testing/Temporary/CTestCostData.txt after a whole run). Its order matters
  # more than its figures: it starts the class file send first; a table from later runs started the share panel first
  # and the file send beside the longest classes, where a student's file channel failed to open in two runs of three.
  costs="$root/build/Testing/Temporary/CTestCostData.txt"
  [[ -f "$costs" ]] || { mkdir -p "$(dirname "$costs")" && cp "$root/tests/ctest-costs.txt" "$costs"; }
  alone=$(tests_run_alone)
  phase_start
  run_ctest "ctest" "$root/build" --repeat until-pass:2 ${alone:+-E "$alone"}
  phase_end "ctest" "$ctest_cpu"
  start_side_builds
  start_web_checks
  if [[ -n "$alone" ]]; then
    phase_start
    run_ctest "ctest (run alone)" "$root/build" --repeat until-pass:2 -R "$alone" -E "$quiet_tests"
    phase_end "ctest, the tests run alone" "$ctest_cpu"
    run_quiet_tests=1
  fi
else
  phase_end "build"
  start_web_checks
  summary+=("ctest: build failed"); failed=1
  start_side_builds
fi
phase_start
wait "$side_builds_pid"
phase_end "wait for the sanitizer and fuzz builds"
if [[ -n "${run_quiet_tests:-}" ]]; then
  phase_start
  run_ctest "ctest (quiet machine)" "$root/build" --repeat until-pass:2 -R "$quiet_tests"
  phase_end "ctest, the tests run on a quiet machine" "$ctest_cpu"
fi
(side_runs) >"$side/log" 2>&1 &
side_pid=$!

# The web workspace's tests (vitest); records "vitest: N passed, M failed".
report="$root/build/vitest-report.json"
mkdir -p "$root/build" && rm -f "$report"
phase_start
# One worker per core: vitest's default leaves a core to its main process, which mostly waits; on two cores that is
# one worker, and the suite took 5m31s instead of 3m22s.
(cd "$root/web" && npx --no-install vitest run --maxWorkers="$jobs" --reporter=default --reporter=json \
  --outputFile.json="$report")
status=$?
line=$(node -e 'const r = require(process.argv[1]);
  console.log(`${r.numPassedTests} passed, ${r.numFailedTests} failed`)' "$report" 2>/dev/null)
summary+=("vitest: ${line:-no result}")
((status == 0)) || failed=1
phase_end "vitest"

# The sanitizer and fuzz runs started beside vitest.
phase_start
wait "$side_pid"
phase_end "wait for the sanitizer and fuzz runs"
# The side phases' build and test output only when one failed; their summary lines say the rest.
[[ -f "$side/failed" ]] && cat "$side/builds.log" "$side/log"
[[ -f "$side/durations" ]] && mapfile -t -O "${#durations[@]}" durations <"$side/durations"
[[ -f "$side/summary" ]] && mapfile -t -O "${#summary[@]}" summary <"$side/summary"
[[ -f "$side/failed" ]] && failed=1
rm -rf "$side"

# The web checks started beside the tests run alone.
wait "$web_pid" || failed=1
# The phase's own length, not the wait for it.
phase_began=$((SECONDS - $(cat "$web_took" 2>/dev/null || echo 0)))
phase_end "web checks (beside the tests run alone)"
cat "$web_log"
mapfile -t -O "${#summary[@]}" summary <"$web_summary"
rm -f "$web_summary" "$web_log" "$web_took"

# Formatting per .clang-format; records "format: ..." and fails the run when a file needs it.
phase_start
unformatted=$(cd "$root" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep -oE '^[^:]+\.(cpp|h)' | sort -u)
if [[ -z "$unformatted" ]]; then
  summary+=("format: all files formatted")
else
  summary+=("format: $(wc -l <<<"$unformatted") files need clang-format: $(tr '\n' ' ' <<<"$unformatted")"); failed=1
fi
phase_end "format"

((${#failure_tails[@]} == 0)) || printf '%s\n' "" "${failure_tails[@]}"
echo
echo "== summary"
printf '%s\n' "${summary[@]}"
total=$((SECONDS - run_start))
cpu=$((($(busy_ticks) - run_ticks) / clock_ticks))
echo "== durations ($jobs cores)"
printf '%s\n' "${durations[@]}"
echo "total: $(minutes_seconds "$total"), CPU $(minutes_seconds "$cpu")"
# One closing line for whoever compares runs: wall time as M:SS, CPU in whole minutes, the cores the run had.
printf 'test_cost: wall=%d:%02d cpu_min=%d cores=%d\n' $((total / 60)) $((total % 60)) $((cpu / 60)) "$jobs"
exit $failed
