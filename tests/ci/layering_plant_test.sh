#!/bin/bash
# layering_plant_test.sh - the layering test fails on an upward include: for each planted
# include (a production file of a lower folder reaching a higher one, the wire folder and
# the client library among them) a copy of src/ with that one line added must fail the
# layering test, naming the file and the include; the copy without it must pass.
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
exit "$fail"
