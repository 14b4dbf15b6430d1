#!/usr/bin/env bash
# Builds the Debian package from a finished build folder and checks it as a distribution
# would: its file list and control fields, lintian, the desktop entry, the AppStream
# metadata, the manual pages, and a start through the desktop entry into a fresh home
# folder. Every validator is installed by scripts/install-deps.sh, so a missing one is a
# failure, not a skip: a check that never ran must not read as passed.
#
#   scripts/check-package.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

problems=0
fail() { echo "check-package: FAILED: $*" >&2; problems=$((problems + 1)); }
have() { command -v "$1" >/dev/null || { fail "$2 cannot run: $1 is not installed (scripts/install-deps.sh installs it)"; return 1; }; }

work=$(mktemp -d)
program=""
cleanup() {
  if [ -n "$program" ]; then kill "$program" 2>/dev/null || true; wait "$program" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== Debian package"
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
debs=("$build"/package/tunebasket_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { echo "check-package: expected one .deb in $build/package" >&2; exit 1; }
deb=${debs[0]}
echo "$deb"
root=$work/root
dpkg-deb -x "$deb" "$root"

# ---- control fields: one version everywhere, the libraries found by dpkg-shlibdeps ----
version=$(dpkg-deb -f "$deb" Version)
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/tunebasket" --version)" = "tunebasket $version" ] ||
  fail "tunebasket --version does not say $version"
fetch_help=$("$root/usr/bin/tunebasket-fetch" --help 2>&1 || true)
fetch_version=$("$root/usr/bin/tunebasket-fetch" --version 2>&1 || true)
[[ "$fetch_version" == "tunebasket-fetch "*" $version" ]] || fail "tunebasket-fetch --version does not say $version: $fetch_version"
if have dpkg-parsechangelog "changelog version check"; then
  [ "$(dpkg-parsechangelog -l packaging/changelog -S Version)" = "$version" ] || fail "the changelog's newest entry is not $version"
fi
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libcurl4 libicu72 libpcre2-8-0 libqt6widgets6 libqt6webenginewidgets6 qt6-qpa-plugins; do
  [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] || fail "Depends lacks $needed: $depends"
done

# ---- file list: exactly these files, under the name the desktop knows the program by ----
desktop_entries=("$root"/usr/share/applications/*.desktop)
app_id=$(basename "${desktop_entries[0]}" .desktop)
expected=(
  usr/bin/tunebasket usr/bin/tunebasket-fetch
  "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  usr/share/man/man1/tunebasket.1.gz usr/share/man/man1/tunebasket-fetch.1.gz
  usr/share/doc/tunebasket/copyright usr/share/doc/tunebasket/changelog.gz
)
for size in 16 24 32 48 64 128 256; do expected+=("usr/share/icons/hicolor/${size}x$size/apps/$app_id.png"); done
if ! diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) >"$work/files.diff"; then
  fail "the package's files differ from the expected list (< expected, > packaged):"
  cat "$work/files.diff" >&2
fi
grep -qx "Icon=$app_id" "${desktop_entries[0]}" || fail "the desktop entry does not use the icon $app_id"
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata's releases do not name $version"

# ---- validators ----
if have lintian "lintian"; then
  lintian_passed=true
  lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>&1 || lintian_passed=false
  grep -v '^running with root privileges' "$work/lintian.log" >&2 || true
  $lintian_passed || fail "lintian reports errors or warnings (above)"
fi
if have desktop-file-validate "desktop entry validation"; then
  report=$(desktop-file-validate "${desktop_entries[0]}" 2>&1) && [ -z "$report" ] || fail "desktop-file-validate: $report"
fi
if have appstreamcli "AppStream validation"; then
  appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }
  # The tree check also finds the desktop entry the metadata launches.
  appstreamcli validate-tree --no-net "$root" >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log" >&2; fail "appstreamcli validate-tree"; }
fi
if have man "manual page check"; then
  for page in "$root"/usr/share/man/man1/*.1.gz; do
    report=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$report" ] || fail "$(basename "$page"): $report"
  done
  # Every option the downloader's own help names is in its manual page.
  fetch_page=$(zcat "$root/usr/share/man/man1/tunebasket-fetch.1.gz" | sed 's/\\-/-/g')
  for option in $(grep -oE -- '(^|[][ ,|])--?[a-zA-Z][a-z-]*' <<<"$fetch_help" | grep -oE -- '--?[a-zA-Z][a-z-]*' | sort -u); do
    grep -qE -- "(^|[^a-zA-Z-])$option([^a-zA-Z-]|\$)" <<<"$fetch_page" || fail "tunebasket-fetch(1) does not describe $option"
  done
fi

# ---- started as the desktop menu starts it: skin files in the cache folder, not at home ----
home=$work/home
mkdir "$home"
exec_line=$(sed -n 's/^Exec=//p' "${desktop_entries[0]}")
(cd "$home" && exec env -u XDG_CACHE_HOME HOME="$home" PATH="$root/usr/bin:$PATH" QT_QPA_PLATFORM=offscreen \
  sh -c "exec $exec_line" >"$work/program.log" 2>&1) &
program=$!
skins=$home/.cache/tunebasket
for _ in $(seq 600); do
  [ -s "$skins/1.she" ] || [ -e "$home/1.she" ] && break  # the skin file is written second
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
program=""
if [ ! -s "$skins/jedata.dll" ] || [ ! -s "$skins/1.she" ]; then
  fail "the desktop start ($exec_line) left no skin files in ~/.cache/tunebasket:"
  cat "$work/program.log" >&2
fi
# The program's own XDG folders (cache: the skin files; data: the download queue; config:
# its settings) are where a desktop program keeps things; nothing else may appear.
written=$(cd "$home" && find . -type f | sed 's|^\./||' \
  | grep -vE '^(\.cache/tunebasket|\.local/share/tunebasket|\.config/tunebasket)/' | tr '\n' ' ' || true)
[ -z "$written" ] || fail "the desktop start wrote into the home folder: $written"

if [ "$problems" -ne 0 ]; then
  echo "check-package: $problems problem(s) in $deb" >&2
  exit 1
fi
echo "check-package: $deb passes"
