# shellcheck shell=bash
# A cached Debian 11 (bullseye) root: glibc 2.31, g++ 10, OpenJDK 11 and 17. scripts/release builds
# inside it and scripts/test-portable runs the release inside it. Sourced, not run.
#
# The root lives outside the repository, in the project's cache (JVMPROBE_CACHE_DIR, default /var/cache/jvmprobe),
# and is made once with debootstrap from the mirror the system's own apt sources name. Commands run in
# it through private mount and PID namespaces: every mount, and every process left behind, ends with
# the command, even when it fails or is killed.

# shellcheck source=scripts/lib/debian-source.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"

DEBIAN11_CACHE=${JVMPROBE_CACHE_DIR:-/var/cache/jvmprobe}
DEBIAN11_ROOT=$DEBIAN11_CACHE/debian11-root
# Building (compiler, cmake, zlib, JDK 17 for jni.h and javac, Boost's headers for the collector) and
# testing (JDK 11 and 17, ps, ip).
DEBIAN11_PACKAGES=(g++ make cmake zlib1g-dev libboost1.74-dev openjdk-11-jdk-headless openjdk-17-jdk-headless
  procps iproute2)
# Header-only dependencies (compiled into the library, or included by an embedding): the Debian 12
# packages the normal build uses; the root gets their headers laid over its /usr/include.
DEBIAN12_HEADER_PACKAGES=(rapidjson-dev libeasyloggingpp-dev libconcurrentqueue-dev libasio-dev)
DEBIAN11_JDK11=/usr/lib/jvm/java-11-openjdk-amd64
DEBIAN11_JDK17=/usr/lib/jvm/java-17-openjdk-amd64

# debian12_headers <dir>: copies the installed headers of DEBIAN12_HEADER_PACKAGES into <dir>,
# laid out as under /usr/include (for debian11_run --over <dir> /usr/include).
debian12_headers() {
  local dir=$1 pkg f
  rm -rf "$dir"; mkdir -p "$dir"
  for pkg in "${DEBIAN12_HEADER_PACKAGES[@]}"; do
    dpkg -L "$pkg" | grep '^/usr/include/.' | while read -r f; do
      [[ -f "$f" ]] && install -D -m 644 "$f" "$dir/${f#/usr/include/}"
    done
  done
  return 0
}

# Makes the root unless a complete one with the same package list is cached. A root is built beside
# the cache and moved into place only when complete, so an interrupted run leaves no half root.
debian11_root_ensure() {
  local stamp=$DEBIAN11_ROOT/.jvmprobe-packages want
  want="${DEBIAN11_PACKAGES[*]}"
  [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]] && return 0
  [[ $(id -u) -eq 0 ]] || { echo "debian11-root: making the Debian 11 root needs root" >&2; return 1; }
  command -v debootstrap >/dev/null || { echo "debian11-root: debootstrap missing: run scripts/install-deps" >&2; return 1; }
  local fresh=$DEBIAN11_ROOT.new started=$SECONDS
  mkdir -p "$DEBIAN11_CACHE"
  rm -rf "$fresh"
  echo "debian11-root: making $DEBIAN11_ROOT from $(debian_mirror)"
  debootstrap --variant=minbase bullseye "$fresh" "$(debian_mirror)" >"$DEBIAN11_CACHE/debootstrap.log" 2>&1 ||
    { echo "debian11-root: debootstrap failed, see $DEBIAN11_CACHE/debootstrap.log" >&2; return 1; }
  # glibc's linker script names the dynamic loader by an absolute link; relative, the root also
  # works as a sysroot from outside.
  ln -sf ../lib/x86_64-linux-gnu/ld-2.31.so "$fresh/usr/lib64/ld-linux-x86-64.so.2"
  DEBIAN11_ROOT=$fresh debian11_run -- sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "$@" && apt-get clean' sh "${DEBIAN11_PACKAGES[@]}" \
    >"$DEBIAN11_CACHE/packages.log" 2>&1 ||
    { echo "debian11-root: package installation failed, see $DEBIAN11_CACHE/packages.log" >&2; return 1; }
  echo "$want" >"$fresh/.jvmprobe-packages"
  rm -rf "$DEBIAN11_ROOT"
  mv "$fresh" "$DEBIAN11_ROOT"
  echo "debian11-root: ready in $((SECONDS - started)) s"
}

# debian11_run [--bind HOST INSIDE | --ro HOST INSIDE | --over HOST INSIDE]... -- COMMAND...
# Runs COMMAND chrooted in the root with /proc, /dev, /sys, a private /tmp and the given directories
# mounted (--over: HOST's files laid read-only over the root's INSIDE, which keeps its own). The
# namespaces die with the command: nothing stays mounted, no process survives.
debian11_run() {
  local mounts=()
  while [[ $# -gt 0 && "$1" != -- ]]; do mounts+=("$1" "$2" "$3"); shift 3; done
  shift
  unshare --mount --pid --fork --kill-child --propagation private \
    bash -c "$(declare -f debian11_enter); debian11_enter \"\$@\"" debian11_enter \
    "$DEBIAN11_ROOT" "${#mounts[@]}" "${mounts[@]}" "$@"
}

# Inside the new namespaces: mounts, then the command; the mounts are undone on the way out.
debian11_enter() {
  local root=$1 count=$2 i kind host inside rc
  shift 2
  trap 'umount -R "$root/tmp" "$root/sys" "$root/dev" "$root/proc" 2>/dev/null' EXIT
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -o bind,ro /sys "$root/sys"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  for ((i = 0; i < count; i += 3)); do
    kind=$1 host=$2 inside=$root$3
    shift 3
    mkdir -p "$inside"
    if [[ "$kind" == --over ]]; then
      mount -t overlay overlay -o "lowerdir=$host:$inside" "$inside"
      continue
    fi
    mount --bind "$host" "$inside"
    [[ "$kind" == --ro ]] && mount -o remount,bind,ro "$inside"
  done
  rc=0
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    OMP_NUM_THREADS="${OMP_NUM_THREADS:-}" "$@" || rc=$?
  return $rc
}
