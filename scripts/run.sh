#!/usr/bin/env bash
# Installs what is missing, builds and starts the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
[[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] || exec xvfb-run -a -s "-screen 0 1280x800x24" "$root/build/src/tovanta" "$@"  # no display: a virtual one
exec "$root/build/src/tovanta" "$@"
