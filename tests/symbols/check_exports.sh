#!/bin/bash
# Checks the dynamic symbol table of a built library:
#  1. no symbol of a bundled dependency leaves it (a JVM hosts many libraries);
#  2. every C name listed in cmake/exports/*.exports is exported;
#  3. nothing else leaves it: every exported C-linkage name is listed, every C++ symbol belongs to
#     the engine's QUORVELLE namespace.
# Usage: check_exports.sh <library> <exports-dir>
set -u
lib=$1
dir=$2
fail=0
syms=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//')

dep=$(echo "$syms" | c++filt | grep -E 'el::|asio::|httplib::|rapidjson::|moodycamel::' || true)
if [ -n "$dep" ]; then
  echo "dependency symbols exported from $lib:"; echo "$dep" | head -20; fail=1
fi

listed=$(cat "$dir"/*.exports 2>/dev/null | sed 's/#.*//' | awk 'NF{print $1}' | sort -u)
for name in $listed; do
  echo "$syms" | grep -qxF "$name" || { echo "missing export: $name"; fail=1; }
done

while read -r raw; do
  case "$raw" in ''|_init|_fini|__bss_start|_edata|_end) continue ;; esac
  if [[ "$raw" == _Z* ]]; then
    d=$(echo "$raw" | c++filt)
    [[ "$d" == *QUORVELLE::* ]] || { echo "unexpected C++ export: $d"; fail=1; }
  else
    echo "$listed" | grep -qxF "$raw" || { echo "unexpected C export: $raw"; fail=1; }
  fi
done <<< "$syms"

[ $fail -eq 0 ] && echo "exports of $lib: OK ($(echo "$syms" | grep -c .) symbols)"
exit $fail
