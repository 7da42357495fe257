#!/usr/bin/env bash
# fixture_remake_test.sh - a fixture template follows its scripts and its loader: in a
# scratch build (remake/) a second build with nothing changed leaves the templates alone; a
# changed script or loader makes the template again from nothing (what the old script made
# is gone); a script that fails leaves no template behind, and the next build after the fix
# makes it.
#   fixture_remake_test.sh <source dir> <vtrsimload> <cmake> <generator> <make program>
set -euo pipefail
src=$1 loader=$2 cmake=$3 generator=$4 make=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cp "$loader" "$tmp/vtrsimload"
stamp=$tmp/b/simfix/ora.stamp
tpl=$tmp/b/simfix/ora/ora
# Writes a script with a modification time after the last template's, whatever the clock's
# granularity: the build must see it as changed.
write() {
  local file=$1
  shift
  printf '%s\n' "$@" > "$file"
  [ -e "$stamp" ] && touch -d "@$(( $(stat -c %Y "$stamp") + 1 ))" "$file"
  return 0
}
build() { "$cmake" --build "$tmp/b" > "$tmp/build.log" 2>&1; }
lite_rows() { sqlite3 "$tmp/b/simfix/lite/lite.db" 'SELECT count(*) FROM t'; }

write "$tmp/t1.sql" 'CREATE USER ALICE IDENTIFIED BY x;'
write "$tmp/t2.sql" 'CREATE USER CAROL IDENTIFIED BY x;'
write "$tmp/lite.sql" 'CREATE TABLE t (n INTEGER);' 'INSERT INTO t VALUES (1);'
"$cmake" -S "$src/sim/testing/remake" -B "$tmp/b" -G "$generator" \
  -DCMAKE_MAKE_PROGRAM="$make" -DVTR_SOURCE="$src" -DLOADER="$tmp/vtrsimload" \
  -DORA_SCRIPT="$tmp/t1.sql" -DORA_SCRIPT2="$tmp/t2.sql" -DLITE_SCRIPT="$tmp/lite.sql" \
  > "$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; fail "configure"; }
build || { cat "$tmp/build.log"; fail "first build"; }
[ -f "$tpl/T1/ALICE.db" ] && [ -f "$tpl/T2/CAROL.db" ] || fail "first template incomplete"
[ "$(lite_rows)" = 1 ] || fail "sqlite template holds $(lite_rows) rows, not 1"

# Nothing changed: nothing is made again.
before=$(stat -c %Y.%y "$stamp")
build || { cat "$tmp/build.log"; fail "second build"; }
[ "$(stat -c %Y.%y "$stamp")" = "$before" ] || fail "template made again with nothing changed"

# A changed script: made again from nothing, the other database included.
write "$tmp/t1.sql" 'CREATE USER BOB IDENTIFIED BY x;'
build || { cat "$tmp/build.log"; fail "build after the script changed"; }
[ -f "$tpl/T1/BOB.db" ] || fail "the changed script was not loaded"
[ ! -e "$tpl/T1/ALICE.db" ] || fail "the old script's user is still in the template"
[ -f "$tpl/T2/CAROL.db" ] || fail "the second database is missing after a remake"

write "$tmp/lite.sql" 'CREATE TABLE t (n INTEGER);' 'INSERT INTO t VALUES (1);' 'INSERT INTO t VALUES (2);'
build || { cat "$tmp/build.log"; fail "build after the sqlite script changed"; }
[ "$(lite_rows)" = 2 ] || fail "sqlite template holds $(lite_rows) rows, not 2 (repaired, not remade?)"

# A changed loader: made again.
before=$(stat -c %Y.%y "$stamp")
touch -d "@$(( $(stat -c %Y "$stamp") + 1 ))" "$tmp/vtrsimload"
build || { cat "$tmp/build.log"; fail "build after the loader changed"; }
[ "$(stat -c %Y.%y "$stamp")" != "$before" ] || fail "template not made again for a new loader"

# A failing script: the build fails and leaves no template, stale or half-made.
write "$tmp/t2.sql" 'CREATE USER "A/B" IDENTIFIED BY x;'
if build; then fail "a failing script built"; fi
grep -q "fixture template ora" "$tmp/build.log" || { cat "$tmp/build.log"; fail "no reason given"; }
[ ! -e "$tmp/b/simfix/ora" ] && [ ! -e "$tmp/b/simfix/ora.new" ] || fail "a failed load left a template"
write "$tmp/t2.sql" 'CREATE USER DAVE IDENTIFIED BY x;'
build || { cat "$tmp/build.log"; fail "build after the fix"; }
[ -f "$tpl/T2/DAVE.db" ] && [ -f "$tpl/T1/BOB.db" ] || fail "template incomplete after the fix"
echo "fixture templates follow their scripts and loader"
