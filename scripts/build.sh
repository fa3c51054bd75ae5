#!/usr/bin/env bash
# Builds the extension module from a persistent build tree and installs it
# into a virtualenv:  scripts/build.sh VENV BUILD_DIR SANITIZE [WERROR]
#
# Only the build tool's progress lines ("[12/97] Building CXX object ...") are
# shown, so a first build that takes minutes is seen at work, and a second run
# with nothing to recompile prints nothing. pip's whole output goes to
# BUILD_DIR/pip-install.log; on failure the part that explains it is shown.
set -euo pipefail
cd "$(dirname "$0")/.."

venv=$1 build=$2 sanitize=$3 werror=${4:-OFF}
mkdir -p "$build"
log="$build/pip-install.log"

if "$venv/bin/python" -m pip install -v --no-build-isolation --no-deps . \
    -C build-dir="$build" \
    -C cmake.define.QEL_BUILD_TESTS=ON \
    -C cmake.define.QEL_SANITIZE="$sanitize" \
    -C cmake.define.QEL_WERROR="$werror" \
    2>&1 | tee "$log" | sed -nu 's/^ *\(\[[1-9][0-9]*\/[0-9]*\] \)/\1/p'; then
  exit 0
fi

echo "build failed (the whole output is in $log):" >&2
if grep -q '^ *FAILED: ' "$log"; then
  sed -n '/^ *FAILED: /,$p' "$log" | head -n 200 >&2
else
  tail -n 60 "$log" >&2
fi
exit 1
