#!/bin/bash
# Checks the dynamic symbol table of a built library against cmake/exports:
#  1. no symbol of a bundled dependency leaves it (a JVM hosts many libraries);
#  2. every C name listed in *.exports is exported;
#  3. nothing else leaves it: every exported C-linkage name is listed, every C++ symbol matches a
#     pattern of *.cxx (directly, or as the type information or vtable of a matching class).
# Usage: check_exports.sh <library> <exports-dir>... (cmake/exports and the generated native list's)
set -u
lib=$1
shift
dirs=("$@")
fail=0
syms=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//')

dep=$(echo "$syms" | c++filt | grep -E 'el::|asio::|httplib::|rapidjson::|moodycamel::' || true)
if [ -n "$dep" ]; then
  echo "dependency symbols exported from $lib:"; echo "$dep" | head -20; fail=1
fi

strip_comments() { sed 's/#.*//' "$@" 2>/dev/null | sed 's/^[[:space:]]*//; s/[[:space:]]*$//' | grep -v '^$'; }
listed=$(for d in "${dirs[@]}"; do strip_comments "$d"/*.exports; done | sort -u)
mapfile -t patterns < <(for d in "${dirs[@]}"; do strip_comments "$d"/*.cxx; done)

for name in $listed; do
  echo "$syms" | grep -qxF "$name" || { echo "missing export: $name"; fail=1; }
done

matches_pattern() {
  local d=$1 p
  d=${d#typeinfo name for }; d=${d#typeinfo for }; d=${d#vtable for }
  d=${d#TLS init function for }; d=${d#TLS wrapper function for }
  for p in "${patterns[@]}"; do
    # shellcheck disable=SC2053
    [[ "$d" == $p || "$d::" == ${p%\*} ]] && return 0
  done
  return 1
}

while read -r raw; do
  case "$raw" in ''|_init|_fini|__bss_start|_edata|_end) continue ;; esac
  if [[ "$raw" == _Z* ]]; then
    d=$(echo "$raw" | c++filt)
    matches_pattern "$d" || { echo "unexpected C++ export: $d"; fail=1; }
  else
    echo "$listed" | grep -qxF "$raw" || { echo "unexpected C export: $raw"; fail=1; }
  fi
done <<< "$syms"

[ $fail -eq 0 ] && echo "exports of $lib: OK ($(echo "$syms" | grep -c .) symbols)"
exit $fail
