# Shared by run.sh and test.sh: install what is missing, then configure and build.
# Sourced, not run.

TZ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

TZ_PACKAGES=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libprotobuf-dev protobuf-compiler
  libboost-dev libboost-system-dev libboost-thread-dev libboost-date-time-dev libboost-chrono-dev
  libsqlite3-dev sqlite3
  libtinyxml-dev
  liblog4cxx-dev
  python3 python3-protobuf
  clang libclang-rt-14-dev
  locales
)

tz_install_deps() {
  local missing=()
  local p
  for p in "${TZ_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
}

# The store's tests check that reals do not follow a decimal-comma locale.
tz_ensure_test_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "warning: could not generate de_DE.UTF-8"
}

# tz_build <build dir> [cmake options...]
tz_build() {
  local dir=$1; shift
  cmake -S "$TZ_ROOT" -B "$dir" "$@"
  cmake --build "$dir" -j "$(nproc)"
}
