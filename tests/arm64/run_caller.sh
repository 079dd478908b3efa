#!/bin/bash
# Runs the arm64 caller under qemu-user and checks it called exactly the reference natives.
# Usage: run_caller.sh <qemu-aarch64> <caller> <libjvmprobe-arm64.so> <reference name list>
set -u
qemu=$1 caller=$2 lib=$3 names=$4
out=$("$qemu" -L /usr/aarch64-linux-gnu "$caller" "$lib")
rc=$?
echo "$out" | grep -v '^CALLED '
called=$(echo "$out" | awk '$1 == "CALLED" {print $2}' | sort)
want=$(sed 's/#.*//' "$names" | awk 'NF{print $1}' | sort)
if [ "$called" != "$want" ]; then
  echo "FAIL: called natives differ from $names:"
  diff <(echo "$want") <(echo "$called") | sed 's/^/  /'
  exit 1
fi
[ $rc -eq 0 ] || { echo "FAIL: caller exited with $rc"; exit 1; }
echo "called all $(echo "$called" | grep -c .) natives: OK"
