#!/usr/bin/env bash
# Installs a build into PREFIX and checks it as a user would see it: qorv --version,
# a two-point table from an example, the jar, and a program built against the
# installed package (every installed request header compiled on its own).
# Usage: checkInstall.sh BUILD PREFIX EXAMPLES WITH_JAVA VERSION CXX
set -euo pipefail
build=$1 prefix=$2 examples=$3 withJava=$4 version=$5 cxx=$6

fail() { echo "install check: $*" >&2; exit 1; }

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null

printed=$("$prefix"/bin/qorv --version)
[ "$printed" = "qorv $version" ] || fail "qorv --version printed '$printed', not 'qorv $version'"

work=$prefix/check
mkdir -p "$work"
"$prefix"/bin/qorv twopoint -q "$examples"/backcross.txt -o "$work"/pairs.tsv
[ -s "$work"/pairs.tsv ] || fail "qorv twopoint wrote no table"

[ -f "$prefix"/lib/libQorvJni.so ] || fail "no lib/libQorvJni.so"
if [ "$withJava" = ON ]; then
  [ -f "$prefix"/share/java/qorv.jar ] || fail "no share/java/qorv.jar"
  unzip -l "$prefix"/share/java/qorv.jar 2> /dev/null | grep -q 'libQorvJni.so' \
    || jar tf "$prefix"/share/java/qorv.jar | grep -q 'libQorvJni.so' \
    || fail "qorv.jar does not bundle libQorvJni.so"
fi

# A user's program: one translation unit per installed request header, so a header
# that needs one that was not installed fails here.
consumer=$work/consumer
mkdir -p "$consumer"
sources=()
for header in "$prefix"/include/qorv/requests/*.h; do
  name=$(basename "$header" .h)
  printf '#include "requests/%s.h"\n' "$name" > "$consumer/$name.cpp"
  sources+=("$name.cpp")
done
cat > "$consumer"/main.cpp <<'CPP'
#include <cstdio>
#include "qorv/version.h"
#include "data/genmap.h"
int main() {
  qorv::pedigree_t ped;
  std::printf("%s %d\n", QORV_VERSION, ped.numMarks);
  return 0;
}
CPP
cat > "$consumer"/CMakeLists.txt <<CMAKE
cmake_minimum_required(VERSION 3.18)
project(QorvConsumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(Qorv $version REQUIRED CONFIG)
add_executable(consumer main.cpp ${sources[*]})
target_link_libraries(consumer PRIVATE Qorv::core)
CMAKE
cmake -S "$consumer" -B "$consumer"/build -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" > "$work"/consumer.log 2>&1 \
  || { cat "$work"/consumer.log; fail "the consumer project does not configure"; }
cmake --build "$consumer"/build >> "$work"/consumer.log 2>&1 \
  || { cat "$work"/consumer.log; fail "the consumer project does not build"; }
printed=$("$consumer"/build/consumer)
[ "$printed" = "$version 0" ] || fail "the consumer printed '$printed'"
echo "install check passed: $prefix"
