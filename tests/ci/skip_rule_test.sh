#!/usr/bin/env bash
# skip_rule_test.sh - the rule of scripts/test for skipped tests, on a tiny CTest project:
# in CI (CI=true) a skipped or disabled test fails the run unless the allow-list names it
# with a reason; outside CI the run passes and lists the skips.
#
# Usage: skip_rule_test.sh SCRIPTS_TEST
set -u
script=$1
work=$(mktemp -d /tmp/vtr-skiprule-XXXXXX)
trap 'rm -rf "$work"' EXIT

# One test that passes, one that skips the way GoogleTest does (CMake's gtest discovery
# gives such tests this SKIP_REGULAR_EXPRESSION), one that skips by its exit code, one
# that is disabled.
mkdir -p "$work/src"
cat > "$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(skiprule NONE)
enable_testing()
add_test(NAME Suite.Passes COMMAND sh -c "exit 0")
add_test(NAME Suite.SkipsLikeGtest COMMAND sh -c "echo '[  SKIPPED ] Suite.SkipsLikeGtest'")
set_tests_properties(Suite.SkipsLikeGtest PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME Suite.SkipsByExitCode COMMAND sh -c "exit 77")
set_tests_properties(Suite.SkipsByExitCode PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME Suite.Disabled COMMAND sh -c "exit 0")
set_tests_properties(Suite.Disabled PROPERTIES DISABLED TRUE)
add_test(NAME "Rows/Suite.SkipsForOneRow/a_row  # GetParam() = 0x5589572665a0" COMMAND sh -c "exit 77")
set_tests_properties("Rows/Suite.SkipsForOneRow/a_row  # GetParam() = 0x5589572665a0" PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
cmake -S "$work/src" -B "$work/build" >/dev/null || { echo "FAIL: fixture configure"; exit 1; }

printf '# none\n' > "$work/none.txt"
printf 'Suite.SkipsLikeGtest   needs a peer this machine lacks\nSuite.SkipsByExitCode  likewise\nSuite.Disabled  kept for the record\nRows/Suite.SkipsForOneRow/a_row  its row only\n' > "$work/all.txt"
printf 'Suite.SkipsLikeGtest   needs a peer\nSuite.SkipsByExitCode\nSuite.Disabled  kept\n' > "$work/noreason.txt"

fail=0
# case NAME CI ALLOWLIST WANT_STATUS(0|fail) [grep patterns that must be in the output...] -- [ctest args]
check() {
  local name=$1 ci=$2 list=$3 want=$4
  shift 4
  local patterns=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do patterns+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  local out rc
  if [ "$ci" = true ]; then
    out=$(CI=true VTR_ALLOWED_SKIPS="$work/$list" "$script" --ctest "$work/build" "$@" 2>&1)
  else
    out=$(env -u CI VTR_ALLOWED_SKIPS="$work/$list" "$script" --ctest "$work/build" "$@" 2>&1)
  fi
  rc=$?
  local ok=1
  if [ "$want" = 0 ]; then [ $rc -eq 0 ] || ok=0; else [ $rc -ne 0 ] || ok=0; fi
  for p in "${patterns[@]}"; do
    grep -qF -- "$p" <<<"$out" || { ok=0; echo "  missing in output: $p"; }
  done
  if [ $ok = 1 ]; then echo "ok   $name"; else echo "FAIL $name (status $rc)"; echo "$out"; fail=1; fi
}

check "CI: a skip not on the list fails the run" true none.txt fail \
  "SKIPPED, which CI does not allow" ": Suite.SkipsLikeGtest" ": Suite.SkipsByExitCode" ": Suite.Disabled"
check "CI: every skip on the list with a reason passes" true all.txt 0 \
  "allowed: needs a peer this machine lacks): Suite.SkipsLikeGtest" "allowed: likewise): Suite.SkipsByExitCode" \
  "allowed: its row only): Rows/Suite.SkipsForOneRow/a_row"
check "CI: an entry without a reason does not count" true noreason.txt fail \
  "SKIPPED, which CI does not allow ($work/noreason.txt): Suite.SkipsByExitCode"
check "CI: a run with no skips passes" true none.txt 0 -- -R Passes
check "outside CI the skips are listed and the run passes" false none.txt 0 \
  "skipped (would fail CI): Suite.SkipsLikeGtest"
exit $fail
