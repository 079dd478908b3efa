#!/bin/bash
# Checks the two arm64 libraries as files: machine, exported names, needed libraries, code.
# Usage: check_arm64.sh <libjvmprobe-arm64.so> <qvlibnet.so> <reference name list> <objdump>
set -u
lib=$1 net=$2 names=$3 objdump=$4
fail=0
err() { echo "FAIL: $*"; fail=1; }

for f in "$lib" "$net"; do
  readelf -h "$f" | grep -Eq 'Machine:[[:space:]]+AArch64' || err "$f is not an AArch64 object"
  readelf -h "$f" | grep -Eq 'Type:[[:space:]]+DYN' || err "$f is not a shared object"
done

# libjvmprobe-arm64: exactly the reference natives, nothing else defined in the dynamic table.
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort)
want=$(sed 's/#.*//' "$names" | awk 'NF{print $1}' | sort)
if [ "$got" != "$want" ]; then
  err "exports of $lib differ from $names:"
  diff <(echo "$want") <(echo "$got") | sed 's/^/  /'
fi
[ -n "$want" ] || err "$names lists no native"
nm -D --defined-only "$lib" | awk '$2 != "T" {print}' | grep . && err "$lib exports a non-code symbol"
readelf -d "$lib" | grep -E 'Agent_On|NEEDED.*(stdc|jvm)' && err "$lib needs or offers agent parts"
nm -D "$lib" | grep -q Agent_On && err "$lib has an agent entry point"

# qvlibnet: two routines of 20 nop + ret (84 bytes), no needed library, no data.
readelf -d "$net" | grep -q NEEDED && err "$net has a NEEDED entry: $(readelf -d "$net" | grep NEEDED)"
readelf -S -W "$net" | grep -Eq '\.(data|bss|rodata|tdata|tbss)' && err "$net has a data section"
netsyms=$(nm -D --defined-only "$net" | awk '{print $3}' | sort)
[ "$netsyms" = "$(printf '%s\n' QV_Java_java_net_SocketOutputStream_socketWrite0 QV_RECODE_Java_java_net_SocketOutputStream_socketWrite0 | sort)" ] \
  || err "$net exports: $netsyms"
for sym in QV_Java_java_net_SocketOutputStream_socketWrite0 QV_RECODE_Java_java_net_SocketOutputStream_socketWrite0; do
  size=$(nm -D -S --defined-only "$net" | awk -v s="$sym" '$4 == s {print $2}')
  [ "$((16#${size:-0}))" -eq 84 ] || err "$sym is $((16#${size:-0})) bytes, not 84"
  body=$("$objdump" -d --disassemble="$sym" "$net" | awk -F'\t' 'NF >= 3 {print $3}' | awk '{print $1}')
  nops=$(echo "$body" | grep -cx nop)
  rets=$(echo "$body" | grep -cx ret)
  total=$(echo "$body" | grep -c .)
  [ "$nops" -eq 20 ] && [ "$rets" -eq 1 ] && [ "$total" -eq 21 ] \
    || err "$sym: $nops nop, $rets ret, $total instructions"
  [ "$(echo "$body" | tail -1)" = ret ] || err "$sym does not end with ret"
done

[ $fail -eq 0 ] && echo "arm64 libraries: OK"
exit $fail
