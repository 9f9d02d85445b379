#!/usr/bin/env bash
# Checks the include rules between the areas of src/ and prints every include that breaks one:
#   - core includes no other area (but the clock interface: the runtime's timers and sleeps run on the injected
#     clock);
#   - the portable platform headers (src/platform/*.h) include only core and platform;
#   - only src/platform/linux/ and src/app/startup.cpp include src/platform/linux/ or the headers of Qt, GStreamer,
#     GLib, X11, D-Bus and libcurl;
#   - commands do not include src/app;
#   - no task of run_blocking is awaited as a temporary (GCC 12 destroys it twice; async::await_blocking names it),
#     and outside the runtime run_blocking is reached only through async::await_blocking, so no area hand-writes
#     the named-task idiom again.
# Exits 1 when any include or await breaks a rule.
set -uo pipefail
src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"
cd "$src" || exit 2

offences=0
# report <rule> <grep -n output lines>
report() {
  local rule=$1 lines=$2
  [[ -z "$lines" ]] && return
  while IFS= read -r line; do
    echo "layer check: src/$line  [$rule]"
    offences=$((offences + 1))
  done <<<"$lines"
}

includes() { grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$@" 2>/dev/null; }

report "core includes no other area" \
  "$(includes core | grep -E '#[[:space:]]*include[[:space:]]*"' |
    grep -vE '#[[:space:]]*include[[:space:]]*"(core/|platform/clock\.h")')"

report "platform headers include only core and platform" \
  "$(includes platform/*.h | grep -E '#[[:space:]]*include[[:space:]]*"' |
    grep -vE '#[[:space:]]*include[[:space:]]*"(core|platform)/' ;
    includes platform/*.h | grep -E '#[[:space:]]*include[[:space:]]*"platform/linux/')"

native='#[[:space:]]*include[[:space:]]*(["<]platform/linux/|<(Q[A-Za-z]*|Qt[A-Za-z]*/|gst/|glib|gio/|gobject/|X11/|xcb/|dbus/|curl/))'
report "only src/platform/linux/ and src/app/startup.cpp reach platform/linux, Qt, GStreamer, X11, D-Bus, libcurl" \
  "$(includes . | sed 's#^\./##' | grep -vE '^(platform/linux/|app/startup\.cpp:)' | grep -E "$native")"

report "commands do not include src/app" \
  "$(includes commands | grep -E '#[[:space:]]*include[[:space:]]*["<]app/')"

report "a run_blocking task is named before it is awaited (async::await_blocking)" \
  "$(grep -rnE --include='*.h' --include='*.cpp' 'co_await .*run_blocking\(' . | sed 's#^\./##' |
    grep -vE '^[^:]+:[0-9]+:[[:space:]]*//')"

report "run_blocking is awaited through async::await_blocking" \
  "$(grep -rnE --include='*.h' --include='*.cpp' 'run_blocking\(' . | sed 's#^\./##' |
    grep -vE '^core/async/' | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//')"

if ((offences > 0)); then
  echo "layer check: $offences include(s) or await(s) break the layer rule (see README, \"Folders\")"
  exit 1
fi
echo "layer check: all includes follow the layer rule"
