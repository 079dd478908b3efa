#!/bin/bash
# Runs inside the Debian 11 root for scripts/release: builds the agent home into $1 from /src
# (repository), /httplib (the cpp-httplib header), /jattach (Debian's jattach source, version $2),
# with the JDK $3 (jni.h, javac); build tree in /build.
set -euo pipefail
home=$1 jattach_version=$2 jdk=$3
static_runtime="-static-libstdc++ -static-libgcc"
# CMake 3.18's FindJNI always wants AWT, which a headless JDK lacks; nothing links it.
jni_awt=(-DJAVA_AWT_INCLUDE_PATH="$jdk/include" -DJAVA_AWT_LIBRARY="$jdk/lib/server/libjvm.so")
JAVA_HOME=$jdk cmake -S /src -B /build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DJVMPROBE_TESTS=OFF -DJVMPROBE_BENCH=OFF -DJVMPROBE_ARM64=OFF "${jni_awt[@]}" \
  -DJVMPROBE_HTTPLIB_DIR=/httplib -DJVMPROBE_TOOLS_HTTPLIB_HEADER=ON \
  -DCMAKE_SHARED_LINKER_FLAGS="$static_runtime" -DCMAKE_EXE_LINKER_FLAGS="$static_runtime" \
  >/build/configure.log 2>&1 || { cat /build/configure.log; exit 1; }
cmake --build /build -j "$(nproc)" >/dev/null
cmake --install /build --prefix "$home" --strip >/dev/null
# jattach as Debian builds it (its Makefile's one compiler call, Debian's hardening flags).
mkdir -p "$home/bin"
gcc -O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 -fPIE -pie -Wl,-z,relro,-z,now -s \
  -DJATTACH_VERSION=\""$jattach_version"\" -o "$home/bin/jattach" /jattach/src/posix/*.c
