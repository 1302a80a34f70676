#!/bin/sh
# Installs the build tree into a fresh prefix, then builds and runs a C program
# with nothing but the flags that pkg-config reads from the installed trovan.pc.
# Arguments: cmake, the build tree, the C compiler, the sanitizer list of the build
# (or "").
set -eu
cmake=$1 build=$2 cc=$3 sanitize=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/trovan-pkgconfig-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
unset PKG_CONFIG_PATH PKG_CONFIG_LIBDIR
pc=$(find "$work/prefix" -name trovan.pc)
[ -n "$pc" ] || { echo "no trovan.pc installed"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
echo "pkg-config: $(pkg-config --cflags --libs trovan)"
extra=""
[ -z "$sanitize" ] || extra="-fsanitize=$sanitize"
# shellcheck disable=SC2046
"$cc" -std=c99 $extra "$here/consumer.c" -o "$work/consumer" $(pkg-config --cflags --libs trovan)
mkdir -m 700 "$work/run"
LD_LIBRARY_PATH=$(pkg-config --variable=libdir trovan) XDG_RUNTIME_DIR="$work/run" \
  TROVAN_DEVICE_DIR="$work/run/devices" TROVAN_SYSTEM_DIR="$work/run/system" \
  TROVAN_REGISTRY_FILE="$work/run/registry" "$work/consumer"
