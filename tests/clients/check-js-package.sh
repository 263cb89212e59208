#!/usr/bin/env bash
# Checks the client module (clients/js) the way a project gets it, as ctest
# calls it:
#   check-js-package.sh OUTPUT-DIR
# Packs the folder with npm, installs the tarball into a fresh TypeScript
# project (js-package/), type-checks the project's program under --strict with
# the "bundler" and the "nodenext" module resolution, and runs the nodenext
# build against the scripted Pellora. TypeScript comes from the registry as
# package-lock.json pins it, installed into OUTPUT-DIR again only when the
# lock file changed. Exit code 77 (a skip) when npm is missing or cannot
# reach the registry for that install.
set -euo pipefail

out=${1:?usage: check-js-package.sh OUTPUT-DIR}
here=$(cd "$(dirname "$0")" && pwd)
js=$(cd "$here/../../clients/js" && pwd)
skip=77

for tool in node npm; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool not found; the package check needs Node.js and npm."
    exit "$skip"
  fi
done
mkdir -p "$out"
out=$(realpath "$out")

modules="$out/npm"
stamp="$modules/node_modules/.lock-sha256"
want=$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
  if ! npm ping --loglevel=error >/dev/null 2>&1; then
    echo "SKIP: npm cannot reach its registry (npm ping failed), so TypeScript cannot be installed for the package check."
    exit "$skip"
  fi
  rm -rf "$modules"
  mkdir -p "$modules"
  cp "$here/package.json" "$here/package-lock.json" "$modules/"
  echo "Installing TypeScript (npm ci) into $modules"
  (cd "$modules" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
fi
tsc=("node" "$modules/node_modules/typescript/bin/tsc")

work=$(mktemp -d "$out/check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The tarball as it would be published; nothing of the folder but "files".
tarball=$(cd "$js" && npm pack --ignore-scripts --pack-destination "$work" --loglevel=error | tail -n 1)
echo "Packed $tarball"
listing=$(tar -tzf "$work/$tarball" | sort | tr '\n' ' ')
[[ $listing == "package/demo/index.html package/package.json package/pellora.d.mts package/pellora.mjs " ]] || {
  echo "The tarball holds: $listing" >&2
  exit 1
}

project="$work/project"
mkdir -p "$project"
cp "$here/js-package/index.ts" "$here/js-package/package.json" "$here"/js-package/tsconfig.*.json "$project/"
# A local file: npm asks no registry for it (--offline), the package having
# no dependencies.
(cd "$project" && npm install --offline --ignore-scripts --no-audit --no-fund --loglevel=error "$work/$tarball")

for resolution in bundler nodenext; do
  echo "tsc --strict, moduleResolution $resolution"
  (cd "$project" && "${tsc[@]}" -p "tsconfig.$resolution.json")
done

# Node 20 keeps its WebSocket class behind a flag that later versions may not know.
node_flags=()
if node --experimental-websocket -e "" 2>/dev/null; then node_flags+=(--experimental-websocket); fi
node "${node_flags[@]}" "$here/js-package/run-program.mjs" "$project/dist/index.js"
