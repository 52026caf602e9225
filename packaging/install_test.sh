#!/usr/bin/env bash
# What an installation holds, and that it works on its own:
#   install_test.sh BUILD_DIR
# Installs into a fresh prefix, checks the files, validates the desktop
# entries, runs programs from the installed copy only, then builds the Debian
# package and lists its contents.
set -euo pipefail
BUILD=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# The installed programs' settings in the work folder, never the user's own.
export XDG_CONFIG_HOME="$WORK/config"
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$BUILD" --prefix "$WORK/prefix" > "$WORK/install.log"
P="$WORK/prefix"
for f in bin/brenvik bin/brenvik-script bin/brenvik-sim bin/brenvik-instruments bin/wendrel \
         share/applications/brenvik.desktop share/applications/wendrel.desktop \
         share/icons/hicolor/scalable/apps/brenvik.svg share/icons/hicolor/scalable/apps/wendrel.svg \
         share/doc/Brenvik/README.md; do
  [ -e "$P/$f" ] || fail "missing $f"
done
for p in brenvik brenvik-script brenvik-sim brenvik-instruments wendrel; do [ -x "$P/bin/$p" ] || fail "$p is not executable"; done
desktop-file-validate "$P/share/applications/brenvik.desktop" "$P/share/applications/wendrel.desktop" ||
  fail "desktop entries"
grep -q '^Comment=.*contrôleur' "$P/share/applications/brenvik.desktop" || fail "the console's entry is not in French"

# The installed copies alone: moved away from the build tree, no display.
mv "$P" "$WORK/moved"
P="$WORK/moved"
env -u DISPLAY -u QT_QPA_PLATFORM "$P/bin/wendrel" --output "$WORK/tables.txt" || fail "installed wendrel --output"
[ "$(stat -c %s "$WORK/tables.txt")" = 3352 ] || fail "installed wendrel wrote the wrong size"
"$P/bin/brenvik-sim" --help | grep -q -- "--link" || fail "installed brenvik-sim --help"
env -u DISPLAY "$P/bin/brenvik" --version | grep -q '^brenvik ' || fail "installed brenvik --version"
# A sequence through the installed script worker, against the installed simulator.
printf 'link(true);\nlog("banc pr\xc3\xaat");\n' > "$WORK/essai.js"
"$P/bin/brenvik-sim" --link "$WORK/com1" > /dev/null 2>&1 &
SIM=$!
for _ in $(seq 50); do [ -e "$WORK/com1" ] && break; sleep 0.1; done
OUT=$(cd "$WORK" && env -u DISPLAY -u QT_QPA_PLATFORM -u BRENVIK_SCRIPT_WORKER "$P/bin/brenvik" --open "$WORK/com1" \
        --run "$WORK/essai.js" --record "$WORK/essai.csv" 2>&1) || { kill $SIM; echo "$OUT" >&2; fail "installed brenvik --run"; }
kill $SIM
echo "$OUT" | grep -q "banc prêt" || fail "installed sequence did not log: $OUT"

# The Debian package.
(cd "$WORK" && cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/pkg" > "$WORK/cpack.log" 2>&1) ||
  { cat "$WORK/cpack.log" >&2; fail "cpack"; }
DEB=$(ls "$WORK"/pkg/*.deb)
dpkg-deb --contents "$DEB" > "$WORK/contents"
for f in ./usr/bin/brenvik ./usr/bin/brenvik-script ./usr/bin/brenvik-sim ./usr/bin/brenvik-instruments ./usr/bin/wendrel \
         ./usr/share/applications/brenvik.desktop ./usr/share/applications/wendrel.desktop \
         ./usr/share/icons/hicolor/scalable/apps/brenvik.svg ./usr/share/icons/hicolor/scalable/apps/wendrel.svg; do
  grep -q " $f\$" "$WORK/contents" || fail "the package lacks $f"
done
dpkg-deb --field "$DEB" Depends | grep -q 'libqt6serialport6' || fail "dependencies not read from the programs"
echo "install and package: all checks passed"
