#!/usr/bin/env bash
# Installs what the build and the tests need, and nothing that is present.
# Safe to run again; runs apt-get only when a package is missing.
set -eu
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }
for p in cmake make g++ gcc googletest libgtest-dev libgmock-dev pkgconf \
         clang libclang-rt-14-dev gfortran valgrind mandoc groff-base \
         libkissfft-dev libxml2-utils \
         python3-dev python3-venv python3-pip python3-setuptools python3-wheel \
         pybind11-dev python3-pybind11 python3-numpy python3-pytest \
         libopenmpi-dev openmpi-bin; do
  have_pkg "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "install-deps: installing ${need[*]}"
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y "${need[@]}" </dev/null ||
    { $SUDO apt-get update </dev/null && $SUDO apt-get install -y "${need[@]}" </dev/null; }
fi
