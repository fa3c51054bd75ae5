#!/usr/bin/env bash
# Installs what the build and the tests need; quick when everything is already there.
# VENV names the virtualenv (default .venv); it carries its own CMake and Ninja,
# so no system CMake is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${VENV:-.venv}

debs=(libzstd-dev libgtest-dev pkg-config g++ make ${EXTRA_DEBS:-})
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
fi
# One stamp per requirements file, so the benchmark extras and the test
# requirements do not reinstall each other.
for req in requirements-dev.txt ${EXTRA_REQUIREMENTS:-}; do
  stamp="$venv/.stamp-$(echo "$req" | tr '/' '_')"
  want=$(sha256sum "$req" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "setup: installing $req into $venv"
    "$venv/bin/python" -m pip install -q --upgrade pip
    "$venv/bin/python" -m pip install -q -r "$req"
    echo "$want" > "$stamp"
  fi
done
