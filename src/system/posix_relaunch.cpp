/*
 * Holds a shell script that restarts the application after an update, and builds the command that
 * runs it. The script notes the executable's identity, stops the watcher processes, waits for the
 * source process and then for installers, and compares the identity again before it tries to start
 * anything. With the default pause of 3 seconds, its 40 start attempts span about two minutes.
 * Each outcome goes to the log file, and errors while writing the log are ignored.
 */
#include "system/posix_relaunch.h"

#include <string>

namespace tovanta::system {
namespace {

// $1 log file, $2 process id, $3 executable, $4.. the timing in seconds.
constexpr std::string_view kScript = R"sh(
log_file=$1 source_pid=$2 exe=$3
source_poll=$4 source_limit=$5 installer_poll=$6 installer_limit=$7 installer_minimum=$8 settle=$9
shift 9
retry_pause=$1

log() { printf '%s %s\n' "$(date +%Y-%m-%dT%H:%M:%S.%N%:z)" "$1" >> "$log_file" 2>/dev/null; }

# Processes started from the executable: "pid<TAB>command line" per line.
app_processes() {
  for dir in /proc/[0-9]*; do
    [ "$dir/exe" -ef "$exe" ] || continue
    printf '%s\t%s\n' "${dir#/proc/}" "$(tr '\0' ' ' < "$dir/cmdline" 2>/dev/null)"
  done
}

stop_watcher_helpers() {
  for round in 1 2; do
    # The helpers first: they would start the watcher again.
    app_processes | grep -e '--halvorn-watcher-helper' | cut -f1 | while read -r pid; do kill -9 "$pid" 2>/dev/null; done
    app_processes | grep -e '--halvorn-watcher' | cut -f1 | while read -r pid; do kill -9 "$pid" 2>/dev/null; done
  done
}

main_app_running() { app_processes | cut -f2 | grep -v -q -e '--halvorn-watcher'; }

# Device, inode and modification time: an installed update puts a new file in place, so this changes.
exe_identity() { stat -L -c '%d:%i:%.9Y' "$exe" 2>/dev/null; }

installer_running() {
  for comm in /proc/[0-9]*/comm; do
    grep -E -i -q '^(tovanta|halvorn).*(installer|setup)' "$comm" 2>/dev/null && return 0
  done
  return 1
}

start_identity=$(exe_identity)
log "watcher-start pid=$source_pid exe=$exe"
stop_watcher_helpers

waited=0
while kill -0 "$source_pid" 2>/dev/null && [ "$waited" -lt "$source_limit" ]; do
  sleep "$source_poll"
  waited=$((waited + source_poll))
done
if kill -0 "$source_pid" 2>/dev/null; then
  log "source-process-wait-timeout"
  exit 1
fi
log "source-process-exited"
stop_watcher_helpers

waited=0
while [ "$waited" -lt "$installer_limit" ]; do
  if ! installer_running && [ "$waited" -ge "$installer_minimum" ]; then break; fi
  sleep "$installer_poll"
  waited=$((waited + installer_poll))
done

sleep "$settle"
# The watcher starts before the download; an update that failed leaves the executable as it was, and the user who
# quit afterwards must not see the application come back.
if [ "$(exe_identity)" = "$start_identity" ]; then
  log "no-update-installed"
  exit 0
fi
if main_app_running; then
  log "already-running-after-install"
  exit 0
fi

attempt=1
while [ "$attempt" -le 40 ]; do
  if main_app_running; then
    log "already-running attempt=$attempt"
    exit 0
  fi
  if [ -e "$exe" ]; then
    if [ -x "$exe" ]; then
      "$exe" < /dev/null > /dev/null 2>&1 &
      log "restart-attempted attempt=$attempt"
      exit 0
    fi
    log "restart-failed attempt=$attempt error=Permission denied"
  else
    log "exe-not-found attempt=$attempt"
  fi
  sleep "$retry_pause"
  attempt=$((attempt + 1))
done
log "watcher-timeout"
)sh";

}  // namespace

// The command has to be started before the executable is replaced, because the script takes its
// reference identity at the start; later it would see no change and end without a restart. Both
// poll intervals must be above zero: the script adds them to its wait counters, and a counter that
// stays at 0 never reaches its limit. With the defaults, the installer wait lasts at least five
// polls of 3 seconds, which makes the minimum of 15.
platform::ProcessCommand posix_relaunch_command(std::string_view log_path, std::uint32_t process_id,
                                                std::string_view executable_path, RelaunchTiming timing) {
  // The order is fixed by the script's positional parameters. The word after the script text
  // becomes $0, so the log path is $1 and the settle time $9. The retry pause is the tenth value
  // and is read as $1 after "shift 9", since the shell takes $10 as $1 followed by a 0.
  return {.program = "setsid",
          .args = {"sh", "-c", std::string(kScript), "tovanta-relauncher", std::string(log_path),
                   std::to_string(process_id), std::string(executable_path), std::to_string(timing.source_poll),
                   std::to_string(timing.source_limit), std::to_string(timing.installer_poll),
                   std::to_string(timing.installer_limit), std::to_string(timing.installer_minimum),
                   std::to_string(timing.settle), std::to_string(timing.retry_pause)}};
}

}  // namespace tovanta::system
