#!/usr/bin/env bash
# The web interface's and the classroom stand-in's static checks: import layers and cycles, lint, formatting and
# unused exports. Prints one summary line per check (a failing check's output above them) and fails when any fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
web="$root/web"
standin="$root/tools/classroom-standin"
bin="$web/node_modules/.bin"
summary=()
failed=0

# Runs one check; its output is kept and shown only when it fails.
check() {
  local name=$1 ok=$2
  shift 2
  local log
  log=$(mktemp)
  if "$@" >"$log" 2>&1; then
    summary+=("$name: $ok")
  else
    cat "$log"
    summary+=("$name: failed (see above)"); failed=1
  fi
  rm -f "$log"
}

check "web layers" "no cycle, every import follows the layer rule" \
  bash -c "cd '$web' && '$bin/depcruise' src --config .dependency-cruiser.cjs --output-type err-long && \
           cd '$standin' && '$bin/depcruise' src --no-config --validate '$standin/.dependency-cruiser.cjs' --output-type err-long"
check "web eslint" "no findings" \
  bash -c "cd '$web' && '$bin/eslint' --max-warnings 0 src && cd '$standin' && '$bin/eslint' --max-warnings 0 src"
check "web format" "all files formatted" \
  bash -c "cd '$root' && '$bin/prettier' --check --log-level warn web/src tools/classroom-standin/src"
# Unused files, exports, types and dependencies fail the run; what waits for an area not built yet is listed, by
# area, in web/knip.jsonc.
check "web knip" "no unused file, export, type or dependency" \
  bash -c "cd '$web' && '$bin/knip' --production --no-progress"

printf '%s\n' "${summary[@]}"
# scripts/test.sh takes the summary lines into its own.
[[ -n "${CHECK_WEB_SUMMARY:-}" ]] && printf '%s\n' "${summary[@]}" >"$CHECK_WEB_SUMMARY"
exit $failed
