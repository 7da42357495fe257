#!/bin/sh
# rpcbind_test.sh - the portmapper and rpcinfo against this system's test server.
#
# Usage: rpcbind_test.sh TESTSVC RPCINFO RPCBIND
# Runs in private mount and network namespaces (root and unshare needed, else skipped with
# 77): a private /run and loopback, a real rpcbind, the test server registered with it. Then
# rpcinfo -p shows the entries, rpcinfo -n PORT -u|-t pings both transports (and probes the
# versions), our portmapper client finds the ports, and an unregistered program gives port 0
# with status 15. Every wait is bounded (WAIT_STEPS x STEP seconds, scaled by
# VTR_TIMEOUT_SCALE like every time-out of the system).
set -u
TESTSVC=$1 RPCINFO=$2 RPCBIND=$3
SCALE=${VTR_TIMEOUT_SCALE:-100}
WAIT_STEPS=$(( 100 * SCALE / 100 )); [ "$WAIT_STEPS" -ge 10 ] || WAIT_STEPS=10  # x 0.1 s
STEP=0.1
PROG=536932365   # TESTPROG 0x2000F00D

if [ "${VTR_IN_NS:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "skip: needs root"; exit 77; }
  [ -x "$RPCBIND" ] && [ -x "$RPCINFO" ] || { echo "skip: rpcbind/rpcinfo missing"; exit 77; }
  command -v unshare >/dev/null && command -v ip >/dev/null || { echo "skip: unshare/ip"; exit 77; }
  unshare -m -n true 2>/dev/null || { echo "skip: no namespaces"; exit 77; }
  VTR_IN_NS=1 exec timeout 120 unshare -m -n sh "$0" "$@"
fi

fail=0
check() {  # check NAME COMMAND...: counts a failure
  if "$@"; then echo "ok   $CASE"; else echo "FAIL $CASE"; fail=1; fi
}
wait_for() {  # wait_for COMMAND...: polls within the bounded wait
  i=0
  while [ $i -lt "$WAIT_STEPS" ]; do "$@" >/dev/null 2>&1 && return 0; sleep $STEP; i=$((i+1)); done
  return 1
}

mount -t tmpfs tmpfs /run || exit 1
ip link set lo up || exit 1
OUT=$(mktemp -d)
"$RPCBIND" -f -w & RB=$!
trap 'kill $SV $RB 2>/dev/null; wait 2>/dev/null; rm -rf "$OUT"' EXIT
SV=
wait_for "$RPCINFO" -p 127.0.0.1 || { echo "rpcbind did not start"; exit 1; }

VTR_TESTSVC_PMAP=1 "$TESTSVC" > "$OUT/ports" 2> "$OUT/err" & SV=$!
wait_for grep -q tcp= "$OUT/ports" || { echo "test server did not start"; cat "$OUT/err"; exit 1; }
U=$(sed -n 's/^udp=\([0-9]*\) .*/\1/p' "$OUT/ports")
T=$(sed -n 's/.* tcp=\([0-9]*\)$/\1/p' "$OUT/ports")

"$RPCINFO" -p 127.0.0.1 > "$OUT/p"
CASE="rpcinfo -p lists version 1 and 2 over udp and tcp"
check test "$(grep -c "^ *$PROG  *[12]  *\(udp\|tcp\)  *\($U\|$T\)" "$OUT/p")" -eq 4

for flag in -u -t; do
  [ $flag = -u ] && port=$U || port=$T
  CASE="rpcinfo -n $port $flag ping"
  check sh -c "'$RPCINFO' -n $port $flag 127.0.0.1 $PROG 1 | grep -q 'version 1 ready and waiting'"
  CASE="rpcinfo -n $port $flag version probe"
  check sh -c "'$RPCINFO' -n $port $flag 127.0.0.1 $PROG > '$OUT/v' && grep -q 'version 1 ready' '$OUT/v' && grep -q 'version 2 ready' '$OUT/v'"
done

CASE="pmap_getport finds the udp port"
check test "$("$TESTSVC" getport $PROG 1 udp)" = "port $U status 0"
CASE="pmap_getport finds the tcp port"
check test "$("$TESTSVC" getport $PROG 2 tcp)" = "port $T status 0"
CASE="pmap_getport of an unregistered program: port 0, status 15"
check test "$("$TESTSVC" getport 100999 1 udp)" = "port 0 status 15"
for proto in udp tcp; do
  CASE="a $proto client with port 0 asks the portmapper"
  check test "$("$TESTSVC" echo $proto found)" = "ok found"
done
exit $fail
