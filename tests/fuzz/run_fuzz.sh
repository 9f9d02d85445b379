#!/usr/bin/env bash
# Runs one fuzz target for a bounded number of runs from its seed corpus, with a fixed seed so that a run can be
# repeated. Usage: run_fuzz.sh <target> <seed-corpus> <scratch-dir> <runs>
set -euo pipefail
target=$1 seeds=$2 scratch=$3 runs=$4
rm -rf "$scratch" && mkdir -p "$scratch/new"
exec "$target" -runs="$runs" -seed=1 -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$scratch/" "$scratch/new" "$seeds"
