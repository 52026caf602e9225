#!/usr/bin/env bash
# What an installation holds, and that it works on its own:
#   install_test.sh BUILD_DIR
# Installs into a fresh prefix, checks the files, validates the desktop
# entries, reads a manual page, runs programs and an example sequence from the
# installed copy only, then builds the Debian package, checks what it depends
# on and lists its contents, and has Debian's own checker (lintian) read it.
set -euo pipefail
BUILD=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# The installed programs' settings in the work folder, never the user's own.
export XDG_CONFIG_HOME="$WORK/config"
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$BUILD" --prefix "$WORK/prefix" > "$WORK/install.log"
P="$WORK/prefix"
for f in bin/brenvik bin/brenvik-script bin/brenvik-sim bin/brenvik-instruments bin/brenvik-collect bin/wendrel \
         share/applications/brenvik.desktop share/applications/wendrel.desktop \
         share/icons/hicolor/scalable/apps/brenvik.svg share/icons/hicolor/scalable/apps/wendrel.svg \
         share/doc/brenvik/README.md share/doc/brenvik/copyright share/doc/brenvik/changelog.gz \
         share/doc/brenvik/examples/recette.js share/doc/brenvik/examples/courbe_vitesse.js \
         share/brenvik/results.schema.json share/brenvik/history.schema.json share/brenvik/trend.schema.json \
         lib/systemd/system/brenvik-collect.service share/man/man1/brenvik-collect.1.gz \
         share/man/man1/brenvik.1.gz share/man/man1/brenvik-script.1.gz share/man/man1/brenvik-sim.1.gz \
         share/man/man1/brenvik-instruments.1.gz share/man/man1/wendrel.1.gz; do
  [ -e "$P/$f" ] || fail "missing $f"
done
for p in brenvik brenvik-script brenvik-sim brenvik-instruments wendrel; do [ -x "$P/bin/$p" ] || fail "$p is not executable"; done
desktop-file-validate "$P/share/applications/brenvik.desktop" "$P/share/applications/wendrel.desktop" ||
  fail "desktop entries"
grep -q '^Comment=.*contrôleur' "$P/share/applications/brenvik.desktop" || fail "the console's entry is not in French"
# The manual pages, as man shows them: made of each program's --help.
man -P cat -l "$P/share/man/man1/brenvik.1.gz" 2> "$WORK/man.err" | grep -q -- "--run" || fail "brenvik(1) lacks --run"
[ ! -s "$WORK/man.err" ] || { cat "$WORK/man.err" >&2; fail "man complains about brenvik(1)"; }
man -P cat -l "$P/share/man/man1/brenvik-script.1.gz" | grep -q "sequence worker" || fail "brenvik-script(1)"
man -P cat -l "$P/share/man/man1/brenvik-collect.1.gz" | grep -q -- "--broker" || fail "brenvik-collect(1) lacks --broker"

# The installed copies alone: moved away from the build tree, no display.
mv "$P" "$WORK/moved"
P="$WORK/moved"
env -u DISPLAY -u QT_QPA_PLATFORM "$P/bin/wendrel" --output "$WORK/tables.txt" || fail "installed wendrel --output"
[ "$(stat -c %s "$WORK/tables.txt")" = 3352 ] || fail "installed wendrel wrote the wrong size"
"$P/bin/brenvik-sim" --help | grep -q -- "--link" || fail "installed brenvik-sim --help"
env -u DISPLAY "$P/bin/brenvik" --version | grep -q '^brenvik ' || fail "installed brenvik --version"
# An installed example sequence through the installed script worker, against
# the installed simulator: it passes, its record beside its recording.
"$P/bin/brenvik-sim" --link "$WORK/com1" --stream > /dev/null 2>&1 &
SIM=$!
for _ in $(seq 50); do [ -e "$WORK/com1" ] && break; sleep 0.1; done
OUT=$(cd "$WORK" && env -u DISPLAY -u QT_QPA_PLATFORM -u BRENVIK_SCRIPT_WORKER "$P/bin/brenvik" --open "$WORK/com1" \
        --run "$P/share/doc/brenvik/examples/recette.js" --record "$WORK/recette.csv" --dut SN-1 \
        --library "$WORK/essais.sqlite" 2>&1) ||
  { kill $SIM; echo "$OUT" >&2; fail "installed brenvik --run with the installed recette.js"; }
kill $SIM
echo "$OUT" | grep -q "^sequence recette.js: .*, passed, 3 checks (3 inside)" || fail "installed example did not pass: $OUT"
[ -s "$WORK/recette.results.json" ] || fail "no record beside the installed example's recording"
python3 -c 'import json, jsonschema, sys; jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))' \
  "$WORK/recette.results.json" "$P/share/brenvik/results.schema.json" || fail "the record against the installed schema"
# The run in the library, read through the installed SQL driver, as the installed schema says.
env -u DISPLAY "$P/bin/brenvik" --history --library "$WORK/essais.sqlite" --format json > "$WORK/history.json" ||
  fail "installed brenvik --history"
python3 -c 'import json, jsonschema, sys; h = json.load(open(sys.argv[1])); jsonschema.validate(h, json.load(open(sys.argv[2])));
assert [r["serial"] for r in h["runs"]] == ["SN-1"], h' \
  "$WORK/history.json" "$P/share/brenvik/history.schema.json" || fail "the history against the installed schema"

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
DEPENDS=$(dpkg-deb --field "$DEB" Depends)
echo "$DEPENDS" | grep -q 'libqt6serialport6' || fail "dependencies not read from the programs"
# What the programs load at run time, which the linker cannot see.
echo "$DEPENDS" | grep -q 'qt6-translations-l10n' || fail "Qt's French translations are not a dependency: $DEPENDS"
for driver in libqt6sql6-sqlite libqt6sql6-psql; do
  echo "$DEPENDS" | grep -q "$driver" || fail "the library's SQL driver $driver is not a dependency: $DEPENDS"
done
grep -q "/lib/systemd/system/brenvik-collect.service\$" "$WORK/contents" || fail "the package lacks the collector's service"
# The unit as systemd reads it (what only an installed system has aside:
# its environment file, the program at /usr/bin, its manual page for man).
if command -v systemd-analyze > /dev/null; then
  systemd-analyze verify "$P/lib/systemd/system/brenvik-collect.service" 2> "$WORK/unit.err" ||
    { grep -v "EnvironmentFile\|/usr/bin/brenvik-collect\|man brenvik-collect" "$WORK/unit.err" | grep . &&
      fail "the collector's unit"; }
fi
for f in ./usr/share/doc/brenvik/copyright ./usr/share/doc/brenvik/changelog.gz ./usr/share/man/man1/brenvik.1.gz \
         ./usr/share/doc/brenvik/examples/recette.js ./usr/share/brenvik/results.schema.json; do
  grep -q " $f\$" "$WORK/contents" || fail "the package lacks $f"
done
# Debian's checker: no error, no warning.
lintian --fail-on error,warning --tag-display-limit 0 "$DEB" > "$WORK/lintian.log" 2>&1 ||
  { cat "$WORK/lintian.log" >&2; fail "lintian"; }
grep -E '^[EW]:' "$WORK/lintian.log" && fail "lintian reports the above"
echo "install and package: all checks passed"
