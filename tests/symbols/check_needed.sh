#!/bin/bash
# Fails when the built library needs a shared library beyond the standard runtime a JRE host has:
# libc, libm, libstdc++, libgcc_s, the dynamic loader and zlib (plus the sanitizer runtimes of an
# instrumented build). A JVM refuses to start with an agent whose NEEDED entries are missing.
# Usage: check_needed.sh <library> [sanitizers, e.g. address,undefined]
set -u
lib=$1
sanitize=${2:-}
allowed='^(libc\.so\.6|libm\.so\.6|libstdc\+\+\.so\.6|libgcc_s\.so\.1|ld-linux-x86-64\.so\.2|libz\.so\.1)$'
[ -n "$sanitize" ] && allowed="${allowed%)\$}|lib(asan|ubsan|tsan)\.so\.[0-9]+)\$"

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ -z "$needed" ]; then
  echo "no NEEDED entries read from $lib"; exit 1
fi
extra=$(echo "$needed" | grep -Ev "$allowed" || true)
if [ -n "$extra" ]; then
  echo "$lib needs libraries outside the standard runtime:"; echo "$extra"; exit 1
fi
echo "NEEDED of $lib: OK ($(echo "$needed" | tr '\n' ' '))"
