#!/usr/bin/env bash
# scripts/install-deps on a machine made of stand-ins: a node of a chosen version, a package
# database with chosen packages missing, and an apt-get that only records how it was called.
#   install_deps_test.sh <scripts/install-deps> <web/package.json>
set -uo pipefail

script="$1"
package_json="$2"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tamsel-install-deps.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A checkout holding only the script and the page's package.json (no lock file, so the npm
# step has nothing to do), and a PATH of stand-ins plus the few real tools the script uses.
mkdir -p "$scratch/tree/scripts" "$scratch/tree/web" "$scratch/bin"
cp "$script" "$scratch/tree/scripts/install-deps"
cp "$package_json" "$scratch/tree/web/package.json"
for tool in bash env sed sort grep head dirname cat; do
  ln -s "$(command -v "$tool")" "$scratch/bin/$tool"
done
cat >"$scratch/bin/id" <<'STUB'
#!/bin/sh
echo 1000
STUB
cat >"$scratch/bin/sudo" <<'STUB'
#!/bin/sh
echo "sudo" >>"$FAKE_LOG"
exec "$@"
STUB
cat >"$scratch/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$FAKE_LOG"
STUB
# Every package is installed except those named in FAKE_MISSING.
cat >"$scratch/bin/dpkg-query" <<'STUB'
#!/bin/sh
for p in $FAKE_MISSING; do
  if [ "$p" = "$3" ]; then echo "unknown ok not-installed"; exit 0; fi
done
echo "install ok installed"
STUB
chmod +x "$scratch/bin/"*

# run <node version or "none"> <missing packages>: sets $status, $out, $err and $log.
run() {
  rm -f "$scratch/bin/node" "$scratch/log"
  touch "$scratch/log"
  if [ "$1" != none ]; then
    printf '#!/bin/sh\necho %s\n' "$1" >"$scratch/bin/node"
    chmod +x "$scratch/bin/node"
  fi
  FAKE_LOG="$scratch/log" FAKE_MISSING="$2" PATH="$scratch/bin" \
    "$scratch/bin/bash" "$scratch/tree/scripts/install-deps" >"$scratch/out" 2>"$scratch/err"
  status=$?
  out="$(cat "$scratch/out")"
  err="$(cat "$scratch/err")"
  log="$(cat "$scratch/log")"
}

# Node older than the page needs, or none: a message naming both versions, nothing installed.
for case in "v18.19.0|found 18.19.0" "v20.9.0|found 20.9.0" "v20.18.3|found 20.18.3" \
            "none|no node was found"; do
  version="${case%%|*}"
  says="${case#*|}"
  run "$version" "xdotool"
  [ "$status" -ne 0 ] || fail "node $version: exit status 0"
  [[ "$err" == *"needs Node.js 20.19 or later"* ]] || fail "node $version: message '$err'"
  [[ "$err" == *"$says"* ]] || fail "node $version: no '$says' in '$err'"
  [ -z "$log" ] || fail "node $version: apt-get ran: $log"
done

# Everything present: quiet, and apt is never asked.
for version in v20.19.0 v20.20.2 v22.1.0; do
  run "$version" ""
  [ "$status" -eq 0 ] || fail "node $version, nothing missing: status $status ($err)"
  [ -z "$out$err" ] || fail "node $version, nothing missing: printed '$out$err'"
  [ -z "$log" ] || fail "node $version, nothing missing: apt-get ran: $log"
done

# Packages missing: both apt-get calls wait for the lock another apt process may hold.
run v20.20.2 "xdotool netpbm"
[ "$status" -eq 0 ] || fail "missing packages: status $status ($err)"
expected="sudo
apt-get -o DPkg::Lock::Timeout=600 update -qq
sudo
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends xdotool netpbm"
[ "$log" = "$expected" ] || fail "missing packages: apt calls were:
$log"
[ "$out" = "install-deps: installing xdotool netpbm" ] || fail "missing packages: printed '$out'"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "install-deps: all cases passed"
