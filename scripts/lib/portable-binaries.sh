# shellcheck shell=bash
# The promise of a release binary: it loads with glibc 2.31 and needs nothing beyond the C library's
# own parts, the dynamic loader and zlib. Sourced, not run.

PORTABLE_GLIBC_FLOOR=2.31
PORTABLE_NEEDED=(libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1 libz.so.1
                 ld-linux-x86-64.so.2 ld-linux-aarch64.so.1)

# portable_binaries_check <dir>: checks every ELF file under <dir>; prints one line per binary and
# fails on a glibc symbol version above the floor, any libstdc++ (GLIBCXX_, CXXABI_) or libgcc (GCC_)
# requirement, or a NEEDED library outside the list.
portable_binaries_check() {
  local dir=$1 f fail=0 objdump needed outside versions glibc too_new rel
  while IFS= read -r -d '' f; do
    [[ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" == '177ELF' ]] || continue
    rel=${f#"$dir"/}
    objdump=objdump
    if readelf -h "$f" | grep -q AArch64; then objdump=aarch64-linux-gnu-objdump; fi
    command -v "$objdump" >/dev/null || { echo "   $rel: $objdump missing"; fail=1; continue; }
    versions=$("$objdump" -T "$f" | grep -oE '\((GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.A-Z_]+\)' | tr -d '()' | sort -uV || true)
    glibc=$(sed -n 's/^GLIBC_//p' <<<"$versions" | tail -1)
    too_new=$(grep -E '^(GLIBCXX|CXXABI|GCC)_' <<<"$versions" || true)
    if [[ -n "$glibc" ]] && dpkg --compare-versions "$glibc" gt "$PORTABLE_GLIBC_FLOOR"; then
      too_new+=" GLIBC_$glibc"
    fi
    needed=$(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    outside=$(tr ' ' '\n' <<<"$needed" | grep -v '^$' | grep -vxF -f <(printf '%s\n' "${PORTABLE_NEEDED[@]}") || true)
    if [[ -n "$too_new" || -n "$outside" ]]; then
      echo "   $rel: NOT PORTABLE: requires $(echo $too_new $outside)"
      fail=1
    else
      echo "   $rel: glibc up to ${glibc:-(none)}, needs ${needed:-nothing}"
    fi
  done < <(find "$dir" -type f -print0 | sort -z)
  return $fail
}
