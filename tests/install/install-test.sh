#!/usr/bin/env bash
# install-test.sh MODE
#
# Installs the current build tree into a fresh temporary prefix with
# cmake --install and checks the installed tree from outside:
#   layout       what lands where: programs (and nothing else) in bin, the
#                library, header, package files and manual pages; the
#                installed programs run from the prefix
#   pkg-config   a C program built with pkg-config --cflags --libs kalvoutil,
#                and the C++ example of README.md with the flags of rova
#   find-package a C++ project built with find_package(kalvoutil CONFIG) and
#                find_package(rova CONFIG), the README's C++ example with it
#
# Settings come from the environment (set by tests/install/CMakeLists.txt):
#   BUILD_DIR SOURCE_DIR CMAKE CC CXX SANITIZE_FLAGS SHARED LIBDIR
#   INCLUDEDIR MANDIR BINDIR PROGRAMS (blank-separated) VERSION
#
# Everything happens below one mktemp -d folder, removed on exit, so
# parallel tests and other builds are not touched.
set -euo pipefail
mode=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kalvoutil-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
here=$SOURCE_DIR/tests/install

fail() { echo "FAIL: $*"; exit 1; }
run_logged() { # log-name command...
  if ! "${@:2}" >"$work/$1.log" 2>&1; then
    echo "FAIL: $*"
    cat "$work/$1.log"
    exit 1
  fi
}

# The routine names declared in a header: one declaration begins a line.
routines_of() {
  sed -n 's/^\(KALVO_NORETURN \)\{0,1\}[a-z][a-z ]*[ *]\**\([a-z_0-9]*\)(.*/\2/p' "$1"
}

# The C++ example of README.md (the first cpp block) and the output shown
# for it (the block after the block of its build commands).
cxx_example() {
  awk '/^```cpp$/ { f = 1; next } f && /^```/ { exit } f' "$SOURCE_DIR/README.md" >"$work/example.cpp"
  awk '/^```cpp$/ { c = 1 } c && /^```/ { n++; next } c && n == 5 { print } n == 6 { exit }' \
    "$SOURCE_DIR/README.md" >"$work/example-cpp.readme"
  [ -s "$work/example.cpp" ] && [ -s "$work/example-cpp.readme" ] ||
    fail "no C++ example with its output in README.md"
}
check_cxx_example() { # program
  LD_LIBRARY_PATH=$libpath${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$1" >"$work/example-cpp.out" ||
    fail "the C++ example failed"
  cmp -s "$work/example-cpp.readme" "$work/example-cpp.out" ||
    { diff "$work/example-cpp.readme" "$work/example-cpp.out" || true; fail "the C++ example prints something else"; }
}

unset DESTDIR MAKEFLAGS MFLAGS MAKELEVEL
# cmake --install records what it installed in the build tree's
# install_manifest.txt; the one of a real installation is put back, so
# that it still lists the real files.  (The install tests hold a CTest
# resource lock, so they do not do this at the same time.)
manifest=$BUILD_DIR/install_manifest.txt
[ ! -f "$manifest" ] || cp -p "$manifest" "$work/manifest.saved"
status=0
"$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" >"$work/install.log" 2>&1 || status=$?
if [ -f "$work/manifest.saved" ]; then
  cp -p "$work/manifest.saved" "$manifest"
else
  rm -f "$manifest"
fi
[ $status = 0 ] || { cat "$work/install.log"; fail "cmake --install $BUILD_DIR --prefix $prefix"; }

# The consumers must see only the prefix: no compiler paths, no other
# pkg-config files, no CMake package registry.
unset CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH LIBRARY_PATH CMAKE_PREFIX_PATH
export PKG_CONFIG_PATH=$prefix/$LIBDIR/pkgconfig
export PKG_CONFIG_LIBDIR=$prefix/$LIBDIR/pkgconfig
libpath=$prefix/$LIBDIR

case $mode in
layout)
  # bin holds exactly the programs, no test or benchmark executable.
  want=$(printf '%s\n' $PROGRAMS | sort)
  got=$(ls "$prefix/$BINDIR" 2>/dev/null | sort)
  [ "$got" = "$want" ] || fail "$BINDIR holds [$(echo $got)], expected [$(echo $want)]"

  cmp -s "$SOURCE_DIR/arrays/kalvoutil.h" "$prefix/$INCLUDEDIR/kalvoutil.h" ||
    fail "installed kalvoutil.h differs from arrays/kalvoutil.h"
  if [ "$SHARED" = ON ]; then
    major=${VERSION%%.*}
    [ -f "$libpath/libkalvoutil.so.$VERSION" ] || fail "no libkalvoutil.so.$VERSION"
    [ "$(readlink "$libpath/libkalvoutil.so.$major")" = "libkalvoutil.so.$VERSION" ] ||
      fail "libkalvoutil.so.$major does not link to libkalvoutil.so.$VERSION"
    [ -L "$libpath/libkalvoutil.so" ] || fail "no development link libkalvoutil.so"
    [ ! -e "$libpath/libkalvoutil.a" ] || fail "static library installed in a shared build"
  else
    [ -f "$libpath/libkalvoutil.a" ] || fail "no libkalvoutil.a"
    [ ! -e "$libpath/libkalvoutil.so" ] || fail "shared library installed in a static build"
  fi
  for f in kalvoutilConfig.cmake kalvoutilConfigVersion.cmake kalvoutilTargets.cmake; do
    [ -f "$libpath/cmake/kalvoutil/$f" ] || fail "no $LIBDIR/cmake/kalvoutil/$f"
  done
  # The analyses for C++ callers: librova beside the array library, rova.h,
  # its CMake package and .pc file.
  cmp -s "$SOURCE_DIR/api/rova.h" "$prefix/$INCLUDEDIR/rova.h" ||
    fail "installed rova.h differs from api/rova.h"
  if [ "$SHARED" = ON ]; then
    [ -f "$libpath/librova.so.$VERSION" ] || fail "no librova.so.$VERSION"
    [ -L "$libpath/librova.so" ] || fail "no development link librova.so"
    [ ! -e "$libpath/librova.a" ] || fail "static librova installed in a shared build"
  else
    [ -f "$libpath/librova.a" ] || fail "no librova.a"
    [ ! -e "$libpath/librova.so" ] || fail "shared librova installed in a static build"
  fi
  for f in rovaConfig.cmake rovaConfigVersion.cmake rovaTargets.cmake; do
    [ -f "$libpath/cmake/rova/$f" ] || fail "no $LIBDIR/cmake/rova/$f"
  done
  [ "$(pkg-config --modversion rova)" = "$VERSION" ] ||
    fail "pkg-config reports rova version $(pkg-config --modversion rova), expected $VERSION"
  [ "$(pkg-config --variable=prefix rova)" = "$prefix" ] ||
    fail "rova.pc names the prefix $(pkg-config --variable=prefix rova)"
  [ "$(pkg-config --modversion kalvoutil)" = "$VERSION" ] ||
    fail "pkg-config reports version $(pkg-config --modversion kalvoutil), expected $VERSION"
  # The .pc file names the prefix installed into, not the configured one.
  [ "$(pkg-config --variable=prefix kalvoutil)" = "$prefix" ] ||
    fail "kalvoutil.pc names the prefix $(pkg-config --variable=prefix kalvoutil)"

  # Manual pages: one per program (the pair programs share one through
  # links), kalvoutil(3) and a link per routine; every link resolves.
  man=$prefix/$MANDIR
  for p in $PROGRAMS; do
    [ -f "$man/man1/$p.1" ] || fail "no manual page man1/$p.1"
  done
  [ -f "$man/man3/kalvoutil.3" ] || fail "no manual page man3/kalvoutil.3"
  [ -f "$man/man3/rova.3" ] || fail "no manual page man3/rova.3"
  routines=$(routines_of "$SOURCE_DIR/arrays/kalvoutil.h")
  [ -n "$routines" ] || fail "no routine found in kalvoutil.h"
  for r in $routines; do
    [ -f "$man/man3/$r.3" ] || fail "no manual page for the routine $r"
  done
  # Aliases are symbolic links within their section, never .so stubs.
  for page in "$man"/man[13]/*; do
    if [ -L "$page" ]; then
      target=$(readlink "$page")
      case $target in */*) fail "$page links out of its section: $target" ;; esac
      [ -f "$(dirname "$page")/$target" ] && [ ! -L "$(dirname "$page")/$target" ] ||
        fail "$page links to missing $target"
    elif grep -q '^\.so ' "$page"; then
      fail "$page is a .so stub"
    fi
  done
  for r in $routines; do
    [ -L "$man/man3/$r.3" ] || fail "man3/$r.3 is not a link to kalvoutil.3"
  done

  # The installed programs run from the prefix alone (with a shared
  # library too, without LD_LIBRARY_PATH).
  bin=$prefix/$BINDIR
  if [ -x "$bin/pairs-minstd" ]; then
    [ "$("$bin/pairs-minstd" 3)" = "$(printf '8991 5311\n9564 8284\n283 3177')" ] ||
      fail "installed pairs-minstd 3 printed something else"
  fi
  if [ -x "$bin/jackstat" ]; then
    line=$(printf '1 1\n3 3\n2 2\n6 4\n' |
           env -u LD_LIBRARY_PATH "$bin/jackstat" -j 2 -v | tail -n 1) ||
      fail "installed jackstat did not run"
    case $line in
      "1  3 1.4142135623731  2.5 "*" 4 2 2 2") ;;
      *) fail "installed jackstat printed: $line" ;;
    esac
  fi
  echo "ok: layout of $prefix"
  ;;

pkg-config)
  cflags=$(pkg-config --cflags kalvoutil)
  libs=$(pkg-config --libs kalvoutil)
  # shellcheck disable=SC2086
  run_logged compile "$CC" -std=c99 -Wall -Wextra -Werror $SANITIZE_FLAGS \
    -o "$work/consumer" "$here/consumer.c" $cflags $libs
  LD_LIBRARY_PATH=$libpath${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$work/consumer" ||
    fail "the pkg-config consumer failed"

  # The library example of README.md (the C block, then the block of its
  # build commands, then its output) is the example of kalvoutil(3), and
  # built the same way it prints what both show.
  awk '/^```c$/ { f = 1; next } f && /^```/ { exit } f' "$SOURCE_DIR/README.md" >"$work/example.c"
  awk '/^```c$/ { c = 1 } c && /^```/ { n++; next } c && n == 5 { print } n == 6 { exit }' \
    "$SOURCE_DIR/README.md" >"$work/example.readme"
  unroff() { sed -e 's/\\&//g' -e 's/\\-/-/g' -e 's/\\e/\\/g'; }
  awk '/^\.SH EXAMPLES/ { e = 1 } e && /^\.EX/ { n++; inb = 1; next } /^\.EE/ { inb = 0 }
       inb && n == 1 { print }' "$SOURCE_DIR/man/kalvoutil.3" | unroff >"$work/example.man.c"
  awk '/^\.SH EXAMPLES/ { e = 1 } e && /^\.EX/ { n++; inb = 1; next } /^\.EE/ { inb = 0 }
       inb && n == 2 { print }' "$SOURCE_DIR/man/kalvoutil.3" | unroff >"$work/example.man"
  [ -s "$work/example.c" ] || fail "no C example in README.md"
  cmp -s "$work/example.c" "$work/example.man.c" ||
    { diff "$work/example.c" "$work/example.man.c" || true; fail "README.md and kalvoutil.3 show different examples"; }
  cmp -s "$work/example.readme" "$work/example.man" ||
    { diff "$work/example.readme" "$work/example.man" || true; fail "README.md and kalvoutil.3 show different output"; }
  # shellcheck disable=SC2086
  run_logged example "$CC" $SANITIZE_FLAGS -o "$work/example" "$work/example.c" $cflags $libs
  LD_LIBRARY_PATH=$libpath${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$work/example" >"$work/example.out" ||
    fail "the library example failed"
  cmp -s "$work/example.readme" "$work/example.out" ||
    { diff "$work/example.readme" "$work/example.out" || true; fail "the library example prints something else"; }

  # The C++ example, built as README.md shows.
  cxx_example
  # shellcheck disable=SC2086
  run_logged example-cpp "$CXX" -std=c++17 $SANITIZE_FLAGS -o "$work/example-cpp" "$work/example.cpp" \
    $(pkg-config --cflags --libs rova)
  check_cxx_example "$work/example-cpp"

  # rova.h as C++17 and C++20 with a careful user's warnings made errors,
  # and the C example of rova_c.h built with the C compiler.
  cmp -s "$SOURCE_DIR/api/rova_c.h" "$prefix/$INCLUDEDIR/rova_c.h" ||
    fail "installed rova_c.h differs from api/rova_c.h"
  for std in 17 20; do
    # shellcheck disable=SC2086
    run_logged consumer-cxx$std "$CXX" -std=c++$std -Wall -Wextra -Werror -pedantic $SANITIZE_FLAGS \
      -o "$work/consumer-cxx$std" "$SOURCE_DIR/api/tests/consumer.cpp" $(pkg-config --cflags --libs rova)
    LD_LIBRARY_PATH=$libpath${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$work/consumer-cxx$std" >"$work/consumer.out" &&
      grep -q '^ok 1$' "$work/consumer.out" || fail "the C++$std consumer failed: $(cat "$work/consumer.out")"
  done
  # shellcheck disable=SC2086
  run_logged example-c "$CC" -std=c99 -Wall -Wextra -Werror $SANITIZE_FLAGS -o "$work/example-c" \
    "$SOURCE_DIR/examples/c/jackknife.c" $(pkg-config --cflags --libs rova) -lstdc++
  printf '1 1\n3 3\n2 2\n6 4\n5 5\n4 4\n8 2\n7 3\n9 9\n1 2\n' >"$work/pairs.txt"
  LD_LIBRARY_PATH=$libpath${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$work/example-c" "$work/pairs.txt" >"$work/example-c.out" ||
    fail "the C example failed: $(cat "$work/example-c.out")"
  echo "ok: pkg-config consumer, the library example, the C++ example and consumers, the C example"
  ;;

find-package)
  cxx_example
  run_logged configure "$CMAKE" -S "$here/consumer-cmake" -B "$work/consumer-build" \
    -DROVA_EXAMPLE="$work/example.cpp" \
    -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_CXX_FLAGS="$SANITIZE_FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$SANITIZE_FLAGS" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
  run_logged build "$CMAKE" --build "$work/consumer-build"
  "$work/consumer-build/consumer" || fail "the find_package consumer failed"
  check_cxx_example "$work/consumer-build/rova-example"
  ;;

*)
  fail "unknown mode $mode"
  ;;
esac
