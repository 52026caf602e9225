#!/usr/bin/env bash
# wendrel on the command line, with no display at all:
#   command_line_test.sh WENDREL CC GOLDEN_TEXT_FILE
# Checks the text output byte for byte, compiles the C header in strict C99
# with warnings as errors, prints its arrays and compares every value with
# the text file's, then the failures and usage errors.
set -euo pipefail
WENDREL=$1 CC=$2 GOLDEN=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# The text file: the window's bytes exactly, at the path exactly as given.
"$WENDREL" --output "$WORK/tables" || fail "--output exited $?"
[ -f "$WORK/tables" ] && [ ! -e "$WORK/tables.txt" ] || fail "the name rule was applied"
cmp "$WORK/tables" "$GOLDEN" || fail "text output differs from the table file"
[ "$(stat -c %s "$WORK/tables")" = 3352 ] || fail "not 3352 bytes"
"$WENDREL" --output "$WORK/same.txt" --format text && cmp "$WORK/same.txt" "$GOLDEN" || fail "--format text"

# The C header: deterministic, strict C99, and the same values.
"$WENDREL" --output "$WORK/svm_tables.h" --format c || fail "--format c exited $?"
"$WENDREL" --output "$WORK/again.h" --format c
cmp "$WORK/svm_tables.h" "$WORK/again.h" || fail "the header is not the same twice"
cat > "$WORK/print.c" <<'C'
#include <stdio.h>
#include "svm_tables.h"
#include "svm_tables.h" /* the include guard holds */
int main(void) {
  int k;
  for (k = 0; k < SVM_TABLE_SIZE; ++k) printf("%u\n", (unsigned)svm_ta[k]);
  for (k = 0; k < SVM_TABLE_SIZE; ++k) printf("%u\n", (unsigned)svm_tb[k]);
  return 0;
}
C
"$CC" -std=c99 -pedantic -Wall -Wextra -Werror -I"$WORK" "$WORK/print.c" -o "$WORK/print" || fail "the header does not compile"
"$WORK/print" > "$WORK/from_header"
# On its own, and in files that use one table or none: no warning either.
printf '#include "svm_tables.h"\n' > "$WORK/alone.c"
printf '#include "svm_tables.h"\nunsigned first(void) { return svm_tb[0]; }\n' > "$WORK/one.c"
cp "$WORK/svm_tables.h" "$WORK/header_alone.c"
for unit in alone one header_alone; do
  "$CC" -std=c99 -pedantic -Wall -Wextra -Werror -I"$WORK" -c "$WORK/$unit.c" -o "$WORK/$unit.o" ||
    fail "the header gives a warning in $unit.c"
done
grep -v '^Table' "$GOLDEN" | tr -d '\r' | tr ',' '\n' | tr -d ' ' | grep -v '^$' > "$WORK/from_text"
[ "$(wc -l < "$WORK/from_text")" = 512 ] || fail "the text file does not hold 512 values"
diff "$WORK/from_header" "$WORK/from_text" > /dev/null || fail "the header's values differ from the text file's"
awk '/^    /{ n = gsub(/[0-9]+/, "&"); if (n != 8) bad = 1 } END { exit bad }' "$WORK/svm_tables.h" || fail "not eight values a line"
grep -q "static const uint16_t svm_ta\[SVM_TABLE_SIZE\]" "$WORK/svm_tables.h" || fail "no TA array"

# A failed write leaves the earlier file whole; a FIFO or pipe whose reader
# stops early, or a file-size limit, is a failed write (status 1 and its
# line), never a death by signal.
cp "$GOLDEN" "$WORK/kept.txt"
set +e
(ulimit -f 2; "$WENDREL" --output "$WORK/kept.txt" 2> "$WORK/err"); rc=$?
set -e
[ "$rc" = 1 ] && grep -q "File too large" "$WORK/err" || fail "a file-size limit: status $rc, $(cat "$WORK/err")"
cmp "$WORK/kept.txt" "$GOLDEN" || fail "a failed write damaged the earlier file"
[ -z "$(find "$WORK" -name '.kept.txt.*')" ] || fail "a temporary file was left behind"
# A pipe whose reader is gone before the first write (made by python, whose
# children get the default SIGPIPE back).
rc=$(python3 - "$WENDREL" "$WORK/err" <<'PY'
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
with open(sys.argv[2], "wb") as err:
    print(subprocess.run([sys.argv[1], "--output", "/dev/stdout"], stdout=w, stderr=err).returncode)
PY
)
[ "$rc" = 1 ] && grep -q "Broken pipe" "$WORK/err" || fail "a pipe without reader: status $rc, $(cat "$WORK/err")"
# A path that is not UTF-8 is used byte for byte.
name=$(printf 't\377.txt')
"$WENDREL" --output "$WORK/$name" || fail "a non-UTF-8 path"
cmp "$WORK/$name" "$GOLDEN" || fail "a non-UTF-8 path was rewritten"
# A symbolic link keeps pointing at the file, which is replaced.
ln -s kept.txt "$WORK/link.txt"
"$WENDREL" --output "$WORK/link.txt" --format c
[ -L "$WORK/link.txt" ] && grep -q SVM_TABLE_SIZE "$WORK/kept.txt" || fail "through a symbolic link"
grep -q "#define SVM_TABLE_SIZE 256" "$WORK/svm_tables.h" || fail "no size constant"

# Failures: one line on standard error, status 1, nothing else.
set +e
"$WENDREL" --output "$WORK/missing/tables.txt" 2> "$WORK/err"; rc=$?
set -e
[ "$rc" = 1 ] || fail "a missing folder exited $rc"
[ "$(cat "$WORK/err")" = "wendrel: cannot write $WORK/missing/tables.txt: No such file or directory" ] ||
  fail "message: $(cat "$WORK/err")"
set +e
"$WENDREL" --output /dev/full 2> "$WORK/err"; rc=$?
set -e
[ "$rc" = 1 ] && [ "$(wc -l < "$WORK/err")" = 1 ] && grep -q "No space left on device" "$WORK/err" || fail "/dev/full: $rc"

# Usage: --help and --version answer; a bad option or format exits 2, said in
# two lines: the message, then where the help is.
"$WENDREL" --help | grep -q -- "--format" || fail "--help"
"$WENDREL" --help | grep -q "does not apply" || fail "--help does not say the name rule is not applied"
"$WENDREL" --version | grep -q "^wendrel " || fail "--version"
for bad in "--bogus" "--format c" "--output x --format pdf" "stray"; do
  set +e
  # shellcheck disable=SC2086
  "$WENDREL" $bad > /dev/null 2> "$WORK/err"; rc=$?
  set -e
  [ "$rc" = 2 ] || fail "'$bad' exited $rc"
  [ "$(wc -l < "$WORK/err")" = 2 ] && grep -q "^Try 'wendrel --help' for more information.$" "$WORK/err" ||
    fail "'$bad' did not point at --help in two lines: $(cat "$WORK/err")"
done
echo "wendrel command line: all checks passed"
