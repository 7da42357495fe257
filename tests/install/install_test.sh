#!/usr/bin/env bash
# install_test.sh - `cmake --install` of a build tree: into a temporary prefix, where the
# demo query then runs from the installed programs alone; the files that name installed
# paths name those of the prefix; the installed broker run as a user other than root (the
# README's steps: its own rulebook, no +logfile) says when it is up, logs into the user's
# state folder and is shut down with vtrshut; a driver that asks another port than the
# broker's says which host and port it asked; a second install keeps the administrator's
# configuration; with DESTDIR and the prefix /usr every file lands where Debian expects it.
#
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [SANITIZER_RUNTIME]
set -u
build=$1 source=$2 runtime=${3:-}
work=$(mktemp -d /tmp/vtr-install-XXXXXX)
broker_pid=""
trap '[ -n "$broker_pid" ] && kill -KILL "$broker_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail=0
check() {  # check NAME COMMAND...
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; fail=1; fi
}
has() { grep -qF -- "$2" "$1" || { echo "  $1 lacks: $2"; return 1; }; }
has_line() { grep -qE -- "$2" "$1" || { echo "  $1 has no line like: $2"; return 1; }; }

prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL cmake --install"
  exit 1
fi

driver=$(find "$prefix" -path '*/odbc/libvtrodbc.so')
name="programs and files in their folders"
check test -n "$driver" -a -x "$prefix/sbin/vtrbroker" -a -x "$prefix/libexec/vantorel/odbc_agent" \
  -a -x "$prefix/libexec/vantorel/jdbc_agent" \
  -a -f "$prefix/share/vantorel/odbcinst.ini" -a -f "$prefix/etc/vantorel/vtrbroker.ini" \
  -a -f "$prefix/etc/vantorel/vantorel.ini" -a -f "$prefix/share/doc/vantorel/README.md" \
  -a -f "$prefix/share/doc/vantorel/examples/vtrbroker.ini" \
  -a -f "$prefix/lib/systemd/system/vtrbroker.service" -a -f "$prefix/etc/pam.d/vtrbroker"

name="agents over stand-ins are built, not installed"
check test ! -e "$prefix/libexec/vantorel/db2_agent"

name="the driver entry names the installed library and settings file"
check has "$prefix/share/vantorel/odbcinst.ini" "Driver=$driver"
check has "$prefix/share/vantorel/odbcinst.ini" "ConfigFile=$prefix/etc/vantorel/vantorel.ini"
name="the service runs the installed broker in the foreground on the installed rulebook"
check has "$prefix/lib/systemd/system/vtrbroker.service" \
  "ExecStart=$prefix/sbin/vtrbroker +foreground +configfile $prefix/etc/vantorel/vtrbroker.ini"
name="the service runs the broker as its own user with the capabilities of its features only"
unit=$prefix/lib/systemd/system/vtrbroker.service
check has_line "$unit" '^User=vtrbroker$'
check has_line "$unit" '^Group=vtrbroker$'
check has_line "$unit" '^AmbientCapabilities=CAP_SETUID CAP_SETGID CAP_CHOWN CAP_KILL CAP_NET_RAW$'
check has_line "$unit" '^CapabilityBoundingSet=CAP_SETUID CAP_SETGID CAP_CHOWN CAP_KILL CAP_NET_RAW$'
check has_line "$unit" '^RuntimeDirectory=vtrbroker$'
check has_line "$unit" '^WorkingDirectory=/var/log/vtrbroker$'
name="the service's log and hardening are those its comment names"
check has "$unit" "the log is /var/log/vtrbroker/vtrbroker.log"
check has "$unit" "+logfile /var/log/vtrbroker/vtrbroker.log"
check has_line "$unit" '^ProtectSystem=full$'
check has_line "$unit" '^ProtectHome=read-only$'
name="every document the installed README links is installed beside it"
doc=$prefix/share/doc/vantorel
for link in $(grep -oE '\]\(docs/[^)]+\)|`docs/[A-Za-z0-9_./*-]+`' "$doc/README.md" | sed -E 's/^\]\(|^`|\)$|`$//g; s/#.*$//' | sort -u); do
  # A link with a wild card names every file it matches: at least one must be there; a link
  # to a heading names its file.
  set -- $doc/$link
  check test -e "$1"
done
check test -f "$doc/docs/faces/ora.sql"
name="the sample rulebook lets the service's user start the broker"
check has_line "$prefix/etc/vantorel/vtrbroker.ini" '^StartupBy = vtrbroker,root$'
name="the admin tools are installed beside the broker"
check test -x "$prefix/sbin/vtrshut" -a -x "$prefix/sbin/rulecheck"
name="rulecheck finds nothing to fix in the sample rulebook, and says so"
LC_ALL=C "$prefix/sbin/rulecheck" "$prefix/etc/vantorel/vtrbroker.ini" > "$work/rulecheck.out" 2>&1
check test $? = 0
check test "$(cat "$work/rulecheck.out")" = "$prefix/etc/vantorel/vtrbroker.ini: 1 mapping rule and 1 agent section checked, nothing found"
grep -q '\*\*' "$work/rulecheck.out" && cat "$work/rulecheck.out"

name="the sample driver settings show the [Blocking] section of the helper thread"
check has_line "$prefix/etc/vantorel/vantorel.ini" '^\[Blocking\]$'
check has_line "$prefix/etc/vantorel/vantorel.ini" '^;HelperThread ='


name="the sample rulebook's commented product agent sections name the agents of this build"
check has "$prefix/etc/vantorel/vtrbroker.ini" ";Program = $build/src/drivers/oracle/oracle_agent"
check has "$prefix/etc/vantorel/vtrbroker.ini" ";Program = $build/src/drivers/db2/db2_agent"

name="the sample rulebook finds the installed agents"
check has "$prefix/etc/vantorel/vtrbroker.ini" "BinaryDirectory = $prefix/libexec/vantorel"
check has "$prefix/etc/vantorel/vtrbroker.ini" "Program = odbc_agent"

name="the demo query runs from the installed tree"
out=$work/demo.out
LSAN_OPTIONS=suppressions=$source/tests/odbc/lsan_applications.supp:print_suppressions=0 \
  PREFIX=$prefix VTR_APP_PRELOAD=$runtime "$source/scripts/demo" > "$out" 2>&1
check has_line "$out" '^\| 1 +\| apple +\| 0\.5 '
check has_line "$out" '^\| 2 +\| pear +\| 0\.75 '
check has "$out" "2 rows fetched"
grep -qE '^\| 3 +\| quince' "$out" && { echo "  a row the query excludes came back"; fail=1; }
[ $fail = 0 ] || cat "$out"

free_udp_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# The installed broker as a user other than root: nobody when the test runs as root, else
# the test's own user; its home a folder of the test's.
chmod 755 "$work"
home=$work/home
mkdir -p "$home"
as_user=()
if [ "$(id -u)" = 0 ] && [ -x /usr/bin/setpriv ]; then
  chown 65534:65534 "$home"
  as_user=(/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
user=$("${as_user[@]}" id -un)
port=$(free_udp_port)
book=$work/user-broker.ini
sed -e "s/^;BrokerPort = 60001/BrokerPort = $port/" -e "s/^StartupBy = .*/StartupBy = $user/" \
    -e "s/^ShutdownBy = root/ShutdownBy = $user/" "$prefix/etc/vantorel/vtrbroker.ini" > "$book"
chmod 644 "$book"
name="a broker run as $user says when it is up, with its ports and its log"
"${as_user[@]}" env -u XDG_STATE_HOME HOME="$home" "$prefix/sbin/vtrbroker" +foreground +configfile "$book" \
  > "$work/user-broker.out" 2> "$work/user-broker.err" &
broker_pid=$!
for _ in $(seq 1 300); do
  grep -q "^vtrbroker: up on" "$work/user-broker.out" 2>/dev/null && break
  kill -0 "$broker_pid" 2>/dev/null || break
  sleep 0.1
done
userlog=$home/.local/state/vantorel/vtrbroker.log
check has_line "$work/user-broker.out" "^vtrbroker: up on 127\.0\.0\.1, UDP port $port, TCP port [0-9]+; rulebook $book, log $userlog\$"
check test -f "$userlog"
[ $fail = 0 ] || cat "$work/user-broker.out" "$work/user-broker.err"

name="a driver that asks another port than the broker's names the host and port it asked"
odbc=$work/odbc
mkdir -p "$odbc"
wrong=$(free_udp_port)
printf '[Protocol TCP]\nBrokerPort = %s\n' "$wrong" > "$odbc/vantorel.ini"
printf '[elsewhere]\nDriver = Vantorel\nServerType = sqlite\nHost = 127.0.0.1\nDatabase = lite\n' \
  > "$odbc/odbc.ini"
ODBCSYSINI=$odbc ODBCINI=$odbc/odbc.ini odbcinst -i -d -f "$prefix/share/vantorel/odbcinst.ini" > /dev/null
echo "select 1" | env LSAN_OPTIONS=suppressions=$source/tests/odbc/lsan_applications.supp:print_suppressions=0 \
  ${runtime:+LD_PRELOAD=$runtime} ODBCSYSINI=$odbc ODBCINI=$odbc/odbc.ini HOME=$odbc \
  VANTORELINI=$odbc/vantorel.ini timeout 120 isql -v elsewhere u p > "$work/elsewhere.out" 2>&1
check has "$work/elsewhere.out" "no request broker answered on 127.0.0.1, UDP port $wrong"
[ $fail = 0 ] || cat "$work/elsewhere.out"

name="vtrshut as $user shuts that broker down, saying the shutdown has begun"
"${as_user[@]}" "$prefix/sbin/vtrshut" -c "$book" -y > "$work/vtrshut.out" 2>&1
check test $? = 0
check has "$work/vtrshut.out" "Shutdown begun: the broker ends when its last agent ends"
for _ in $(seq 1 300); do kill -0 "$broker_pid" 2>/dev/null || break; sleep 0.1; done
check test -z "$(kill -0 "$broker_pid" 2>/dev/null && echo running)"
wait "$broker_pid" 2>/dev/null
broker_pid=""
check test "$(stat -c '%U %a' "$userlog")" = "$user 600"
[ $fail = 0 ] || cat "$work/vtrshut.out" "$userlog"
# As the unit runs it: the broker as a user of its own (nobody here) with the unit's
# capabilities, its agents as the ServiceUser (daemon); the broker keeps no ambient
# capability, so the agents get none. Needs root to take those users on.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && id daemon >/dev/null 2>&1; then
  name="the installed broker runs as its own user and starts agents as the ServiceUser"
  chmod 0755 "$work"
  out=$work/demo-service.out
  LSAN_OPTIONS=suppressions=$source/tests/odbc/lsan_applications.supp:print_suppressions=0 \
    PREFIX=$prefix VTR_APP_PRELOAD=$runtime VTR_DEMO_AS=nobody VTR_DEMO_SERVICE_USER=daemon \
    "$source/scripts/demo" > "$out" 2>&1
  check has "$out" "2 rows fetched"
  check has "$out" "agents without OpsysLogin run as daemon"
  check has "$out" "creating process with identity daemon"
  check has_line "$out" '^broker Uid:[[:space:]]+65534[[:space:]]+65534[[:space:]]+65534'
  check has_line "$out" '^broker CapEff:[[:space:]]+0*20e1$'
  check has_line "$out" '^broker CapAmb:[[:space:]]+0+$'
  check has "$out" "database owner daemon"
  [ $fail = 0 ] || cat "$out"
else
  echo "skip the broker as its own user (needs root, setpriv and the user daemon)"
fi

name="a second install keeps the configuration and renews the rest"
echo "; changed by the administrator" >> "$prefix/etc/vantorel/vtrbroker.ini"
rm "$prefix/sbin/vtrbroker"
cmake --install "$build" --prefix "$prefix" > "$work/install2.log" 2>&1
check has "$prefix/etc/vantorel/vtrbroker.ini" "; changed by the administrator"
check test -x "$prefix/sbin/vtrbroker"

name="with DESTDIR and the prefix /usr: /etc, /usr/sbin, /usr/lib/systemd, /usr/share"
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr > "$work/install3.log" 2>&1
check test -x "$stage/usr/sbin/vtrbroker" -a -f "$stage/etc/pam.d/vtrbroker" \
  -a -f "$stage/etc/vantorel/vtrbroker.ini" -a -f "$stage/usr/lib/systemd/system/vtrbroker.service" \
  -a -f "$stage/usr/share/vantorel/odbcinst.ini" -a -x "$stage/usr/libexec/vantorel/odbc_agent"
check has "$stage/usr/lib/systemd/system/vtrbroker.service" \
  "ExecStart=/usr/sbin/vtrbroker +foreground +configfile /etc/vantorel/vtrbroker.ini"
check has "$stage/usr/share/vantorel/odbcinst.ini" "ConfigFile=/etc/vantorel/vantorel.ini"
check test -z "$(find "$stage" -path "$stage/usr/etc*")"
exit $fail
