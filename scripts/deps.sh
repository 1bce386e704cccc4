#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what a script needs: Debian packages through apt-get when run as root, otherwise a
# message naming what is missing. Alone, what building and running the editor needs.
# Usage: scripts/deps.sh [test] [lint] [package]   (each word adds the packages that script needs)
set -euo pipefail

packages=(cmake g++ make pkg-config libncurses-dev nlohmann-json3-dev)
for extra in "$@"; do
  case "$extra" in
    test) packages+=(libgtest-dev libgmock-dev libbenchmark-dev tmux clang libclang-rt-dev acl
                     locales ansible-core python3-voluptuous yamllint python3-pycodestyle) ;;
    lint) packages+=(clang-format clang-tidy) ;;
    package) packages+=(dpkg-dev lintian man-db file binutils) ;;
    *) echo "deps.sh: unknown package set: $extra" >&2; exit 2 ;;
  esac
done
commands_for() {
  case "$1" in
    cmake) echo cmake ;; g++) echo g++ ;; make) echo make ;; pkg-config) echo pkg-config ;;
    tmux) echo tmux ;; clang) echo clang++ ;; acl) echo setfacl ;; clang-format) echo clang-format ;;
    clang-tidy) echo clang-tidy ;; dpkg-dev) echo dpkg-shlibdeps ;; lintian) echo lintian ;;
    man-db) echo man ;; file) echo file ;; binutils) echo strip ;;
    ansible-core) echo ansible-playbook ;; *) echo "" ;;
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
