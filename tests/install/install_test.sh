#!/usr/bin/env bash
# install_test.sh - `cmake --install` of a build tree: into a temporary prefix, where the
# demo query then runs from the installed programs alone; the files that name installed
# paths name those of the prefix; a second install keeps the administrator's configuration;
# with DESTDIR and the prefix /usr every file lands where Debian expects it.
#
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [SANITIZER_RUNTIME]
set -u
build=$1 source=$2 runtime=${3:-}
work=$(mktemp -d /tmp/vtr-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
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
name="the sample rulebook lets the service's user start the broker"
check has_line "$prefix/etc/vantorel/vtrbroker.ini" '^StartupBy = vtrbroker,root$'
name="the admin tools are installed beside the broker"
check test -x "$prefix/sbin/vtrshut" -a -x "$prefix/sbin/rulecheck"
name="rulecheck finds nothing to fix in the sample rulebook"
LC_ALL=C "$prefix/sbin/rulecheck" "$prefix/etc/vantorel/vtrbroker.ini" > "$work/rulecheck.out" 2>&1
check test $? = 0 -a ! -s "$work/rulecheck.out"
[ -s "$work/rulecheck.out" ] && cat "$work/rulecheck.out"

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
