#!/usr/bin/env bash
# Runs a command against its own virtual X server and answers the command's exit code.
#   scripts/with-xvfb.sh "-screen 0 1280x800x24" command [args...]
# Xvfb picks a free display number itself and reports it once it accepts clients (-displayfd), so tests started in
# parallel never race for one number the way `xvfb-run -a` does. -noreset: the server does not reset when its last
# client leaves, so a test that connects again right after that finds it up.
set -u
server_args=$1
shift

dir=$(mktemp -d)
mkfifo "$dir/display"
exec 3<>"$dir/display"  # opened read-write so that neither side blocks on open
rm -rf "$dir"

# shellcheck disable=SC2086  # the server arguments are a word list on purpose
Xvfb -displayfd 3 -nolisten tcp -noreset $server_args 2>/dev/null &
server=$!
if ! read -r -t 30 display <&3; then
  echo "with-xvfb: the X server did not start" >&2
  kill "$server" 2>/dev/null
  exit 1
fi
exec 3<&-

DISPLAY=":$display" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
