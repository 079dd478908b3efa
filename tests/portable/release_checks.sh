#!/bin/bash
# What a user of the release does with it on one JDK: start-up load (doInit) calling every native,
# attach with the release's jattach (0, and 100 for a jar that is not one), and the sample embedding
# exporting to the release's collector in TCP and HTTP mode. Prints one line per check and a summary
# line "jdk <version>: ..."; any failed check fails the script.
# Usage: release_checks.sh <java-home> <agent-home> <classes-dir> <sample-embedding.so> <scratch-dir>
set -euo pipefail
jdk=$1 home=$2 classes=$3 sample=$4 scratch=$5
java=$jdk/bin/java
lib=$home/lib/libjvmprobe.so
rm -rf "$scratch"; mkdir -p "$scratch"
version=$("$java" -version 2>&1 | sed -n 's/.*version "\([^"]*\)".*/\1/p' | head -1)
failures=0 summary=()
fail() { echo "   FAILED: $*"; failures=$((failures + 1)); }
ok() { echo "   ok: $*"; summary+=("$1"); }
# Bounded waits: a check that hangs fails instead of stalling the run.
wait_for() {  # <tries of 0.1 s> <command...>
  local n=$1; shift
  for ((; n > 0; n--)); do "$@" && return 0; sleep 0.1; done
  return 1
}
ended() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null) || return 0; [[ $state == Z* ]]; }
stop() {  # <pid>: TERM, and KILL if it has not ended within 10 s
  kill -TERM "$1" 2>/dev/null || true
  wait_for 100 ended "$1" || kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
warnings() { grep -iE 'warning|error' "$1" | grep -v '^\[' | sort -u | head -5 | sed 's/^/      jvm says: /' || true; }

echo "== JDK $version ($jdk)"

# Start-up load with doInit; the same JVM calls every native of the three classes.
expected=$(nm -D --defined-only "$lib" | grep -c ' Java_com_quorvelle_agent_common_natives_' || true)
set +e
timeout 60 "$java" -Xcheck:jni -agentpath:"$lib=$home" -cp "$home/lib/apmAgent.jar:$classes" \
  com.quorvelle.test.NativeSurfaceMain app >"$scratch/natives.out" 2>"$scratch/natives.err"
rc=$?
set -e
called=$(grep -c '^CALLED ' "$scratch/natives.out" || true)
if [[ $rc -eq 0 ]] && grep -q 'doInit' "$scratch/natives.out" && grep -q '^SURFACE OK' "$scratch/natives.out" \
   && [[ $called -eq $expected ]]; then
  ok "startup+natives=$called" "-agentpath start-up ran doInit; $called of $expected natives called"
else
  fail "start-up/natives: exit $rc, $called of $expected natives called"; tail -5 "$scratch/natives.out" "$scratch/natives.err"
fi
warnings "$scratch/natives.err"

# Attach: a jar that is one (0, agentmain runs) and one that is not (100).
attach() {  # <name> <jar-and-options> <expected result>
  local name=$1 jar=$2 want=$3 out=$scratch/attach-$1 pid rc
  "$java" -cp "$classes" com.quorvelle.sample.AttachTarget 30 >"$out.target" 2>&1 &
  pid=$!
  wait_for 300 grep -q 'attach-target ready' "$out.target" || { fail "attach $name: target not ready"; stop "$pid"; return; }
  set +e
  timeout 60 "$home/bin/jattach" "$pid" load "$lib" true "$jar" >"$out.jattach" 2>&1
  rc=$?
  set -e
  if [[ $want -eq 0 ]]; then wait_for 100 grep -q 'agentmain' "$out.target" || rc="$rc, no agentmain"; fi
  stop "$pid"
  if [[ "$rc" == "$want" ]]; then ok "attach-$name=$rc" "jattach load, $name: result $rc"
  else fail "attach $name: result $rc, expected $want"; cat "$out.jattach"; fi
  warnings "$out.target"
}
attach jar "$home/lib/apmAgent.jar=portable" 0
echo "not a jar" >"$scratch/broken.jar"
attach broken-jar "$scratch/broken.jar" 100

# The sample embedding exports every trace to the release's collector.
export_mode() {  # <tcp|http> <output kind the collector writes per trace>
  local mode=$1 kind=$2 out=$scratch/export-$1 cpid ports served received
  mkdir -p "$out.logs"
  "$home/bin/jvmprobe-collector" --tcp-port 0 --http-port 0 --output "$out.jsonl" >"$out.collector" 2>&1 &
  cpid=$!
  wait_for 100 grep -q '^tcp-port=' "$out.collector" || { fail "$mode: collector did not start"; stop "$cpid"; return; }
  read -r -a ports < <(sed -n 's/^tcp-port=\([0-9]*\) http-port=\([0-9]*\).*/\1 \2/p' "$out.collector")
  set +e
  timeout 120 "$java" -agentpath:"$lib=$home" -Djvmprobe.sample.lib="$sample" -cp "$classes" \
    com.quorvelle.sample.SampleApp --mode "$mode" --tcp-port "${ports[0]}" --http-port "${ports[1]}" \
    --threads 2 --requests 10 --log-dir "$out.logs" >"$out.app" 2>&1
  local rc=$?
  set -e
  served=$(sed -n 's/^served=\([0-9]*\).*/\1/p' "$out.app")
  count() { received=$(grep -c "\"kind\":\"$kind\"" "$out.jsonl" 2>/dev/null || true); [[ $received -ge ${served:-1} ]]; }
  wait_for 100 count || true
  stop "$cpid"
  local problems
  problems=$(sed -n 's/^summary.* problems=\([0-9]*\).*/\1/p' "$out.collector")
  if [[ $rc -eq 0 && -n "$served" && $served -gt 0 && $received -eq $served && "$problems" == 0 ]] \
     && grep -q '"kind":"registration"' "$out.jsonl"; then
    ok "$mode=$received/$served" "$mode mode: $received of $served traces received, registration, no problems"
  else
    fail "$mode mode: exit $rc, $received of ${served:-?} traces, problems ${problems:-?}"; tail -3 "$out.app" "$out.collector"
  fi
}
export_mode tcp frame
export_mode http document

# The operator's command, with this system's bash and tools: the home checks out, and the status page
# of the export run's log is found.
if [[ -x "$home/bin/jvmprobe" ]]; then
  if "$home/bin/jvmprobe" check "$home" >"$scratch/jvmprobe-check.out" 2>&1 &&
     "$home/bin/jvmprobe" status "$scratch/export-tcp.logs" >"$scratch/jvmprobe-status.out" 2>&1; then
    ok "jvmprobe=ok" "bin/jvmprobe check and status"
  else
    fail "bin/jvmprobe check/status"; grep -v '^ok' "$scratch"/jvmprobe-*.out | tail -5
  fi
fi

echo "jdk $version: ${summary[*]}"
exit $((failures > 0))
