#!/usr/bin/env bash
# Installs the Debian packages a purpose needs; safe to run repeatedly
# (packages already present are left alone).
#
#   bash scripts/setup.sh                     the main job: memlab, the plug-ins, the gallery
#   bash scripts/setup.sh --for tests         everything scripts/test.sh runs
#   bash scripts/setup.sh --for cross,peer    chosen purposes (names below)
#   bash scripts/setup.sh --for python        the Python module and its tests
#
# Prints one line per phase; apt's and dpkg's output go to the log it names.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Packages by purpose. Add a package to the purpose that needs it, on a line
# of its own with a short comment saying what needs it.
declare -A purpose_packages
purpose_packages[main]="
  cmake ninja-build g++
  libcli11-dev          # memlab's command line
  nlohmann-json3-dev    # presets, describe --json
  gnuplot-nox           # plots of simulate and the gallery
  libmuparser-dev       # {expressions} and .param in memlab run's netlists
  pkg-config            # CMake finds muParser through it
  libsuitesparse-dev    # KLU, the sparse linear solver of memlab run
  libmetis-dev          # METIS: nested dissection of large sparse systems (crossbar arrays), loaded at run time
  dpkg-dev xz-utils     # unpacking Debian's source package of IDA, built optimised below
"
purpose_packages[build]="
  gcc-multilib g++-multilib   # the i386 build
  libgtest-dev googletest     # test suites
  libbenchmark-dev            # benchmarks
  libsundials-dev             # IDA for the test builds (the main job unpacks a private copy instead)
  libceres-dev                # memlab fit: Levenberg-Marquardt least squares (memlab is built without fit where it is missing)
  binutils file python3       # checks of the built files
  python3-numpy python3-pandas  # the test that numpy and pandas read memlab's CSV
"
purpose_packages[cross]="
  mingw-w64             # Windows modules
  clang lld llvm        # macOS bundles and their structural checks
"
purpose_packages[wine]="
  wine wine64 wine32:i386   # running the Windows test builds
"
purpose_packages[peer]="
  ngspice               # independent simulator, compared in tests and benchmarks
"
purpose_packages[fuzz]="
  clang libclang-rt-14-dev   # libFuzzer and sanitizer runtimes
"
purpose_packages[browser]="
  chromium python3      # headless check of the gallery page
"
purpose_packages[lint]="
  clang-format clang-tidy   # format and lint checks (scripts/checks/lint.sh)
"
purpose_packages[python]="
  pybind11-dev          # the Python module memlab (python/)
  python3-dev           # its build: Python's headers
  python3-numpy         # its arrays
  python3-pytest        # its test suite
  python3-distributed   # memlab.sweep(client=...) on a Dask cluster, and its test
  python3-pandas        # Result.to_pandas() and SweepResult.to_pandas()
  python3-matplotlib    # the README's Python plotting example
  python3-venv          # pip install --no-build-isolation . into a virtual environment, and its test
  python3-setuptools    # the package's build backend (setup.py)
  python3-wheel         # the wheel pip builds from it
"
all_purposes="main build cross wine peer fuzz browser lint python"
tests_purposes="$all_purposes"

usage() {
  echo "usage: setup.sh [--for main|tests|PURPOSE[,PURPOSE...]]  (purposes: $all_purposes)" >&2
  exit 2
}
wanted=main
while (($#)); do
  case $1 in
    --for) (($# >= 2)) || usage; wanted=$2; shift 2 ;;
    --for=*) wanted=${1#--for=}; shift ;;
    *) usage ;;
  esac
done
[ "$wanted" = tests ] && wanted=$tests_purposes
purposes=(main) # every purpose builds on the main job
for p in ${wanted//,/ }; do
  [ -n "${purpose_packages[$p]+x}" ] || { echo "setup: unknown purpose \"$p\" (known: $all_purposes, tests)" >&2; exit 2; }
  [[ " ${purposes[*]} " == *" $p "* ]] || purposes+=("$p")
done

mkdir -p "$root/build"
log=$root/build/setup.log
: >"$log"
start=$SECONDS
say() { echo "setup: $*"; }
fail() {
  echo "setup: FAILED: $1 (see $log)" >&2
  tail -5 "$log" >&2
  exit 1
}

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

missing=()
need_i386=0
for p in "${purposes[@]}"; do
  for pkg in $(sed 's/#.*//' <<<"${purpose_packages[$p]}"); do
    [[ $pkg == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386 && need_i386=1
    installed "$pkg" || [[ " ${missing[*]-} " == *" $pkg "* ]] || missing+=("$pkg")
  done
done

# The main job needs only IDA's headers and static libraries. The Debian
# development package pulls in MPI, PETSc, hypre and Fortran (about 190
# packages) for the solvers we do not use, so unless it is installed its
# files are unpacked into build/deps/sundials, where CMake finds them.
sundials_debs=(libsundials-dev libsundials-arkode5 libsundials-cvode6 libsundials-cvodes6 libsundials-ida6
  libsundials-idas5 libsundials-kinsol6 libsundials-nvecserial6 libsundials-nvecparallel-mpi6
  libsundials-nvecparallel-pthread6 libsundials-nvecparallel-openmp6 libsundials-nvecparallel-hypre6
  libsundials-nvecparallel-petsc6 libsundials-sunlinsol3 libsundials-sunmatrix4)
sundials_dir=$root/build/deps/sundials

# IDA built from Debian's source package of the same release, optimised,
# into build/deps/sundials-opt, which CMake prefers: the distribution's
# libraries of it are compiled without optimisation, and the solver's own
# code of each step ran several times slower than it need. Only the parts
# memlab uses, static. Without it (no source package reachable) the build
# takes the packaged libraries.
ida_version=6.4.1
ida_dir=$root/build/deps/sundials-opt
build_ida=0
[ "$(cat "$ida_dir/.built" 2>/dev/null)" = "$ida_version" ] || build_ida=1

build_ida_from_source() {
  local work codename src
  work=$(mktemp -d)
  # A source list of its own: the system's apt configuration is left alone.
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  mkdir -p "$work/apt/sources" "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$codename" >"$work/apt/sources/debian-src.sources"
  local apt=(apt-get -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt/sources"
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache")
  { "${apt[@]}" update && (cd "$work" && "${apt[@]}" source sundials); } >>"$log" 2>&1 || { rm -rf "$work"; return 1; }
  src=$(find "$work" -maxdepth 1 -type d -name "sundials-$ida_version*" | head -1)
  [ -n "$src" ] || { rm -rf "$work"; return 1; }
  rm -rf "$ida_dir"
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG -ffp-contract=off" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_ARKODE=OFF -DBUILD_CVODE=OFF -DBUILD_CVODES=OFF \
    -DBUILD_IDA=OFF -DBUILD_IDAS=ON -DBUILD_KINSOL=OFF -DBUILD_FORTRAN_MODULE_INTERFACE=OFF \
    -DEXAMPLES_ENABLE_C=OFF -DEXAMPLES_INSTALL=OFF -DENABLE_KLU=ON \
    -DKLU_INCLUDE_DIR=/usr/include/suitesparse -DKLU_LIBRARY_DIR="/usr/lib/$(gcc -print-multiarch)" \
    -DCMAKE_INSTALL_PREFIX="$ida_dir" >>"$log" 2>&1 &&
    cmake --build "$work/build" -j "$(nproc)" >>"$log" 2>&1 &&
    cmake --install "$work/build" >>"$log" 2>&1 || { rm -rf "$work" "$ida_dir"; return 1; }
  echo "$ida_version" >"$ida_dir/.built"
  rm -rf "$work"
}

# The packaged files are the fall-back where IDA cannot be built.
unpack_sundials=0
if ((build_ida)) && ! installed libsundials-dev && [[ " ${missing[*]-} " != *" libsundials-dev "* ]] &&
    [ ! -f "$sundials_dir/usr/lib/x86_64-linux-gnu/cmake/sundials/SUNDIALSConfig.cmake" ]; then
  unpack_sundials=1
fi

if ((${#missing[@]} == 0 && need_i386 == 0 && build_ida == 0)); then
  say "purposes ${purposes[*]}: every package present (${SECONDS}s)"
  exit 0
fi

if ((need_i386)); then
  say "adding the i386 architecture (for wine32)"
  $SUDO dpkg --add-architecture i386 >>"$log" 2>&1 || fail "dpkg --add-architecture i386"
fi
updated=0
update_lists() {
  say "reading the package lists (apt-get update; output in $log)"
  $SUDO apt-get update >>"$log" 2>&1 || fail "apt-get update"
  updated=1
}
if ((${#missing[@]} || need_i386)); then update_lists; fi
if ((${#missing[@]})); then
  say "installing ${#missing[@]} packages for ${purposes[*]}: ${missing[*]}"
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}" >>"$log" 2>&1 || fail "apt-get install"
fi
if ((build_ida)); then
  say "building IDA $ida_version from Debian's source package into build/deps/sundials-opt"
  if build_ida_from_source; then
    unpack_sundials=0
  else
    say "could not build IDA from source (see $log): the packaged libraries serve, unoptimised"
  fi
fi
if ((unpack_sundials)); then
  say "unpacking IDA's headers and static libraries into build/deps/sundials"
  ((updated)) || update_lists
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  (cd "$scratch" && apt-get download "${sundials_debs[@]}") >>"$log" 2>&1 || fail "apt-get download of the SUNDIALS packages"
  rm -rf "$sundials_dir"
  mkdir -p "$sundials_dir"
  for deb in "$scratch"/*.deb; do dpkg-deb -x "$deb" "$sundials_dir" >>"$log" 2>&1 || fail "dpkg-deb -x $deb"; done
fi
say "done in $((SECONDS - start)) s (apt and dpkg output in $log)"
