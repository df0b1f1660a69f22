#!/usr/bin/env bash
# Installs the Debian packages that only the benchmarks use (scripts/deps.sh bench).
# Usage: bash scripts/bench_deps.sh
exec bash "$(dirname "$0")/deps.sh" bench
