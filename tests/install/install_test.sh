#!/bin/bash
# Installs the build into a fresh prefix, checks the agent home's layout, then loads the agent from
# it both ways a user would (-agentpath and JAVA_TOOL_OPTIONS) into a program that exits with 7.
set -eu
build=$1 prefix=$2 jdk=$3
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/libjvmprobe.so lib/apmAgent.jar bin/jvmprobe-collector; do
  [[ -f "$prefix/$f" ]] || { echo "missing $f"; exit 1; }
done
[[ -d "$prefix/logs" ]] || { echo "missing logs/"; exit 1; }
if [[ -x /usr/bin/jattach ]]; then [[ -x "$prefix/bin/jattach" ]] || { echo "missing bin/jattach"; exit 1; }; fi

src=$prefix/hello; mkdir -p "$src"
cat > "$src/Hello.java" <<'JAVA'
public class Hello { public static void main(String[] a) { System.out.println("hello"); System.exit(7); } }
JAVA
"$jdk/bin/javac" -d "$src" "$src/Hello.java"

check() {  # <how> <command...>: the program's own output and exit code, and the agent's start line
  local how=$1; shift
  set +e; out=$("$@" 2>&1); rc=$?; set -e
  [[ $rc -eq 7 ]] || { echo "$how: exit code $rc"; echo "$out"; exit 1; }
  grep -q '^hello$' <<< "$out" || { echo "$how: program output missing"; echo "$out"; exit 1; }
  grep -q 'doInit' <<< "$out" || { echo "$how: the Java half did not start"; echo "$out"; exit 1; }
  echo "$how: OK"
}
check "-agentpath" "$jdk/bin/java" -agentpath:"$prefix/lib/libjvmprobe.so=$prefix" -cp "$src" Hello
check "JAVA_TOOL_OPTIONS" env JAVA_TOOL_OPTIONS="-agentpath:$prefix/lib/libjvmprobe.so=$prefix" \
  "$jdk/bin/java" -cp "$src" Hello
