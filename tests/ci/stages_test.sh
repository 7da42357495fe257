#!/usr/bin/env bash
# stages_test.sh - the stages of scripts/test on a tiny project that stands in for the tree:
# the sanitizer build runs while the plain tests run and the fuzz build while the sanitizer
# tests run, yet the log keeps the order of the stages one after the other, and a failure
# of any build, test or fuzz run, in the background or not, still fails the run.
#
# Usage: stages_test.sh SCRIPTS_TEST
set -u
script=$1
work=$(mktemp -d /tmp/vtr-stages-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The project: each configuration's build is one step (step.sh) that records its start and
# end in $STAGES_TRACE and prints a line into the log; its one test does the same. The
# fuzz configuration builds one fuzz target, a script. STAGES_FAIL names the steps that fail
# (build-plain, test-asan, run-fuzz, ...).
proj=$work/proj
mkdir -p "$proj/scripts" "$proj/src" "$proj/sim"
cp "$script" "$proj/scripts/test"
cat > "$proj/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(stages NONE)
option(VTR_SANITIZE "" OFF)
option(VTR_FUZZ "" OFF)
option(VTR_REQUIRE_PEERS "" OFF)
set(unused ${CMAKE_BUILD_TYPE} ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${VTR_REQUIRE_PEERS})
enable_testing()
set(config plain)
if(VTR_FUZZ)
  set(config fuzz)
elseif(VTR_SANITIZE)
  set(config asan)
endif()
if(VTR_FUZZ)
  add_custom_target(demo_fuzz
    COMMAND sh ${CMAKE_SOURCE_DIR}/step.sh build fuzz
    COMMAND mkdir -p ${CMAKE_BINARY_DIR}/src
    COMMAND cp ${CMAKE_SOURCE_DIR}/fuzzer.sh ${CMAKE_BINARY_DIR}/src/demo_fuzz
    COMMAND chmod +x ${CMAKE_BINARY_DIR}/src/demo_fuzz)
else()
  add_custom_target(step ALL COMMAND sh ${CMAKE_SOURCE_DIR}/step.sh build ${config})
  add_test(NAME Stage.Runs COMMAND sh ${CMAKE_SOURCE_DIR}/step.sh test ${config})
endif()
CMAKE
cat > "$proj/step.sh" <<'SH'
# step.sh WHAT CONFIG: one build or test step.
what=$1 config=$2
echo "$what $config start" >> "$STAGES_TRACE"
echo "STEP-OUT $what $config"
case " ${STAGES_FAIL:-} " in
  *" $what-$config "*) echo "$what $config failed" >> "$STAGES_TRACE"; exit 1 ;;
esac
# The tests wait (bounded) for the next configuration's build to start beside them.
next=""
[ "$what $config" = "test plain" ] && next=asan
[ "$what $config" = "test asan" ] && next=fuzz
if [ -n "$next" ]; then
  i=0
  while [ $i -lt 600 ] && ! grep -q "^build $next start" "$STAGES_TRACE"; do
    sleep 0.1
    i=$((i + 1))
  done
fi
echo "$what $config end" >> "$STAGES_TRACE"
SH
cat > "$proj/fuzzer.sh" <<'SH'
#!/bin/sh
echo "run fuzz" >> "$STAGES_TRACE"
case " ${STAGES_FAIL:-} " in *" run-fuzz "*) exit 1 ;; esac
exit 0
SH
# scripts/test needs clang++ for the fuzz stage; the project compiles nothing. The background
# builds keep the normal priority here: on a busy machine a step at nice 19 may wait long.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/clang++"
chmod +x "$work/bin/clang++"

fail=0
# run NAME FAIL-LIST: a fresh run of the whole script; sets out, rc and trace.
run() {
  rm -rf "$proj"/build "$proj"/build-asan "$proj"/build-fuzz
  : > "$work/trace"
  out=$(cd "$proj" && env -u CI PATH="$work/bin:$PATH" STAGES_TRACE="$work/trace" \
        STAGES_FAIL="$2" JOBS=2 VTR_BACKGROUND_NICE=0 scripts/test 2>&1)
  rc=$?
  trace=$(cat "$work/trace")
}
report() {
  if [ "$2" = 1 ]; then echo "ok   $1"; else echo "FAIL $1 (status $rc)"; echo "$out"; echo "-- trace:"; echo "$trace"; fail=1; fi
}
# in_order TEXT LINE...: every LINE is in TEXT (fixed strings), each after the one before.
in_order() {
  local text=$1 at=0 n
  shift
  for line in "$@"; do
    n=$(tail -n +$((at + 1)) <<<"$text" | grep -nF -- "$line" | head -n 1 | cut -d: -f1)
    [ -n "$n" ] || { echo "  not in order: $line"; return 1; }
    at=$((at + n))
  done
}

run "all pass" ""
ok=1
[ $rc -eq 0 ] || ok=0
# The builds of the next configuration started while the tests ran ...
in_order "$trace" "test plain start" "build asan start" "test plain end" || ok=0
in_order "$trace" "test asan start" "build fuzz start" "test asan end" || ok=0
in_order "$trace" "build fuzz end" "run fuzz" || ok=0
# ... and the log still reads stage by stage.
in_order "$out" "STEP-OUT build plain" "+ ctest --test-dir build " "tests passed" \
  "STEP-OUT build asan" "+ ctest --test-dir build-asan" "tests passed" \
  "STEP-OUT build fuzz" "+ demo_fuzz" || ok=0
report "stages overlap, the log keeps their order, the run passes" $ok

# fails NAME FAIL-LIST SAYS ABSENT [PRESENT]: with FAIL-LIST failing, the run ends non-zero,
# its log says SAYS, and ABSENT is neither in the log nor in the trace (PRESENT is).
fails() {
  run "$1" "$2"
  ok=1
  [ $rc -ne 0 ] || ok=0
  [ -z "$3" ] || grep -qF -- "$3" <<<"$out" || ok=0
  [ -z "$4" ] || ! grep -qF -- "$4" <<<"$out$trace" || ok=0
  [ -z "${5:-}" ] || grep -qF -- "$5" <<<"$trace" || ok=0
  report "$1" $ok
}
fails "a failed background sanitizer build fails the run, the fuzz stage still runs" \
  build-asan "test: sanitizer build failed" "+ ctest --test-dir build-asan" "run fuzz"
fails "a failed background fuzz build fails the run" build-fuzz "test: fuzz build failed" "run fuzz"
# Tests that fail while a build runs beside them.
fails "failing plain tests fail the run" test-plain "tests failed" ""
fails "failing sanitizer tests fail the run" test-asan "tests failed" ""

exit $fail
