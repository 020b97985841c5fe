# Shared by scripts/test and scripts/run: installs what the build needs,
# builds the project, and runs PostgreSQL clusters (scripts/cluster.sh).
# Source it; it sets ROOT.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What the build and the tests need: clang with libFuzzer for the fuzz target,
# Qt 6 for the desktop and setup windows, libpq and psql for the setup
# program, dpkg-dev for the Debian packages' library dependencies and the
# hardening flags (cpack, cmake/Hardening.cmake), lintian for the packages'
# check (tests/systemd), and beside Debian's essential packages the scripts
# run ss (iproute2) and awk.
PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libssl-dev zlib1g-dev unixodbc unixodbc-dev odbc-postgresql postgresql libsystemd-dev systemd
          clang-14 libclang-rt-14-dev iproute2 mawk
          qt6-base-dev qt6-charts-dev libpq-dev postgresql-client dpkg-dev lintian)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# build_jobs: how many jobs a build runs at once: CMAKE_BUILD_PARALLEL_LEVEL
# (cmake's own setting) when set, else one a core.
build_jobs() { echo "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"; }

# configure DIR [cmake options...]: configures the build in DIR (once).
configure() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}

# build DIR [cmake options...]: configures (once) and builds every target
# into DIR.
build() {
  configure "$@"
  cmake --build "$1" -j "$(build_jobs)"
}

source "$ROOT/scripts/cluster.sh"
