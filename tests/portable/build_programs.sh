#!/bin/bash
# Builds what the release checks run, with whatever compiler and JDK the current system has: the
# Java programs (once; class files serve every JDK) and the sample embedding, compiled against the
# release's library and the repository's headers.
# Usage: build_programs.sh <source-dir> <agent-home> <jdk> <out-dir> [classes]
set -euo pipefail
src=$1 home=$2 jdk=$3 out=$4 what=${5:-embedding}
mkdir -p "$out"
if [[ $what == classes ]]; then
  rm -rf "$out/classes"; mkdir -p "$out/classes"
  "$jdk/bin/javac" --release 11 -nowarn -d "$out/classes" -cp "$home/lib/apmAgent.jar" \
    "$src"/tools/sample-embedding/java/com/quorvelle/sample/*.java \
    "$src"/tests/native/java/com/quorvelle/test/NativeSurfaceMain.java \
    "$src"/java/src/com/quorvelle/agent/common/natives/*.java
  exit 0
fi
g++ -std=c++17 -O2 -fPIC -shared -fvisibility=hidden -fvisibility-inlines-hidden \
  -I"$src/src" -I"$src/tools/sample-embedding" -I"$jdk/include" -I"$jdk/include/linux" \
  -o "$out/libjvmprobe-sample.so" "$src/tools/sample-embedding/SampleEngine.cpp" \
  -L"$home/lib" -ljvmprobe -Wl,-rpath,"$home/lib"
