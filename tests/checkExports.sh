#!/usr/bin/env bash
# The shared library must export the JNI entry points and nothing else.
set -euo pipefail
lib=$1
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}')
others=$(printf '%s\n' "$exported" | grep -v '^Java_com_vornek_qorv_compute_Pedigree_' || true)
if [ -n "$others" ]; then
  echo "exported beyond the natives:"; printf '%s\n' "$others"; exit 1
fi
printf '%s\n' "$exported"
