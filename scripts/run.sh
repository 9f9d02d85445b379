#!/usr/bin/env bash
# Installs what is missing, builds and starts the application. Unless TOVANTA_SERVICE_URL names a service, the local
# classroom stand-in is started first (scripts/standin.sh), the application is pointed at it (the service, the
# account service and the school search alike), and the stand-in is stopped when the application exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"

source "$root/scripts/standin.sh"
if [[ -z "${TOVANTA_SERVICE_URL:-}" ]]; then
  start_standin
  trap stop_standin EXIT
  # The stand-in answers the school search too; without this a student's search goes to the built-in host.
  export TOVANTA_SCHOOL_INFO_URL="${TOVANTA_SCHOOL_INFO_URL:-$TOVANTA_SERVICE_URL}"
  # And the release notes the about tab shows.
  export TOVANTA_RELEASE_URL="${TOVANTA_RELEASE_URL:-$TOVANTA_SERVICE_URL}"
  echo "run: classroom stand-in at $TOVANTA_SERVICE_URL (sign in as teacher@demo.tovanta.example, see README)"
fi

app=("$root/build/src/tovanta" "$@")
[[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] || app=(xvfb-run -a -s "-screen 0 1280x800x24" "${app[@]}") # no display: a virtual one
"${app[@]}"
