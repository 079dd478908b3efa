# shellcheck shell=bash
# Debian 12 source packages, fetched and unpacked into a cache outside the repository with a private
# source list and state directory: the system's apt configuration is neither read for sources nor
# changed. Sourced, not run.

# The Debian mirror that the system's apt sources name (deb822 or one-line format).
debian_mirror() {
  local uri
  uri=$(awk '/^URIs:/ && !/security/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [[ -n "$uri" ]] || uri=$(awk '$1 == "deb" && !/security/ {print ($2 ~ /^\[/ ? $3 : $2); exit}' \
                             /etc/apt/sources.list 2>/dev/null || true)
  echo "${uri:-http://deb.debian.org/debian}"
}

# debian_source <package> <cache-dir>: prints the directory of the unpacked source tree.
debian_source() {
  local pkg=$1 cache=$2 tree
  tree=$(find "$cache" -maxdepth 1 -type d -name "$pkg-[0-9]*" 2>/dev/null | sort -V | tail -1)
  if [[ -n "$tree" ]]; then echo "$tree"; return 0; fi
  mkdir -p "$cache/lists/partial" "$cache/archives/partial"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(debian_mirror) bookworm main" \
    >"$cache/sources.list"
  local opts=(-o "Dir::Etc::SourceList=$cache/sources.list" -o Dir::Etc::SourceParts=/dev/null
              -o "Dir::State::Lists=$cache/lists" -o "Dir::Cache::Archives=$cache/archives")
  apt-get "${opts[@]}" -qq update >&2
  (cd "$cache" && apt-get "${opts[@]}" -qq source --download-only "$pkg" >&2 2>/dev/null)
  local dsc
  dsc=$(find "$cache" -maxdepth 1 -name "${pkg}_*.dsc" | sort -V | tail -1)
  [[ -n "$dsc" ]] || { echo "debian-source: no source package $pkg" >&2; return 1; }
  tree=$cache/$pkg-$(basename "$dsc" .dsc | sed "s/^${pkg}_//; s/-[^-]*$//")
  dpkg-source -x "$dsc" "$tree" >&2
  echo "$tree"
}
