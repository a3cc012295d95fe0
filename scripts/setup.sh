#!/usr/bin/env bash
# Takes a fresh machine to a built kelvane installed in .venv:
# distribution packages, virtual environment, package-index packages, build.
# Run again it only rebuilds what changed (fixed build folder, ccache).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

# 1. Distribution packages (compilers come with the machine).
# libsuitesparse-dev: AMD ordering of the 2-D conduction system (optional at build time).
DEB_PACKAGES=(libeigen3-dev libboost-dev libsundials-dev libsuitesparse-dev ccache)
missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# 2. CPython: 3.12 by default; KELVANE_PYTHON_VERSION=3.13 (with KELVANE_VENV and
#    KELVANE_BUILD) sets up another supported interpreter beside it, as CI does.
#    `scripts/setup.sh --find VERSION` only prints the interpreter the search finds.
VERSION=${KELVANE_PYTHON_VERSION:-3.12}
VENV=${KELVANE_VENV:-.venv}
BUILD=${KELVANE_BUILD:-build/release}
find_python() {
  local want=$1 c
  if [ -n "${KELVANE_PYTHON:-}" ]; then echo "$KELVANE_PYTHON"; return; fi
  for c in "python$want" "/usr/bin/python$want" "/usr/local/bin/python$want" \
           "$HOME"/.pyenv/versions/"$want"*/bin/python"$want"; do
    if command -v "$c" >/dev/null 2>&1 &&
       "$c" -c "import sys; assert '%d.%d' % sys.version_info[:2] == '$want'" 2>/dev/null; then
      command -v "$c"; return
    fi
  done
  return 1
}
if [ "${1:-}" = "--find" ]; then
  find_python "${2:-$VERSION}"
  exit
fi
if [ ! -x "$VENV/bin/python" ]; then
  PY=$(find_python "$VERSION" || true)
  if [ -z "$PY" ]; then
    echo "setup: kelvane needs CPython $VERSION and no python$VERSION was found." >&2
    echo "setup: install it (or set KELVANE_PYTHON to its path) and run again." >&2
    exit 1
  fi
  echo "setup: creating $VENV with $PY"
  "$PY" -m venv "$VENV"
fi
VPY=$ROOT/$VENV/bin/python

# 3. Package-index packages: the package's own dependencies, its test and
#    examples extras, its build requirements and build tools, all read from
#    pyproject.toml, at the versions pinned in constraints.txt. Reinstalled
#    only when one of the two files changes.
stamp=$VENV/.kelvane-deps
want=$(cat pyproject.toml constraints.txt | sha256sum | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "setup: installing Python packages"
  reqs=$("$VPY" -c '
import tomllib
with open("pyproject.toml", "rb") as f:
    meta = tomllib.load(f)
reqs = list(meta["project"]["dependencies"])
extras = meta["project"].get("optional-dependencies", {})
reqs += extras.get("test", []) + extras.get("examples", [])
reqs += meta["build-system"]["requires"]
reqs += meta.get("dependency-groups", {}).get("build", [])
print("\n".join(reqs))
')
  mapfile -t requirements <<<"$reqs"
  "$VPY" -m pip install -q --upgrade pip -c constraints.txt
  "$VPY" -m pip install -q -c constraints.txt "${requirements[@]}"
  echo "$want" > "$stamp"
fi

# 4. Build and install, incrementally, in a fixed build folder.
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=true CCACHE_COMPILERCHECK=content
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
"$VPY" -m pip install -q --no-deps --no-build-isolation . -Cbuild-dir="$BUILD"
echo "setup: kelvane installed in $VENV"
