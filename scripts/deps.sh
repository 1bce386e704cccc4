#!/usr/bin/env bash
# Installs what building and testing need: Debian packages through apt-get when run as root,
# otherwise a message naming what is missing.
set -euo pipefail

packages=(cmake g++ make pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev
          tmux clang libclang-rt-dev nlohmann-json3-dev)
commands_for() {
  case "$1" in
    cmake) echo cmake ;; g++) echo g++ ;; make) echo make ;; pkg-config) echo pkg-config ;;
    tmux) echo tmux ;; clang) echo clang++ ;; *) echo "" ;;
  esac
}

missing=()
for p in "${packages[@]}"; do
  cmd=$(commands_for "$p")
  if [[ -n $cmd ]]; then
    command -v "$cmd" >/dev/null 2>&1 || missing+=("$p")
  else
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  fi
done

((${#missing[@]} == 0)) && exit 0

if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null || apt-get update
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them (for example: sudo apt-get install ${missing[*]}) and run again." >&2
  exit 1
fi
