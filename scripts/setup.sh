#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages. Safe to run again.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang pkg-config git openssl procps curl
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libplist-dev libspdlog-dev
  libminizip-dev zlib1g-dev libdeflate-dev libcli11-dev libcpp-httplib-dev libsystemd-dev dbus-daemon
  qt6-base-dev libgl-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsimdjson-dev dpkg-dev python3 zip unzip
  libproxy-dev libproxy1-plugin-webkit tinyproxy
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
