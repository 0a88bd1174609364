#!/bin/sh
# install-deps.sh PACKAGE...: makes sure that what the named Debian packages
# provide is there. With apt-get (Debian), as root or with sudo, it installs
# the missing packages; otherwise it names them. Without apt-get (another
# system, or a machine set up by hand) it looks for what each package
# provides instead (a command, a header, a file), and names what is
# missing. Either way it fails when something is missing.
# PDINCLUDEDIR: the folder of Pd's m_pd.h, when it is not a usual one.
set -e

# provides PACKAGE: how to find what PACKAGE provides off Debian, as
# "command NAME...", "header NAME", "file GLOB..." or "python MODULE"; any
# of the names or globs is enough.
provides() {
    case "$1" in
    puredata-dev) echo "header m_pd.h" ;;
    puredata-core) echo "command pd puredata" ;;
    puredata-extra) echo "file /usr/lib/puredata/extra/output~.pd /usr/lib/pd/extra/output~.pd /usr/local/lib/pd/extra/output~.pd" ;;
    puredata-gui) echo "command pd-gui" ;;
    g++) echo "command ${CXX:-g++} c++" ;;
    gnuplot-nox) echo "command gnuplot" ;;
    xvfb) echo "command Xvfb" ;;
    fonts-dejavu-core) echo "file /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf /usr/share/fonts/dejavu/DejaVuSansMono.ttf" ;;
    libgtest-dev) echo "header gtest/gtest.h" ;;
    libbenchmark-dev) echo "header benchmark/benchmark.h" ;;
    libstk-dev) echo "header stk/Stk.h" ;;
    libsndfile1-dev) echo "header sndfile.h" ;;
    libeigen3-dev) echo "header eigen3/Eigen/Core" ;;
    fluid-soundfont-gm) echo "file /usr/share/sounds/sf2/FluidR3_GM.sf2" ;;
    libclang-rt-*-dev) echo "file /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a" ;;
    clang) echo "command clang++" ;;
    g++-aarch64-linux-gnu) echo "command aarch64-linux-gnu-g++" ;;
    g++-arm-linux-gnueabihf) echo "command arm-linux-gnueabihf-g++" ;;
    g++-mingw-w64-x86-64-win32) echo "command x86_64-w64-mingw32-g++-win32" ;;
    binutils-mingw-w64-x86-64) echo "command x86_64-w64-mingw32-objdump" ;;
    mingw-w64-x86-64-dev) echo "file /usr/x86_64-w64-mingw32/include/windows.h" ;;
    libtool) echo "command libtoolize" ;;
    gettext) echo "command msgfmt" ;;
    wine64) echo "file /usr/lib/wine/wine64 /usr/bin/wine64 /usr/local/bin/wine64" ;;
    qemu-user-static) echo "command qemu-aarch64-static" ;;
    tcl) echo "command tclsh" ;;
    lld-*) echo "command ld64.lld-${1#lld-}" ;;
    libc++-*-dev) v="${1#libc++-}" && echo "file /usr/lib/llvm-${v%-dev}/include/c++/v1/__config" ;;
    llvm-*) echo "command llvm-lipo-${1#llvm-}" ;;
    python3-*) echo "python ${1#python3-}" ;;
    *) echo "command $1" ;;
    esac
}

# found KIND NAME...: true when one of the names is there
found() {
    kind="$1"
    shift
    for name in "$@"; do
        case "$kind" in
        command) command -v "$name" >/dev/null 2>&1 && return 0 ;;
        header)
            for dir in ${PDINCLUDEDIR:+"$PDINCLUDEDIR"} /usr/include/pd /usr/local/include/pd /usr/include \
                /usr/local/include; do
                [ -f "$dir/$name" ] && return 0
            done
            ;;
        file)
            # shellcheck disable=SC2086
            for f in $name; do [ -e "$f" ] && return 0; done
            ;;
        python) python3 -c "import $name" >/dev/null 2>&1 && return 0 ;;
        esac
    done
    return 1
}

# describe KIND NAME...: what was looked for, in words
describe() {
    kind="$1"
    shift
    case "$kind" in
    command) echo "the command $(echo "$*" | sed 's/ / or /g')" ;;
    header) echo "the header $1" ;;
    file) echo "one of $*" ;;
    python) echo "the Python module $1" ;;
    esac
}

if ! command -v apt-get >/dev/null 2>&1; then
    missing=""
    for p in "$@"; do
        # shellcheck disable=SC2046
        found $(provides "$p") || missing="$missing
  $(describe $(provides "$p")) (Debian package $p)"
    done
    [ -z "$missing" ] && exit 0
    echo "missing (no apt-get here to install them):$missing" >&2
    case "$missing" in *"header m_pd.h"*)
        echo "  Pd's header elsewhere: make PDINCLUDEDIR=<the folder of m_pd.h>" >&2 ;;
    esac
    echo "make DEPS=true skips this check." >&2
    exit 1
fi

missing=""
for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo apt-get update -qq
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
else
    echo "missing packages:$missing; install them with: sudo apt-get install$missing" >&2
    exit 1
fi
