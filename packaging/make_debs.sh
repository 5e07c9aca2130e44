#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: make_debs.sh BUILD_DIR OUT_DIR
# Makes the Debian packages of BUILD_DIR (configured for /usr) with cpack
# into OUT_DIR, then finishes what CPack does not do as Debian does:
# - libvision1 runs ldconfig through its trigger (packaging/debian/triggers),
#   so the postinst and postrm CPack adds to call it are left out;
# - the -dbgsym packages get the md5sums of their own files (CPack lists
#   absolute paths of its staging tree) and, as debhelper makes them, their
#   documentation folder as a link to that of the package they belong to.
set -euo pipefail
build=$(cd "$1" && pwd) out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/*.deb "$out"/*.ddeb
(cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log) || { cat "$out/cpack.log" >&2; exit 1; }

work=$(mktemp -d "$out/finish.XXXXXX")
trap 'rm -rf "$work"' EXIT
for pkg in "$out"/*.deb "$out"/*.ddeb; do
  [ -e "$pkg" ] || continue
  root=$work/$(basename "$pkg")
  dpkg-deb -R "$pkg" "$root"
  name=$(dpkg-deb --field "$pkg" Package)
  case $name in
    libvision1)
      rm -f "$root/DEBIAN/postinst" "$root/DEBIAN/postrm" ;;
    *-dbgsym)
      mkdir -p "$root/usr/share/doc"
      ln -sfn "${name%-dbgsym}" "$root/usr/share/doc/$name"
      (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
        >"$root/DEBIAN/md5sums" ;;
    *) continue ;;
  esac
  dpkg-deb --root-owner-group -Zxz --build "$root" "$pkg" >/dev/null
done
ls "$out"/*.deb "$out"/*.ddeb
