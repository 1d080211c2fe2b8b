#!/bin/sh
# Installs the build into a scratch prefix and uses it as a stranger would: the installed vw3,
# a C host built through pkg-config, and the same host built through the CMake package.
# Arguments: build dir, scratch dir, source dir, C compiler, extra C flags and libraries
# (sanitizers), generator.
set -eu
build=$1 work=$2 src=$3 cc=$4 cflags=$5 libs=$6 generator=$7
sample=$src/samples/short.vw3

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "install test: $*" >&2; exit 1; }
lib=$(find "$prefix" -name libQXVW3.so)
[ -n "$lib" ] || fail "no libQXVW3.so installed"
pc=$(find "$prefix" -name qxvw3.pc)
[ -n "$pc" ] || fail "no qxvw3.pc installed"
for f in include/qxvw3.h bin/vw3 share/man/man1/vw3.1; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
[ -n "$(find "$prefix" -name QXVW3Config.cmake)" ] || fail "no QXVW3Config.cmake"
[ -n "$(find "$prefix" -name QXVW3ConfigVersion.cmake)" ] || fail "no QXVW3ConfigVersion.cmake"
[ -n "$(find "$prefix" -name QXVW3Targets.cmake)" ] || fail "no QXVW3Targets.cmake"

# The installed tool finds the installed module beside itself, not the build tree's.
env -u QXVW3_MODULE "$prefix/bin/vw3" info >"$work/info" || fail "installed vw3 info failed"
head -n 1 "$work/info" | grep -qx "module $(cd "$(dirname "$lib")" && pwd -P)/libQXVW3.so" ||
  fail "installed vw3 loaded $(head -n 1 "$work/info")"
env -u QXVW3_MODULE "$prefix/bin/vw3" trace "$sample" >"$work/vw3.trace" || fail "installed vw3 trace failed"
[ -s "$work/vw3.trace" ] || fail "empty trace"
# It opens the installed package library for odt, and the package is whole.
plugin=$(find "$prefix" -name libqxvw3-packages.so)
[ -n "$plugin" ] || fail "no libqxvw3-packages.so installed"
plugin=$(cd "$(dirname "$plugin")" && pwd -P)/libqxvw3-packages.so
env -u QXVW3_MODULE -u QXVW3_PACKAGES LD_DEBUG=files "$prefix/bin/vw3" odt -o "$work/short.odt" "$sample" \
  2>"$work/odt.debug" || fail "installed vw3 odt failed: $(grep -v '^ *[0-9]*:' "$work/odt.debug")"
grep -q "file=$plugin " "$work/odt.debug" || fail "installed vw3 odt did not open $plugin"
[ "$(head -c 38 "$work/short.odt" | tail -c 8)" = mimetype ] || fail "installed vw3 odt wrote no package"

# pkg-config, relocated: the prefix comes from the .pc file's own place.
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
[ "$(pkg-config --modversion qxvw3)" = 1.0.0 ] || fail "pkg-config version"
flags=$(pkg-config --cflags --libs qxvw3)
libdir=$(pkg-config --variable=libdir qxvw3)
# shellcheck disable=SC2086
$cc $cflags -std=c11 -Wall -Wextra -Werror -o "$work/pc_host" "$src/tests/host/install_host.c" $flags -Wl,-rpath,"$libdir" $libs
"$work/pc_host" "$sample" >"$work/pc_host.trace" || fail "pkg-config host failed"
cmp "$work/pc_host.trace" "$work/vw3.trace" || fail "pkg-config host trace differs from vw3 trace"

# The CMake package.
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(installed_host C)
find_package(QXVW3 1.0 REQUIRED CONFIG)
add_executable(cmake_host "$src/tests/host/install_host.c")
target_link_libraries(cmake_host PRIVATE QXVW3::QXVW3)
CMAKE
cmake -S "$work/project" -B "$work/project/build" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$libs" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/project.log" || fail "find_package failed"
cmake --build "$work/project/build" >>"$work/project.log" || fail "CMake package build failed"
"$work/project/build/cmake_host" "$sample" >"$work/cmake_host.trace" || fail "CMake package host failed"
cmp "$work/cmake_host.trace" "$work/vw3.trace" || fail "CMake package host trace differs"
echo "install test: ok"
