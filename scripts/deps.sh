# Installs the Debian packages that the build, the tests or the benchmarks need.
# Sourced by scripts/run and scripts/test: bravel_need PACKAGE...
bravel_need() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq </dev/null
    apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
}

BRAVEL_BUILD_PACKAGES=(cmake ninja-build g++ make)
# dpkg-dev (cpack's dependency list), lintian, mandoc, man-db and file: scripts/check-package.
BRAVEL_TEST_PACKAGES=(libgtest-dev pkg-config libvterm-dev dpkg-dev lintian mandoc man-db file)
