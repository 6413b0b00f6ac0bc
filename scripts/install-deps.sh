#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and
# the fuzz targets need, if any is missing. Runs apt-get update at most once.
# With --tests also what only the tests use: Snakemake, and Slurm and munge
# for a one-node cluster.
set -euo pipefail
packages=(git cmake make g++ pkg-config qt6-base-dev libnewmat10-dev libgtest-dev libgmock-dev
          libbenchmark-dev qt6-svg-dev fonts-dejavu-core nlohmann-json3-dev python3 python3-numpy python3-dev
          python3-pytest pybind11-dev clang libclang-rt-14-dev clang-format)
test_packages=(snakemake slurm-wlm munge)
if [ "${1:-}" = "--tests" ]; then
    packages+=("${test_packages[@]}")
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
