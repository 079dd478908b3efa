#!/bin/bash
# The release checks with whatever compiler and JDKs the current system has: builds the Java test
# programs (with the first JDK's javac, --release 11) and the sample embedding (with this system's
# g++, against the release's library and the repository's headers), then runs release_checks.sh on
# every JDK given; one that is not installed is reported as skipped.
# Usage: on_this_system.sh <source-dir> <agent-home> <scratch-dir> <jdk>...
set -euo pipefail
src=$1 home=$2 out=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"; mkdir -p "$out/classes"
"$1/bin/javac" --release 11 -nowarn -d "$out/classes" -cp "$home/lib/apmAgent.jar" \
  "$src"/tools/sample-embedding/java/com/quorvelle/sample/*.java \
  "$src"/tests/native/java/com/quorvelle/test/NativeSurfaceMain.java \
  "$src"/java/src/com/quorvelle/agent/common/natives/*.java
g++ -std=c++17 -O2 -fPIC -shared -fvisibility=hidden -fvisibility-inlines-hidden \
  -I"$src/src" -I"$src/tools/sample-embedding" -I"$1/include" -I"$1/include/linux" \
  -o "$out/libjvmprobe-sample.so" "$src/tools/sample-embedding/SampleEngine.cpp" \
  -L"$home/lib" -ljvmprobe -Wl,-rpath,"$home/lib"
echo "   sample embedding built by $(g++ --version | head -1)"
rc=0
for jdk in "$@"; do
  if [[ ! -x "$jdk/bin/java" ]]; then echo "== $jdk: SKIPPED (not installed)"; continue; fi
  "$here/release_checks.sh" "$jdk" "$home" "$out/classes" "$out/libjvmprobe-sample.so" \
    "$out/$(basename "$jdk")" || rc=1
done
exit $rc
