#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: check_deb.sh BUILD_DIR WORK_DIR LIBDIR VERSION
# Makes the Debian packages of BUILD_DIR (packaging/make_debs.sh) and reads
# them back with dpkg-deb: each package's control data (names, versions,
# dependencies derived from the binaries plus the run-time data and the
# packages' own), its files, symbolic links included, the size of the jar
# and of the stripped libraries; then runs lintian, which must report no
# error and no warning.
set -euo pipefail
build=$1 work=$2 libdir=$3 version=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
bash "$here/../../packaging/make_debs.sh" "$build" "$work" >/dev/null
arch=$(dpkg --print-architecture)
fail=0
problem() { echo "FAILED $*" >&2; fail=1; }

deb_of() { ls "$work/$1_${version}_$2.deb" 2>/dev/null || true; }
runtime=$(deb_of libvision1 "$arch") dev=$(deb_of libvision-dev "$arch")
tools=$(deb_of vision-tools "$arch") java=$(deb_of libvision-java all)
for p in runtime dev tools java; do
  [ -n "${!p}" ] || { problem "no package for $p in $(ls "$work")"; exit 1; }
  echo "made $(basename "${!p}")"
done
for dbg in libvision1-dbgsym vision-tools-dbgsym; do
  [ -e "$work/${dbg}_${version}_${arch}.ddeb" ] || problem "no $dbg package"
done

field() { dpkg-deb --field "$1" "$2"; }
contents() { dpkg-deb --contents "$1" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }'; }
expect_field() {
  if [ "$(field "$1" "$2")" != "$3" ]; then problem "$(basename "$1") $2: '$(field "$1" "$2")', expected '$3'"; fi
}
expect_depends() {
  local deb=$1 depends
  shift
  depends=$(field "$deb" Depends)
  for dep in "$@"; do
    grep -Eq "(^|, )$dep" <<<"$depends" || problem "$(basename "$deb") Depends lacks $dep: $depends"
  done
}
expect_files() {
  local deb=$1 list
  shift
  list=$(contents "$deb")
  for f in "$@"; do
    grep -qxF "$f" <<<"$list" || problem "not in $(basename "$deb"): $f"
  done
}

for deb in "$runtime" "$dev" "$tools" "$java"; do
  expect_field "$deb" Version "$version"
  name=$(field "$deb" Package)
  expect_files "$deb" "./usr/share/doc/$name/copyright" "./usr/share/doc/$name/changelog.gz"
done
expect_field "$runtime" Architecture "$arch"
expect_field "$java" Architecture all

# The runtime: the libraries the binaries link (versioned, from shlibdeps)
# and the data read at run time; the others: the runtime of this very version.
expect_depends "$runtime" 'libc6 [(]>=' 'libstdc[+][+]6 [(]>=' 'libopencv-core[0-9.a-z]* [(]>=' \
  'libopencv-imgcodecs[0-9.a-z]* [(]>=' 'libopencv-objdetect[0-9.a-z]* [(]>=' 'libopencv-highgui[0-9.a-z]* [(]>=' \
  'libtesseract[0-9]* [(]>=' 'libpng16-16 [(]>=' 'libjpeg62-turbo [(]>=' \
  'liblept[0-9]*' 'libx11-6 [(]>=' 'zlib1g [(]>=' 'libdeflate0 [(]>=' 'tesseract-ocr-eng' 'opencv-data'
expect_depends "$dev" "libvision1 [(]= $version[)]" 'libopencv-dev' 'libopencv-core-dev'
expect_depends "$tools" "libvision1 [(]= $version[)]" 'libopencv-core[0-9.a-z]* [(]>='
expect_depends "$java" "libvision1 [(]= $version[)]"

major=${version%%.*}
lib=./usr/$libdir
expect_files "$runtime" "$lib/libvision.so.$version" "$lib/libvision.so.$major -> libvision.so.$version" \
  "$lib/libTollgrin.so.$version" "$lib/libTollgrin.so.$major -> libTollgrin.so.$version"
expect_files "$dev" "$lib/libvision.so -> libvision.so.$major" "$lib/libTollgrin.so -> libTollgrin.so.$major" \
  ./usr/include/vision/vision.h ./usr/include/vision/export.h ./usr/include/vision/finder.h \
  ./usr/include/vision/version.h "$lib/cmake/vision/visionConfig.cmake" \
  "$lib/cmake/vision/visionConfigVersion.cmake" "$lib/cmake/vision/visionTargets.cmake" "$lib/pkgconfig/vision.pc"
expect_files "$tools" ./usr/bin/visiontest ./usr/bin/vision ./usr/share/man/man1/vision.1.gz \
  ./usr/share/man/man1/visiontest.1.gz ./usr/share/bash-completion/completions/vision \
  ./usr/share/vision/testdata/faces.jpg ./usr/share/vision/testdata/frames/20.png \
  ./usr/share/vision/testdata/images/1-target-4.png
expect_files "$java" "./usr/share/java/vostrel-$version.jar" "./usr/share/java/vostrel.jar -> vostrel-$version.jar"

# Each file in one package only; no internal header anywhere.
all=$(for deb in "$runtime" "$dev" "$tools" "$java"; do contents "$deb" | grep -v '/$'; done)
dups=$(sort <<<"$all" | uniq -d)
[ -z "$dups" ] || problem "in more than one package: $dups"
for f in png_reader.h png_writer.h change_mask.h area_reduction.h; do
  grep -q "/$f\$" <<<"$all" && problem "internal header packaged: $f"
done

# Installed under /usr, the pkg-config file says so.
pc=$(dpkg-deb --fsys-tarfile "$dev" | tar -xOf - "$lib/pkgconfig/vision.pc")
grep -qx 'prefix=/usr' <<<"$pc" || problem "vision.pc: $(head -n1 <<<"$pc")"

# Stripped libraries, their debug information in libvision1-dbgsym; the
# Debian jar without natives, naming the libraries of libvision1.
x=$work/extract
mkdir -p "$x"
dpkg-deb -x "$runtime" "$x"
dpkg-deb -x "$java" "$x"
for so in "$x/usr/$libdir"/lib*.so."$version"; do
  file -L "$so" | grep -q ', stripped' || problem "not stripped: $so"
  size=$(stat -c %s "$so")
  [ "$size" -lt 1500000 ] || problem "$(basename "$so") is $size bytes"
done
jar=$x/usr/share/java/vostrel-$version.jar
jar_size=$(stat -c %s "$jar")
echo "vostrel-$version.jar: $jar_size bytes"
[ "$jar_size" -lt 100000 ] || problem "the Debian jar is $jar_size bytes"
unzip -l "$jar" | grep -q 'vostrel/native/linux' && problem "the Debian jar carries natives"
props=$(unzip -p "$jar" vostrel/native/installed.properties)
grep -qx "vision=/usr/$libdir/libvision.so.$major" <<<"$props" || problem "installed.properties: $props"

# vostrel.jar of the build, natives inside: stripped, a few hundred KB.
bundled=$build/java/vostrel.jar
if [ -e "$bundled" ]; then
  size=$(stat -c %s "$bundled")
  echo "vostrel.jar with its natives: $size bytes"
  [ "$size" -lt 600000 ] || problem "vostrel.jar is $size bytes"
fi

# lintian: no error, no warning (the information-level tags are explained
# in docs/packaging.md).
if command -v lintian >/dev/null; then
  report=$(lintian "$work"/*.deb "$work"/*.ddeb 2>&1 | grep -v '^running with root privileges' || true)
  echo "lintian:"
  echo "${report:-(nothing)}"
  # A build tree configured for another prefix than /usr has the plain lib
  # folder, not the multiarch one make deb gets; there lintian warns that
  # vision.pc is not found when cross-compiling, and only there.
  judged=$report
  if [[ $libdir != */* ]]; then
    judged=$(grep -v "^W: libvision-dev: pkg-config-unavailable-for-cross-compilation \[usr/$libdir/pkgconfig/vision.pc\]" \
             <<<"$report" || true)
  fi
  if grep -Eq '^[EW]: ' <<<"$judged"; then problem "lintian reports errors or warnings"; fi
else
  problem "lintian is not installed (scripts/setup.sh)"
fi
[ $fail -eq 0 ] && echo "packages checked"
exit $fail
