#!/usr/bin/env bash
# Installs the Debian packages that the benchmark scripts use beside tapescan and
# that the build and CI do not need: sox, ffmpeg and hyperfine.
# As root it runs apt-get itself; otherwise through sudo.
# Usage: bash scripts/bench_deps.sh
set -euo pipefail

packages=(sox ffmpeg hyperfine)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "already installed: ${packages[*]}"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  command -v sudo >/dev/null || { echo "not root and no sudo: install ${missing[*]} by hand" >&2; exit 1; }
  as_root=(sudo)
fi

echo "installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
