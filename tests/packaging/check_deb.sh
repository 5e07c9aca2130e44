#!/usr/bin/env bash
# Usage: check_deb.sh BUILD_DIR WORK_DIR LIBDIR VERSION
# Makes the Debian package of BUILD_DIR with cpack and reads it back with
# dpkg-deb: the control data (name, version, dependencies derived from the
# binaries plus the run-time data) and the files, symbolic links included.
set -euo pipefail
build=$1 work=$2 libdir=$3 version=$4
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log) || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/vision_"$version"_*.deb)
echo "made $(basename "$deb")"
fail=0
info=$(dpkg-deb --info "$deb")
contents=$(dpkg-deb --contents "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
echo "$info"

field() { dpkg-deb --field "$deb" "$1"; }
expect_field() {
  if [ "$(field "$1")" != "$2" ]; then echo "FAILED $1: '$(field "$1")', expected '$2'" >&2; fail=1; fi
}
expect_field Package vision
expect_field Version "$version"
expect_field Architecture "$(dpkg --print-architecture)"

# Depends: the libraries the binaries link (versioned, from shlibdeps) and
# the data read at run time.
depends=$(field Depends)
for dep in 'libc6 [(]>=' 'libstdc[+][+]6 [(]>=' 'libopencv-core[0-9.a-z]* [(]>=' 'libopencv-imgcodecs[0-9.a-z]* [(]>=' \
           'libopencv-objdetect[0-9.a-z]* [(]>=' 'libopencv-highgui[0-9.a-z]* [(]>=' 'libtesseract[0-9]* [(]>=' 'liblept[0-9]*' 'libx11-6 [(]>=' \
           'zlib1g [(]>=' 'libdeflate0 [(]>=' 'tesseract-ocr-eng' 'opencv-data'; do
  if ! grep -Eq "(^|, )$dep" <<<"$depends"; then echo "FAILED Depends lacks $dep: $depends" >&2; fail=1; fi
done
if grep -q "vision" <<<"$depends"; then echo "FAILED the package depends on itself: $depends" >&2; fail=1; fi

major=${version%%.*}
lib=./usr/$libdir
for f in "$lib/libvision.so.$version" "$lib/libvision.so.$major -> libvision.so.$version" \
         "$lib/libvision.so -> libvision.so.$major" "$lib/libTollgrin.so.$version" \
         "$lib/libTollgrin.so.$major -> libTollgrin.so.$version" "$lib/libTollgrin.so -> libTollgrin.so.$major" \
         ./usr/include/vision/vision.h ./usr/include/vision/export.h ./usr/include/vision/finder.h \
         ./usr/include/vision/version.h \
         ./usr/bin/visiontest ./usr/bin/vision ./usr/share/java/vostrel.jar \
         ./usr/share/vision/testdata/faces.jpg ./usr/share/vision/testdata/frames/20.png \
         ./usr/share/vision/testdata/images/1-target-4.png \
         "$lib/cmake/vision/visionConfig.cmake" "$lib/cmake/vision/visionConfigVersion.cmake" \
         "$lib/cmake/vision/visionTargets.cmake" "$lib/pkgconfig/vision.pc"; do
  if ! grep -qxF "$f" <<<"$contents"; then echo "FAILED not in the package: $f" >&2; fail=1; fi
done
for f in png_reader.h png_writer.h change_mask.h area_reduction.h; do
  if grep -q "/$f\$" <<<"$contents"; then echo "FAILED internal header packaged: $f" >&2; fail=1; fi
done
# Installed under /usr, the pkg-config file says so.
pc=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "$lib/pkgconfig/vision.pc")
if ! grep -qx 'prefix=/usr' <<<"$pc"; then echo "FAILED vision.pc: $(head -n1 <<<"$pc")" >&2; fail=1; fi
[ $fail -eq 0 ] && echo "package checked"
exit $fail
