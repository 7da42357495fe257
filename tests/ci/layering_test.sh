#!/bin/bash
# layering_test.sh - the folders of src/ keep their order: each includes only the folders
# below it on the road, the driver contract names no type of the cursor layer above it,
# and only src/platform makes the operating-system calls that stand
# in for the original platform's services (random source, wake-up events, descriptor
# limits, the process's own /proc entries). Tests and test fixtures may reach anywhere.
# Usage: layering_test.sh <source root>
set -u
root=${1:?source root}
# What counts as test code: the list CMake reads too.
test_code_patterns=$(grep -v '^#' "$root/cmake/test_code.txt") || exit 2
cd "$root/src" || exit 2
fail=0

# folder -> the folders it may include (besides itself)
declare -A allowed=(
  [util]=""
  [platform]="util"
  [rpc]="platform util"
  [driver]="platform util"
  [wire]="driver rpc util"
  [scroll]="driver platform util"
  [agent]="wire driver scroll rpc platform util"
  [drivers]="agent wire driver scroll rpc platform util engine oci informix tds db2cli ingres"
  [broker]="agent wire driver rpc platform util"
  [client]="wire driver rpc platform util"
  [odbcshell]="client driver util"
  [jdbc]="client agent wire driver rpc platform util"
  [jvm]="jdbc client driver util msjvm"
  [tools]="client broker wire rpc platform util"
  [meeting]="platform util dib"
)

production_files() {  # the folder's code, without tests and test fixtures
  find "$1" -name '*.cpp' -o -name '*.h' | grep -vE -e "$test_code_patterns"
}

for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  ok=" $folder ${allowed[$folder]} "
  # One grep over the whole folder: file:include pairs.
  while IFS= read -r hit; do
    file=${hit%%:*}
    inc=${hit#*:}
    inc=${inc#\#include \"}
    inc=${inc%\"}
    top=${inc%%/*}
    [[ "$ok" == *" $top "* ]] && continue
    # The proxy agent is a client of another broker: it stands on the client library.
    [[ "$file" == drivers/proxy/* && "$top" == client ]] && continue
    # The Progress driver calls its runtime, the stand-in face sim/progress.
    [[ "$file" == drivers/progress/* && "$top" == progress ]] && continue
    echo "layering: $file includes $inc"
    fail=1
  done < <(production_files "$folder" | xargs -r grep -HoE '^#include "[a-z_]+/[^"]+"')
done

# The driver contract keeps a statement's options and one opaque pointer to the cursor
# layer's state of it: no type of the layer is declared, forward-declared or used there.
while IFS= read -r hit; do
  echo "layering: the driver contract names a type of the cursor layer: $hit"
  fail=1
done < <(production_files driver | xargs -r grep -nHwE 'Keyset|SqlAnalysis|SqlNameList|ScrollCursor' |
  grep -vE '^[^:]+:[0-9]+:[[:space:]]*//')

# A driver reads its settings from what the agent hands it, never from the agent's options.
while IFS= read -r file; do
  case "$file" in *_agent_main.cpp) continue ;; esac
  echo "layering: $file reaches into the agent program's options"
  fail=1
done < <(production_files drivers | xargs -r grep -l '#include "agent/agent_main.h"')

# The broker starts agents by their contract (platform/handshake_channel.h), never by the
# agent program's own header.
while IFS= read -r file; do
  echo "layering: $file includes agent/agent_main.h"
  fail=1
done < <(production_files broker | xargs -r grep -l '#include "agent/agent_main.h"')

# Operating-system services outside the platform layer.
while IFS= read -r hit; do
  echo "os call outside src/platform: $hit"
  fail=1
done < <(production_files . | grep -v '^./platform/' |
  xargs -r grep -nHE '\bgetrandom\(|\beventfd\(|"/proc/self|\bsetrlimit\(|\bgetrlimit\(')

# The system calls of the RPC runtime, the broker, the agent, the meeting programs and the
# client library, and of the driver's file readers, go through the table of
# platform/os_calls.h (os_Recv, os_Poll, os_Rename...), which a test can replace; a direct
# call would escape it. Every call of the kernel is named: the C library's names of the
# table's calls and of those it does not hold yet (the list below), and every name of the
# system's own list of system calls (SYS_* of <sys/syscall.h>), so that a call no one
# thought of is refused too. Left out by name, with their reason:
# - who and where the process is (getpid, getppid, gettid, getuid, geteuid, getgid, getegid,
#   getgroups, uname): they do not fail;
# - time and scheduling (clock_gettime, clock_nanosleep, nanosleep, gettimeofday, time,
#   sched_yield, pause): the clock's;
# - the end of a process (exit, exit_group): nothing answers it.
# Qualified calls (::read) of every such name; unqualified ones only for names no class of
# these folders gives a member (Qt's connect and close are members). Comments and string
# literals are left out.
os_calls='socket|connect|bind|listen|accept|accept4|poll|ppoll|select|pselect|epoll_wait|send|sendto|sendmsg|recv|recvfrom|recvmsg|read|write|readv|writev|pread|pwrite|open|openat|creat|close|pipe|pipe2|fork|vfork|execve|execv|execvp|execvpe|execl|execlp|posix_spawn|posix_spawnp|waitpid|wait|fcntl|ioctl|dup|dup2|dup3|setsockopt|getsockopt|getsockname|getpeername|shutdown|socketpair|fstat|stat|lstat|fstatat|statx|lseek|fsync|fdatasync|ftruncate|truncate|posix_fallocate|fallocate|fchmod|fchown|chmod|chown|lchown|mkdir|mkdirat|rmdir|unlink|unlinkat|rename|renameat|renameat2|link|symlink|readlink|access|chdir|fchdir|getcwd|mmap|munmap|msync|mprotect|kill|flock'
os_bare='socket|accept4|poll|ppoll|sendto|sendmsg|recv|recvfrom|recvmsg|send|readv|writev|pipe|pipe2|fork|vfork|execve|execv|execvp|execvpe|posix_spawn|posix_spawnp|waitpid|bind|listen|fcntl|setsockopt|getsockopt|getsockname|getpeername|fstat|lstat|lseek|fsync|ftruncate|posix_fallocate|fchmod|fchown|unlinkat|mmap|munmap|msync|getcwd'
os_exempt='getpid|getppid|gettid|getuid|geteuid|getgid|getegid|getgroups|uname|clock_gettime|clock_nanosleep|nanosleep|gettimeofday|time|sched_yield|pause|exit|exit_group'
# The system's list: the names of SYS_* as the compiler's headers give them.
sys_calls=$(echo '#include <sys/syscall.h>' | ${CXX:-c++} -E -dM -x c - 2>/dev/null |
  sed -nE 's/^#define SYS_([a-z_0-9]+) .*/\1/p' | grep -vxE "$os_exempt" | sort -u | paste -sd'|')
if [ -z "$sys_calls" ]; then
  echo "layering: the system's list of system calls cannot be read (<sys/syscall.h>)"
  exit 2
fi
seam_files() {  # the production files whose system calls go through the table
  for folder in rpc broker agent meeting client; do production_files "$folder"; done
  printf '%s\n' driver/initsql.cpp drivers/progress/pro_tableview.cpp
}
while IFS= read -r hit; do
  echo "system call outside the table of platform/os_calls.h: $hit"
  fail=1
done < <(seam_files | xargs -r perl -ne '
    my $l = $_;
    $l =~ s{"(?:[^"\\]|\\.)*"}{""}g;
    $l =~ s{//.*}{};
    if ($l =~ /(?<![A-Za-z0-9_>])::(?:'"$os_calls|$sys_calls"')\s*\(/ ||
        $l =~ /(?<![A-Za-z0-9_.>:])(?:'"$os_bare"')\s*\(/) {
      chomp; print "$ARGV:$.: $_\n";
    }
    close ARGV if eof;')

# The clock of the same folders is the seam's too (os_NowUs, os_SleepUs, and os_Poll for a
# wait with a time-out), which a test can advance: a reading of the monotonic clock or a
# sleep of its own would wait out real time where a test advanced the clock. Comments and
# string literals are left out.
while IFS= read -r hit; do
  echo "clock outside platform/os_calls.h: $hit"
  fail=1
done < <(for folder in rpc broker agent meeting; do production_files "$folder"; done |
  xargs -r perl -ne '
    my $l = $_;
    $l =~ s{"(?:[^"\\]|\\.)*"}{""}g;
    $l =~ s{//.*}{};
    if ($l =~ /\b(?:steady_clock|high_resolution_clock|CLOCK_MONOTONIC|sleep_for|sleep_until|usleep|nanosleep|clock_nanosleep)\b/) {
      chomp; print "$ARGV:$.: $_\n";
    }
    close ARGV if eof;')

[ "$fail" -eq 0 ] && echo "layering holds"
exit "$fail"
