#!/usr/bin/env bash
# Runs the end-to-end suite (suite.mjs) the way ctest calls it:
#   run-e2e.sh OUTPUT-DIR PATH-TO-plra PATH-TO-plra_daemon
# Installs the pinned playwright-core into OUTPUT-DIR/npm (npm ci, no browser
# download), then runs the suite inside new network, mount and PID namespaces:
# only loopback exists there, so no traffic leaves the machine and port 20443
# is the suite's own; /tmp is a private tmpfs; and when the suite ends, or
# this script is killed, the kernel ends every process it started.
set -euo pipefail
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"

out=${1:?usage: run-e2e.sh OUTPUT-DIR PLRA PLRA_DAEMON}
plra=$(realpath "${2:?}")
daemon=$(realpath "${3:?}")
here=$(cd "$(dirname "$0")" && pwd)
skip=77

if ! unshare --net --mount --pid --fork --mount-proc /bin/true 2>/dev/null; then
  echo "SKIP: this machine does not allow new network, mount and PID namespaces (unshare; needs root)."
  exit "$skip"
fi

mkdir -p "$out"
out=$(realpath "$out")

missing=()
for tool in node npm /usr/bin/chromium /usr/bin/firefox-esr Xvfb trayer xdotool import cupsd lpadmin certutil \
  pdfimages pdftoppm ip mount; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]} > 0)); then
  echo "Missing programs: ${missing[*]} (scripts/install-deps installs them)." >&2
  exit 1
fi

# The oldest Node.js that runs the suite and its pinned playwright-core, as
# package.json's engines states it: said plainly here, because an older one
# fails inside playwright-core or at the suite's first import (18.3 brought
# util.parseArgs; playwright-core 1.61 is the last release that runs on 18).
need=$(node -p 'require(process.argv[1]).engines.node.replace(/^>=\s*/, "")' "$here/package.json")
have=$(node -p process.versions.node)
if [[ "$(printf '%s\n' "$need" "$have" | sort -V | head -n 1)" != "$need" ]]; then
  echo "The end-to-end suite needs Node.js $need or newer, but $(command -v node) is $have." >&2
  exit 1
fi

# The pinned playwright-core, installed again only when the lock file changed.
modules="$out/npm"
stamp="$modules/node_modules/.lock-sha256"
want=$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
  rm -rf "$modules"
  mkdir -p "$modules"
  cp "$here/package.json" "$here/package-lock.json" "$modules/"
  echo "Installing playwright-core (npm ci) into $modules"
  (cd "$modules" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
fi

# A private /tmp, unless the build or the sources live below /tmp (they would
# vanish behind it).
private_tmp=1
for dir in "$out" "$here" "$(dirname "$plra")" "$(dirname "$daemon")"; do
  [[ "$dir" == /tmp || "$dir" == /tmp/* ]] && private_tmp=0
done

# --kill-child: should this script be killed (a ctest time-out), the
# namespace's first process goes too, and with it everything inside.
exec unshare --net --mount --pid --fork --mount-proc --kill-child \
  "$here/in-namespace.sh" "$private_tmp" \
  node "$here/suite.mjs" --plra "$plra" --daemon "$daemon" --modules "$modules" --out "$out"
