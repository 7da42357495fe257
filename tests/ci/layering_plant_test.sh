#!/bin/bash
# layering_plant_test.sh - the layering test fails on an upward include: for each planted
# include (a production file of a lower folder reaching a higher one, the wire folder and
# the client library among them) a copy of src/ with that one line added must fail the
# layering test, naming the file and the include; the copy without it must pass. The same
# for a system call made past the table of platform/os_calls.h (one of its calls, or one only
# the system's list names) and for a clock or a sleep of its own, and for lines that only look
# like one (a comment, a string, a member call, std::bind, a call left out by name), which must
# pass.
# Usage: layering_plant_test.sh <source root>
set -u
root=${1:?source root}
layering="$root/tests/ci/layering_test.sh"
work=$(mktemp -d /tmp/vtr-layering-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0

# file (under src/) | include planted at its end
plants=(
  "wire/agent_records.h|agent/dispatch.h"
  "wire/broker_records.cpp|broker/broker_dispatch.h"
  "wire/xdr_records.cpp|client/objects.h"
  "client/remote_ops.cpp|agent/procs.h"
  "client/broker_client.cpp|broker/broker_dispatch.h"
  "rpc/clnt_create.cpp|wire/program.h"
  "driver/ops.h|wire/agent_records.h"
  "odbcshell/shell.cpp|broker/rulebook.h"
  "broker/agentproc.cpp|agent/agent_main.h"
)

mkdir -p "$work/tree"
cp -r "$root/src" "$work/tree/src"
mkdir -p "$work/tree/cmake"
cp "$root/cmake/test_code.txt" "$work/tree/cmake/"  # what counts as test code
if ! out=$(bash "$layering" "$work/tree" 2>&1); then
  echo "FAIL: the unplanted tree does not pass:"
  echo "$out"
  exit 1
fi

for plant in "${plants[@]}"; do
  file=${plant%%|*}
  inc=${plant#*|}
  if [ ! -f "$work/tree/src/$file" ]; then
    echo "FAIL: $file is gone; name another file of its folder here"
    fail=1
    continue
  fi
  printf '#include "%s"\n' "$inc" >> "$work/tree/src/$file"
  if out=$(bash "$layering" "$work/tree" 2>&1); then
    echo "FAIL: $file including $inc passed the layering test"
    fail=1
  elif ! grep -qF "layering: $file includes $inc" <<<"$out"; then
    echo "FAIL: $file including $inc failed without naming it:"
    echo "$out"
    fail=1
  else
    echo "ok: $file including $inc is refused"
  fi
  cp "$root/src/$file" "$work/tree/src/$file"  # the next plant starts from the clean tree
done

# file (under src/) | line planted at its end | refused as a system call (1) or a clock of
# its own (2), or passed (0)
call_plants=(
  "rpc/stream_io.cpp|static long p1(int s) { return ::recv(s, nullptr, 0, 0); }|1"
  "rpc/svc.cpp|static int p2(pollfd* f) { return poll(f, 1, 0); }|1"
  "broker/workers.cpp|static void p3(int fd) { ::close(fd); }|1"
  "broker/sap.cpp|static int p4() { return fork(); }|1"
  "agent/dispatch.cpp|static long p5(int fd, char* b) { return ::read(fd, b, 1); }|1"
  "meeting/wire/meeting_wire.cpp|static int p6(int fd) { return ::accept4(fd, 0, 0, 0); }|1"
  "meeting/convocat/cv_server.cpp|static long p7(int fd) { return ::write(fd, \"\", 0); }|1"
  "rpc/svc.cpp|// ::poll() waits here|0"
  "broker/sap.cpp|static const char* p8 = \"recvfrom() failed\";|0"
  "meeting/wire/meeting_wire.cpp|static auto p9 = [](auto& w) { w.close(); };|0"
  "client/broker_client.cpp|static int p10(pollfd* f) { return ::poll(f, 1, 0); }|1"
  "driver/initsql.cpp|static int p11(int fd, struct stat* s) { return ::fstat(fd, s); }|1"
  "drivers/progress/pro_tableview.cpp|static void p12(int fd) { ::close(fd); }|1"
  "broker/security.cpp|static int p13(const char* a, const char* b) { return ::rename(a, b); }|1"
  "rpc/transport_tcp.cpp|static int p14(int s) { return setsockopt(s, 0, 0, nullptr, 0); }|1"
  "meeting/convocat/cv_settings.cpp|static int p15(int fd) { return ::syncfs(fd); }|1"
  "agent/agent_main.cpp|static int p16() { return static_cast<int>(::getpid()); }|0"
  "meeting/convocat/cv_settings.cpp|void Keys::rename(int) {}|0"
  "broker/workers.cpp|static void p17() { ::usleep(1000); }|2"
  "meeting/convocat/cv_server.cpp|static auto p18() { return std::chrono::steady_clock::now(); }|2"
  "rpc/svc.cpp|// std::this_thread::sleep_for() would wait out real time here|0"
)
for plant in "${call_plants[@]}"; do
  IFS='|' read -r file line refused <<<"$plant"
  printf '%s\n' "$line" >> "$work/tree/src/$file"
  said="system call outside the table of platform/os_calls.h"
  [ "$refused" = 2 ] && said="clock outside platform/os_calls.h"
  if out=$(bash "$layering" "$work/tree" 2>&1); then
    if [ "$refused" != 0 ]; then
      echo "FAIL: $file with \"$line\" passed the layering test"
      fail=1
    else
      echo "ok: $file with \"$line\" passes"
    fi
  elif [ "$refused" = 0 ]; then
    echo "FAIL: $file with \"$line\" was refused:"
    echo "$out"
    fail=1
  elif ! grep -qF "$said: $file:" <<<"$out"; then
    echo "FAIL: $file with \"$line\" failed without naming it:"
    echo "$out"
    fail=1
  else
    echo "ok: $file with \"$line\" is refused"
  fi
  cp "$root/src/$file" "$work/tree/src/$file"
done
exit "$fail"
