#!/bin/sh
# Installs the build into a scratch prefix and uses the import library as a stranger would: a
# program that includes only <qxvw3/revenge.h> and librevenge's headers, built with
#   pkg-config --cflags --libs qxvw3-revenge librevenge-stream-0.0 librevenge-generators-0.0
# and through the CMake package's component, parses each sample with RVNGFileStream into
# librevenge's text and HTML generators; the text generator must give the words of the installed
# `vw3 text --no-wrap`, in the same order, headers and footers aside.
# Arguments: build dir, scratch dir, source dir, C++ compiler, extra flags (sanitizers), generator.
set -eu
build=$1 work=$2 src=$3 cxx=$4 flags=$5 generator=$6
here=$src/tests/revenge
LC_ALL=C
export LC_ALL

fail() { echo "revenge install test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"

[ -f "$prefix/include/qxvw3/revenge.h" ] || fail "no include/qxvw3/revenge.h installed"
lib=$(find "$prefix" -name 'libqxvw3-revenge.so' | head -n 1)
[ -n "$lib" ] || fail "no libqxvw3-revenge.so installed"
module=$(find "$prefix" -name libQXVW3.so | head -n 1)
[ "$(dirname "$lib")" = "$(dirname "$module")" ] || fail "the library ($lib) is not beside the module ($module)"
pc=$(find "$prefix" -name qxvw3-revenge.pc | head -n 1)
[ -n "$pc" ] || fail "no qxvw3-revenge.pc installed"
[ -n "$(find "$prefix" -name QXVW3-revenge.cmake)" ] || fail "no QXVW3-revenge.cmake installed"

# The README's "Installing" names every file installed (the versioned names of a library and the
# CMake package's own files aside), so that it is where a reader looks for it.
installing=$(sed -n '/^## Installing$/,/^## /p' "$src/README.md")
[ -n "$installing" ] || fail "README.md has no section \"Installing\""
for file in $(cd "$prefix" && find . \( -type f -o -type l \) ! -path './lib*/cmake/*' ! -name '*.so.[0-9]*' | sed 's|^\./||'); do
  name=$(basename "$file")
  printf '%s\n' "$installing" | grep -q -F "$name" || fail "README.md's \"Installing\" does not name $file"
done

# pkg-config, relocated: the prefix comes from the .pc file's own place; librevenge's own .pc
# files are found where the system keeps them.
PKG_CONFIG_PATH=$(dirname "$pc")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
export PKG_CONFIG_PATH
[ "$(pkg-config --modversion qxvw3-revenge)" = 1.0.0 ] || fail "pkg-config version"
pkg-config --print-requires qxvw3-revenge | grep -q '^librevenge-0.0' || fail "qxvw3-revenge does not require librevenge-0.0"
pcflags=$(pkg-config --cflags --libs qxvw3-revenge librevenge-stream-0.0 librevenge-generators-0.0)
libdir=$(pkg-config --variable=libdir qxvw3-revenge)
# C++11: the public header asks for no more.
# shellcheck disable=SC2086
$cxx $flags -std=c++11 -Wall -Wextra -Werror -o "$work/pc_client" "$here/install_client.cpp" $pcflags \
  -Wl,-rpath,"$libdir" || fail "building with pkg-config failed"

# The CMake package, component revenge.
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(installed_client CXX)
find_package(QXVW3 1.0 REQUIRED CONFIG COMPONENTS revenge)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RVNG REQUIRED IMPORTED_TARGET librevenge-stream-0.0 librevenge-generators-0.0)
add_executable(cmake_client "$here/install_client.cpp")
target_link_libraries(cmake_client PRIVATE QXVW3::qxvw3-revenge PkgConfig::RVNG)
CMAKE
cmake -S "$work/project" -B "$work/project/build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/project.log" 2>&1 || { cat "$work/project.log" >&2; fail "find_package(QXVW3 COMPONENTS revenge) failed"; }
cmake --build "$work/project/build" >>"$work/project.log" 2>&1 || { cat "$work/project.log" >&2; fail "CMake package build failed"; }

# A component the package does not have is an error.
mkdir -p "$work/nosuch"
cat >"$work/nosuch/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(nosuch NONE)
find_package(QXVW3 1.0 REQUIRED CONFIG COMPONENTS nosuch)
CMAKE
if cmake -S "$work/nosuch" -B "$work/nosuch/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/nosuch.log" 2>&1; then
  fail "find_package(QXVW3 COMPONENTS nosuch) succeeded"
fi
grep -q 'has no component nosuch' "$work/nosuch.log" || fail "find_package(QXVW3 COMPONENTS nosuch) does not say why it failed"

# Normalised lines: hard spaces as blanks, no blanks at either end, one blank between words.
lines() { sed 's/\xc2\xa0/ /g; s/^[[:space:]]*//; s/[[:space:]]*$//; s/[[:space:]][[:space:]]*/ /g'; }
words() { tr -s '[:space:]' '\n' | sed '/^$/d'; }
# The headers and footers of vw3's HTML, as lines: with the page numbers (as vw3 text prints
# them on each page) or without (the text generator has no text for the page number field).
regions() {
  sed -n 's/.*<p class="\(header\|footer\)[^>]*>\(.*\)<\/p>.*/\2/p' "$1" |
    if [ "$2" = numbers ]; then cat; else sed 's/<span class="page-number">[^<]*<\/span>//g'; fi |
    sed 's/<[^>]*>//g; s/&#160;/ /g; s/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&amp;/\&/g' | lines
}

vw3=$prefix/bin/vw3
for name in short letter report; do
  sample=$src/samples/$name.vw3
  out=$work/$name
  mkdir -p "$out"
  env -u QXVW3_MODULE "$work/pc_client" "$sample" "$out/pc.txt" "$out/pc.html" >"$out/pc.log" 2>&1 ||
    { cat "$out/pc.log" >&2; fail "$name: the pkg-config client failed"; }
  grep -qx 'confidence 2' "$out/pc.log" || fail "$name: not judged Certain: $(head -n 1 "$out/pc.log")"
  env -u QXVW3_MODULE "$work/project/build/cmake_client" "$sample" "$out/cmake.txt" "$out/cmake.html" >"$out/cmake.log" 2>&1 ||
    { cat "$out/cmake.log" >&2; fail "$name: the CMake package client failed"; }
  cmp -s "$out/pc.txt" "$out/cmake.txt" || fail "$name: the two clients' texts differ"
  cmp -s "$out/pc.html" "$out/cmake.html" || fail "$name: the two clients' HTML differ"
  grep -q '<body>' "$out/pc.html" || fail "$name: no HTML body"

  env -u QXVW3_MODULE "$vw3" text --no-wrap -o "$out/vw3.txt" "$sample" || fail "$name: vw3 text failed"
  env -u QXVW3_MODULE "$vw3" html -o "$out/vw3.html" "$sample" || fail "$name: vw3 html failed"
  regions "$out/vw3.html" numbers >"$out/regions-numbered"
  regions "$out/vw3.html" plain >"$out/regions"
  lines <"$out/vw3.txt" | grep -v -x -F -f "$out/regions-numbered" | words >"$out/vw3.words" || true
  lines <"$out/pc.txt" | grep -v -x -F -f "$out/regions" | words >"$out/pc.words" || true
  [ "$(wc -l <"$out/vw3.words")" -gt 50 ] || fail "$name: only $(wc -l <"$out/vw3.words") words from vw3"
  if ! cmp -s "$out/vw3.words" "$out/pc.words"; then
    diff "$out/vw3.words" "$out/pc.words" | head -n 20 >&2
    fail "$name: the text generator's words differ from vw3 text --no-wrap (< vw3, > library)"
  fi
done
echo "revenge install test: ok"
