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
# Unused files and exports are reported but do not fail the run yet: their inventory (what waits for an area not
# built yet, what is dead) is still to be made; unused or unlisted dependencies fail it.
knip_log=$(mktemp)
if (cd "$web" && "$bin/knip" --production --no-progress --reporter json) >"$knip_log" 2>&1; then
  counts=$(node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const n = (k) => r.issues.reduce((s, i) => s + (Array.isArray(i[k]) ? i[k].length : Object.keys(i[k] ?? {}).length), 0);
    console.log(`${r.files?.length ?? n("files")} unused files, ${n("exports")} unused exports, ${n("types")} unused types`)' \
    "$knip_log" 2>/dev/null)
  summary+=("web knip: dependencies clean; ${counts:-see the report above} (reported, not failing)")
else
  cat "$knip_log"
  summary+=("web knip: failed (see above)"); failed=1
fi
rm -f "$knip_log"

printf '%s\n' "${summary[@]}"
# scripts/test.sh takes the summary lines into its own.
[[ -n "${CHECK_WEB_SUMMARY:-}" ]] && printf '%s\n' "${summary[@]}" >"$CHECK_WEB_SUMMARY"
exit $failed
