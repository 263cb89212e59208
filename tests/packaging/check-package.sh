#!/usr/bin/env bash
# Checks the Debian package that "make package" builds, in three steps that
# ctest runs as separate tests:
#   build    DIR: runs cpack for the build tree into DIR
#   contents DIR: the files, their owners and modes, the control data, the
#                 desktop entries, the rendered icons and the packaged programs
#   install  DIR: as root, installs the package for real, upgrades to it from
#                 an older version that had other files (an edited policy in
#                 /etc/pellora must survive), removes it (the policy stays)
#                 and purges it; nothing of it may be left. The package is removed whatever
#                 happens, and the step is skipped when it could disturb a
#                 Pellora that is already installed.
# Usage: check-package.sh build|contents|install PACKAGE_DIR BUILD_DIR VERSION [CPACK]
set -euo pipefail

mode=$1
package_dir=$2
build_dir=$3
version=$4
cpack=${5:-cpack}

package=pellora
icon_sizes=(16 24 32 48 64 128 256)
conffiles=(
  ./etc/pellora/white_list
  ./etc/pellora/black_list
  ./etc/pellora/policy.conf
)
expected_files=(
  "${conffiles[@]}"
  ./etc/xdg/autostart/pellora-daemon.desktop
  ./usr/bin/plra
  ./usr/bin/plra_daemon
  ./usr/share/applications/pellora.desktop
  ./usr/share/icons/hicolor/scalable/apps/pellora.svg
  ./usr/share/pellora/js/demo/index.html
  ./usr/share/pellora/js/package.json
  ./usr/share/pellora/js/pellora.d.mts
  ./usr/share/pellora/js/pellora.mjs
)
for size in "${icon_sizes[@]}"; do
  expected_files+=("./usr/share/icons/hicolor/${size}x${size}/apps/pellora.png")
done

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed ($mode)"
}

the_deb() {
  local debs=("$package_dir"/"${package}_${version}"_*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || {
    echo "FAIL: expected one ${package}_${version}_*.deb in $package_dir" >&2
    exit 1
  }
  echo "${debs[0]}"
}

# The value of a key in a desktop entry's [Desktop Entry] group.
desktop_value() {
  sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$1"'=//p}' "$2"
}

# Width and height of a PNG file, from its IHDR chunk.
png_size() {
  local -a bytes
  read -r -a bytes < <(od -An -tu1 -j16 -N8 "$1")
  echo "$(((bytes[0] << 24) + (bytes[1] << 16) + (bytes[2] << 8) + bytes[3]))x$(((bytes[4] << 24) + (bytes[5] << 16) + (bytes[6] << 8) + bytes[7]))"
}

build_step() {
  rm -rf "$package_dir"
  mkdir -p "$package_dir"
  "$cpack" --config "$build_dir/CPackConfig.cmake" -B "$package_dir" >"$package_dir/cpack.log" 2>&1 || {
    cat "$package_dir/cpack.log" >&2
    exit 1
  }
  echo "built $(the_deb)"
}

contents_step() {
  local deb work
  deb=$(the_deb)
  work=$(mktemp -d)
  # shellcheck disable=SC2064  # expand now: the variable is gone at exit
  trap "rm -rf '$work'" EXIT

  # Files: exactly the expected ones, owned by root, with plain modes.
  local listing
  listing=$(dpkg-deb -c "$deb")
  diff <(printf '%s\n' "${expected_files[@]}" | sort) \
    <(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort) >&2 || fail "the package holds other files than expected"
  while read -r perms owner _ _ _ path; do
    [[ $owner == root/root ]] || fail "$path belongs to $owner"
    case $path in
    */) [[ $perms == drwxr-xr-x ]] || fail "directory $path has mode $perms" ;;
    ./usr/bin/*) [[ $perms == -rwxr-xr-x ]] || fail "program $path has mode $perms" ;;
    *) [[ $perms == -rw-r--r-- ]] || fail "file $path has mode $perms" ;;
    esac
  done <<<"$listing"

  # Control data: no maintainer scripts (nothing runs at installation); the
  # policy in /etc/pellora, and only it, is a conffile, so upgrades keep an
  # administrator's edits.
  local members
  members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
  [[ $members == "conffiles control md5sums " ]] || fail "control archive holds: $members"
  diff <(printf '%s\n' "${conffiles[@]#.}" | sort) <(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | sort) >&2 ||
    fail "conffiles are not the policy files"

  [[ $(dpkg-deb -f "$deb" Package) == "$package" ]] || fail "package name"
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version is $(dpkg-deb -f "$deb" Version)"
  [[ $(dpkg-deb -f "$deb" Architecture) == "$(dpkg --print-architecture)" ]] || fail "architecture"
  local depends recommends
  depends=", $(dpkg-deb -f "$deb" Depends), "
  for needed in cups-bsd libnss3-tools bubblewrap libqt6widgets6 libqt6printsupport6 libqt6svg6 libcups2 libssl3 \
    libzip4 libpugixml1v5; do
    [[ $depends == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed: $depends"
  done
  recommends=$(dpkg-deb -f "$deb" Recommends)
  [[ $recommends == *"libreoffice-writer-nogui | libreoffice-writer"* ]] || fail "Recommends: $recommends"
  [[ -n $(dpkg-deb -f "$deb" Maintainer) && -n $(dpkg-deb -f "$deb" Description) ]] || fail "Maintainer or Description"

  dpkg-deb -x "$deb" "$work/root"
  (cd "$work/root" && dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./md5sums | md5sum --quiet -c) >&2 ||
    fail "md5sums do not match the files"

  # The menu entry starts the tray program; the autostart entry starts the
  # watchdog with a start delay, and it is the only one.
  local menu=$work/root/usr/share/applications/pellora.desktop
  local autostart=$work/root/etc/xdg/autostart/pellora-daemon.desktop
  [[ $(desktop_value Exec "$menu") == plra ]] || fail "menu entry Exec: $(desktop_value Exec "$menu")"
  [[ $(desktop_value Icon "$menu") == pellora ]] || fail "menu entry Icon"
  [[ $(desktop_value NoDisplay "$menu") != true ]] || fail "menu entry is hidden"
  [[ $(desktop_value Exec "$autostart") == "plra_daemon --run" ]] ||
    fail "autostart Exec: $(desktop_value Exec "$autostart")"
  [[ $(desktop_value TryExec "$autostart") == plra_daemon ]] || fail "autostart TryExec"
  local delay
  delay=$(desktop_value X-GNOME-Autostart-Delay "$autostart")
  if [[ ! $delay =~ ^[0-9]+$ ]] || ((delay == 0 || delay > 30)); then
    fail "autostart delay: '$delay'"
  fi
  [[ $(desktop_value Hidden "$autostart") != true ]] || fail "autostart entry is switched off"
  [[ $(find "$work/root/etc/xdg/autostart" -type f | wc -l) -eq 1 ]] || fail "more than one autostart entry"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$menu" "$autostart" >&2 || fail "desktop-file-validate"
  else
    echo "note: desktop-file-validate is not installed (package desktop-file-utils); entries not validated"
  fi

  for size in "${icon_sizes[@]}"; do
    local png=$work/root/usr/share/icons/hicolor/${size}x${size}/apps/pellora.png
    [[ $(head -c 8 "$png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$png is no PNG"
    [[ $(png_size "$png") == "${size}x${size}" ]] || fail "$png is $(png_size "$png")"
  done
  grep -q '<svg' "$work/root/usr/share/icons/hicolor/scalable/apps/pellora.svg" || fail "scalable icon is no SVG"

  # The shipped policy changes nothing: empty lists, and an example whose
  # settings are all commented out.
  local policy=$work/root/etc/pellora
  [[ ! -s $policy/white_list && ! -s $policy/black_list ]] || fail "the shipped site lists are not empty"
  grep -q '<CONFIG>' "$policy/policy.conf" || fail "policy.conf has no CONFIG element"
  [[ -z $(sed -e 's/<!--.*-->//g' -e '/<!--/,/-->/d' "$policy/policy.conf" | grep -o 'Value=') ]] ||
    fail "policy.conf sets a value"
  if command -v xmllint >/dev/null; then
    xmllint --noout "$policy/policy.conf" >&2 || fail "policy.conf is not well-formed XML"
  fi

  # The client module for web pages: the module the demo imports, and its
  # declarations beside it; Node.js, where there is one, loads it.
  local js=$work/root/usr/share/pellora/js
  grep -q "from '../pellora.mjs'" "$js/demo/index.html" || fail "the demo page does not import ../pellora.mjs"
  grep -q '^export function connect' "$js/pellora.mjs" || fail "pellora.mjs exports no connect"
  grep -q '^export function connect' "$js/pellora.d.mts" || fail "pellora.d.mts declares no connect"
  [[ $(sed -n 's/^ *"name": "\(.*\)",$/\1/p' "$js/package.json") == pellora-client ]] ||
    fail "package.json names no pellora-client"
  if command -v node >/dev/null; then
    node --input-type=module -e "const m = await import('$js/pellora.mjs'); if (typeof m.connect !== 'function') process.exit(1);" ||
      fail "node cannot load pellora.mjs"
  fi

  # The packaged (stripped) programs run.
  local shown
  shown=$(env -u DISPLAY "$work/root/usr/bin/plra" --version 2>/dev/null) || fail "plra --version failed"
  [[ $shown == "$version" ]] || fail "plra --version printed '$shown'"
  "$work/root/usr/bin/plra_daemon" --help 2>&1 | grep -q -- '-r --run' || fail "plra_daemon --help"
  finish
}

status_of() {
  dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | tr -d ' ' || true
}

install_step() {
  if ((EUID != 0)); then
    echo "skipped: installing the package needs root"
    return 0
  fi
  local deb status
  deb=$(the_deb)
  status=$(status_of)
  if [[ -n $status && $status != un ]]; then
    echo "skipped: a $package package is already on this machine ($status); it is left alone"
    return 0
  fi
  local path
  for path in "${expected_files[@]}"; do
    if [[ -e ${path#.} || -L ${path#.} ]]; then
      echo "skipped: ${path#.} exists already and would be overwritten"
      return 0
    fi
  done

  local work
  work=$(mktemp -d)
  # shellcheck disable=SC2064  # expand now: the trap must remove this directory
  trap "dpkg --purge $package >/dev/null 2>&1 || true; rm -rf '$work'" EXIT
  # A time-out ends the test with a signal: remove the package then too.
  trap 'exit 1' TERM INT HUP

  # An older version with an autostart entry and a menu entry of other names:
  # the upgrade must leave only the new ones.
  dpkg-deb -R "$deb" "$work/old"
  sed -i 's/^Version: .*/Version: 0.9/' "$work/old/DEBIAN/control"
  mv "$work/old/etc/xdg/autostart/pellora-daemon.desktop" "$work/old/etc/xdg/autostart/plra_daemon.desktop"
  mv "$work/old/usr/share/applications/pellora.desktop" "$work/old/usr/share/applications/plra.desktop"
  (cd "$work/old" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | xargs -0 md5sum >DEBIAN/md5sums)
  dpkg-deb --root-owner-group -b "$work/old" "$work/old.deb" >/dev/null

  dpkg -i "$work/old.deb" >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log" >&2
    fail "dpkg -i of the older version failed"
    finish
  }
  # An administrator edits the policy; the upgrade keeps the edit, without a
  # question (stdin is closed, so a question would fail the upgrade).
  printf 'intranet.example\n' >/etc/pellora/white_list
  dpkg -i "$deb" </dev/null >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log" >&2
    fail "dpkg -i failed"
    finish
  }
  [[ $(cat /etc/pellora/white_list) == intranet.example ]] || fail "the upgrade replaced the edited white_list"
  [[ $(dpkg-query -W -f='${Status} ${Version}' "$package") == "install ok installed $version" ]] ||
    fail "after installation: $(dpkg-query -W -f='${Status} ${Version}' "$package")"
  for path in /etc/xdg/autostart/plra_daemon.desktop /usr/share/applications/plra.desktop; do
    [[ ! -e $path ]] || fail "the upgrade left $path behind"
  done
  local entries
  entries=$(grep -l -s 'plra_daemon' /etc/xdg/autostart/*.desktop | tr '\n' ' ' || true)
  [[ $entries == "/etc/xdg/autostart/pellora-daemon.desktop " ]] || fail "autostart entries after upgrade: $entries"

  # Every file of the package; directories may be shared with other packages
  # and hold their caches, so dpkg decides about them.
  local -a installed=()
  while read -r path; do
    [[ -d $path && ! -L $path ]] || installed+=("$path")
  done < <(dpkg -L "$package")
  ((${#installed[@]} == ${#expected_files[@]})) || fail "dpkg -L lists ${#installed[@]} files"
  for path in "${expected_files[@]}"; do
    [[ -f ${path#.} ]] || fail "${path#.} is not installed"
  done
  [[ $(/usr/bin/plra --version 2>/dev/null) == "$version" ]] || fail "installed plra --version"

  # Removal keeps the policy (dpkg's state "rc"); purging removes it too.
  dpkg -r "$package" >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log" >&2
    fail "dpkg -r failed"
  }
  status=$(status_of)
  [[ $status == rc ]] || fail "after removal the package is in state $status, not rc"
  for path in "${installed[@]}"; do
    case $path in
    /etc/pellora/*) [[ -f $path ]] || fail "removal took the policy file $path" ;;
    *) [[ ! -e $path && ! -L $path ]] || fail "$path is left after removal" ;;
    esac
  done
  dpkg --purge "$package" >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log" >&2
    fail "dpkg --purge failed"
  }
  status=$(status_of)
  [[ -z $status || $status == un ]] || fail "after purging the package is in state $status"
  for path in "${installed[@]}" /etc/pellora; do
    [[ ! -e $path && ! -L $path ]] || fail "$path is left after purging"
  done
  finish
}

case $mode in
build) build_step ;;
contents) contents_step ;;
install) install_step ;;
*)
  echo "unknown step $mode" >&2
  exit 2
  ;;
esac
