#!/usr/bin/env bash
# Installs the Debian packages that are missing, running apt-get update at
# most once. Without options: what building the programs, their man pages and
# the Python module needs (the demo).
# With --tests also what the test suite, the benchmarks, the fuzz targets, the
# format check, the Python module, the Debian package and the workflow tests
# need: GoogleTest, Benchmark, clang, pybind11, pytest, dpkg-dev and file (the
# package step's library scan), Snakemake, and Slurm and munge for a one-node
# cluster. With --bench also the peer of bench/peer_bench.py (Open3D), which
# no program or test needs. tests/scripts checks that every command the
# scripts call is here.
set -euo pipefail
packages=(cmake make g++ pkg-config qt6-base-dev qt6-svg-dev libnewmat10-dev nlohmann-json3-dev fonts-dejavu-core
          python3 python3-numpy python3-dev pybind11-dev help2man)
test_packages=(git libgtest-dev libgmock-dev libbenchmark-dev python3-pytest clang libclang-rt-14-dev clang-format
               dpkg-dev file snakemake slurm-wlm munge python3-sphinx python3-myst-parser)
bench_packages=(python3-numpy python3-open3d time)
if [ "${1:-}" = "--tests" ]; then
    packages+=("${test_packages[@]}")
    packages+=(clang-tidy) # scripts/check-tidy.sh
elif [ "${1:-}" = "--bench" ]; then
    packages+=("${bench_packages[@]}")
elif [ -n "${1:-}" ]; then
    echo "usage: install-deps.sh [--tests | --bench]" >&2
    exit 1
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo > /dev/null 2>&1; then
        echo "install-deps.sh: these Debian packages are missing and this user cannot install them: ${missing[*]}" >&2
        echo "Run as root:" >&2
        echo "    apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
