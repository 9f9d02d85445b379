#!/usr/bin/env bash
# Installs every Debian package the build and the tests need: the union of scripts/deps/*.list except npm-dirs.list
# (one package per line, "#" starts a comment). Idempotent and quiet when nothing is missing; runs `apt-get update`
# at most once, and only when something has to be installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

package_lists=()
for list in "$root"/scripts/deps/*.list; do
  [[ "$(basename "$list")" == npm-dirs.list ]] || package_lists+=("$list")
done
mapfile -t packages < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${package_lists[@]}" | grep -v '^$' | sort -u)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm workspaces: every folder named in scripts/deps/npm-dirs.list gets `npm ci` when its lock file changed since
# the last install. The folders install side by side (npm's cache takes concurrent writers); each one's output is
# shown only when it failed. Native addons (the stand-in's SQLite binding) compile against the installed Node's own
# headers: nothing is downloaded.
[[ -f /usr/include/node/common.gypi ]] && export npm_config_nodedir=/usr
# That binding's compile is most of the install's time (about 100 s); through ccache, as the builds compile, another
# clone on this machine takes it from the cache.
if command -v ccache >/dev/null && [[ -z "${CC:-}${CXX:-}" ]]; then
  export CC="ccache gcc" CXX="ccache g++" CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
fi
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
dirs=()
while read -r dir; do
  dir=${dir%%#*}
  dir=${dir//[[:space:]]/}
  [[ -n "$dir" && -f "$root/$dir/package-lock.json" ]] || continue
  stamp="$root/$dir/node_modules/.package-lock.json"
  if [[ ! -f "$stamp" || "$root/$dir/package-lock.json" -nt "$stamp" ]]; then
    echo "install-deps: npm ci in $dir"
    (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error >"$logs/${dir//\//_}.log" 2>&1) &
    pids+=("$!")
    dirs+=("$dir")
  fi
done < "$root/scripts/deps/npm-dirs.list"
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[i]}"; then
    echo "install-deps: npm ci in ${dirs[i]} failed:"
    cat "$logs/${dirs[i]//\//_}.log"
    failed=1
  fi
done
exit $failed
