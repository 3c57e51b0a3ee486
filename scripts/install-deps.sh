#!/usr/bin/env bash
# Installs the Debian packages the build, tests and tools need, when missing.
set -euo pipefail

packages=(cmake g++ make rapidjson-dev libgtest-dev libgmock-dev libbenchmark-dev python3 "$@")
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "error: packages missing (${missing[*]}) and not running as root to install them" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${missing[@]}"
fi
