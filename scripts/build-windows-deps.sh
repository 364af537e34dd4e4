#!/usr/bin/env bash
# Cross-builds the libraries tavrik.exe and its tests link that Debian ships
# for Linux only: yaml-cpp (from Debian's source package) and GoogleTest (from
# the sources libgtest-dev installs), as static archives for mingw-w64 in
# build-windows/deps/prefix.  nlohmann-json and toml++ are header-only:
# Debian's headers are copied there.  Safe to run again: a library already installed
# is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake
deps=$root/build-windows/deps
prefix=$deps/prefix
jobs=${TAVRIK_JOBS:-2}
mkdir -p "$deps" "$prefix"

cross_build() {  # <source dir> <build dir> <cmake args...>
  local src=$1 bin=$2
  shift 2
  cmake -S "$src" -B "$bin" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$bin" -j"$jobs"
  cmake --install "$bin" >/dev/null
}

if [[ ! -f $prefix/lib/libyaml-cpp.a ]]; then
  rm -rf "$deps/yaml-cpp-src" && mkdir -p "$deps/yaml-cpp-src"
  (cd "$deps/yaml-cpp-src" && apt-get source -q yaml-cpp >/dev/null 2>&1)
  src=$(find "$deps/yaml-cpp-src" -mindepth 1 -maxdepth 1 -type d -name 'yaml-cpp-*' | head -n1)
  [[ -n $src ]] || { echo "build-windows-deps: apt-get source yaml-cpp gave no tree" >&2; exit 1; }
  cross_build "$src" "$deps/yaml-cpp-build" -DYAML_CPP_BUILD_TESTS=OFF \
    -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF
fi

if [[ ! -f $prefix/lib/libgtest.a ]]; then
  cross_build /usr/src/googletest "$deps/googletest-build" -DINSTALL_GTEST=ON \
    -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
fi
# The header-only libraries, copied so that the cross compiler never sees
# the rest of the build machine's /usr/include.
for dir in nlohmann toml++; do
  if [[ ! -d $prefix/include/$dir ]]; then
    mkdir -p "$prefix/include"
    cp -r "/usr/include/$dir" "$prefix/include/$dir"
  fi
done
echo "build-windows-deps: yaml-cpp and GoogleTest in $prefix"
