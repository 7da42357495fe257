#!/usr/bin/env bash
# suite_split_test.sh - the split of scripts/test by suite names: a test of a suite ending in
# Large runs only in the sanitizer build, one ending in RealTime only in the plain build, any
# other test in both, and no test in neither. Checked with ctest's own regular expressions,
# on a table of names in every form gtest_discover_tests gives (with instance, type, test and
# value names that end in a suffix and must not count), and on every test of a build.
#
# Usage: suite_split_test.sh SCRIPTS_TEST [BUILD_DIR]
set -u
script=$1
build=${2:-}
work=$(mktemp -d /tmp/vtr-suitesplit-XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0

patterns=$(bash "$script" --split-patterns) || { echo "FAIL: $script --split-patterns"; exit 1; }
plain=$(sed -n 's/^plain //p' <<<"$patterns")
sanitizer=$(sed -n 's/^sanitizer //p' <<<"$patterns")
[ -n "$plain" ] && [ -n "$sanitizer" ] || { echo "FAIL: no patterns in: $patterns"; exit 1; }

# The names of the tests of the CTest folder $1 that a run with ctest arguments $2... keeps.
kept() {
  local dir=$1
  shift
  ctest --test-dir "$dir" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p'
}

# name  where it must run: both, sanitizer (Large), plain (RealTime)
cases=$(cat <<'TABLE'
Foo.Bar	both
FooLarge.Bar	sanitizer
Large.Bar	sanitizer
FooRealTime.Bar	plain
Foo.BarLarge	both
Foo.BarRealTime	both
FooLargeX.Bar	both
LargeFoo.Bar	both
Inst/FooLarge.Bar/0	sanitizer
Inst/FooRealTime.Bar/Oracle	plain
InstLarge/Foo.Bar/0	both
InstRealTime/Foo.Bar/0	both
InstLarge/FooRealTime.Bar/0	plain
InstRealTime/FooLarge.Bar/0	sanitizer
FooLarge.Bar/0	sanitizer
Inst/Foo.Bar/FooRealTime.x	both
Inst/Foo.Bar/"a/FooLarge.b"	both
Inst/FooLarge.Bar/"x/YRealTime.T"	sanitizer
Inst/FooRealTime.Bar/{ 1, "ZLarge.T/0" }	plain
FooLarge/0.Bar	sanitizer
FooRealTime/Large.Bar	plain
FooLarge/RealTime.Bar	sanitizer
Inst/FooLarge/0.Bar	sanitizer
InstLarge/FooRealTime/0.Bar	plain
InstRealTime/Foo/Large.Bar	both
docs_map	both
ora_escape_fuzz	both
vtrsim_tests_NOT_BUILT	both
TABLE
)

# A CTest folder holding one test per name of the table.
mkdir -p "$work/table"
while IFS=$'\t' read -r name _; do
  printf 'add_test([==[%s]==] "true")\n' "$name"
done <<<"$cases" > "$work/table/CTestTestfile.cmake"
kept "$work/table" > "$work/all"
kept "$work/table" -E "$plain" > "$work/plain"
kept "$work/table" -E "$sanitizer" > "$work/sanitizer"
[ "$(wc -l < "$work/all")" -eq "$(wc -l <<<"$cases")" ] || {
  echo "FAIL: ctest lists $(wc -l < "$work/all") of the table's $(wc -l <<<"$cases") names"; exit 1; }

while IFS=$'\t' read -r name want; do
  in_plain=no in_san=no
  grep -qxF -- "$name" "$work/plain" && in_plain=yes
  grep -qxF -- "$name" "$work/sanitizer" && in_san=yes
  case $want in
    both) expect="yes yes" ;;
    plain) expect="yes no" ;;
    sanitizer) expect="no yes" ;;
  esac
  if [ "$in_plain $in_san" != "$expect" ]; then
    echo "FAIL: $name: runs in plain=$in_plain sanitizer=$in_san, should run in $want"
    failed=1
  fi
done <<<"$cases"

# Every test of the build runs somewhere.
if [ -n "$build" ]; then
  kept "$build" > "$work/b_all"
  kept "$build" -E "$plain" > "$work/b_plain"
  kept "$build" -E "$sanitizer" > "$work/b_sanitizer"
  [ -s "$work/b_all" ] || { echo "FAIL: no tests listed in $build"; exit 1; }
  lost=$(sort -u "$work/b_plain" "$work/b_sanitizer" | comm -23 <(sort -u "$work/b_all") -)
  if [ -n "$lost" ]; then
    echo "FAIL: tests that neither build runs:"
    echo "$lost"
    failed=1
  fi
fi

[ $failed = 0 ] && echo "the split by suite names keeps every test in one build at least"
exit $failed
