# libpd: Pd 0.56 embedded in a program, as multi-instance hosts embed it.
# libpd from LIBPD_SOURCE (default ../shared/libpd/libpd-0.16.1.tar.gz
# beside the repository) built with MULTI=true (PDINSTANCE, PDTHREADS)
# around the Pd of PD_SOURCE; tests/multi_instance/two_instances runs two
# instances in one process with the native plug-ins, with plug-ins
# compiled for such a Pd (-DPDINSTANCE -DPDTHREADS against the archive's
# m_pd.h), loaded and linked into the program as an app compiles them in,
# and once more with host and native plug-ins built with
# ThreadSanitizer. libpd itself is not: Pd 0.56's scheduler writes globals of
# its own from every instance's thread (sched_tick), which is Pd's business;
# its locks still order what the plug-ins do. The single Pd it is compared with is the upstream Pd of
# the same archive; there is no Pd program of its own.
: "${LIBPD_SOURCE:=$ROOT/../shared/libpd/libpd-0.16.1.tar.gz}"

# Where libpd is built.
libpd_dir() {
    echo "$PLATFORMS_DIR/libpd-build"
}

# libpd_build: libpd unpacked with the Pd of PD_SOURCE as its pure-data/
# folder, built with MULTI=true; reused while both archives are the same.
libpd_build() {
    local dir stamp
    dir="$(libpd_dir)"
    [ -f "$LIBPD_SOURCE" ] || { echo "no libpd source archive at $LIBPD_SOURCE (LIBPD_SOURCE)"; return 1; }
    pd_source_require || return 1
    stamp="$(sha256sum "$LIBPD_SOURCE" | cut -d' ' -f1) $(pd_source_sum)"
    [ -f "$dir/.complete" ] && [ "$(cat "$dir/.complete")" = "$stamp" ] && return 0
    rm -rf "$dir"
    mkdir -p "$dir/pure-data" "$dir/libs"
    tar xzf "$LIBPD_SOURCE" -C "$dir" --strip-components=1 &&
        tar xzf "$PD_SOURCE" -C "$dir/pure-data" --strip-components=1 &&
        make -C "$dir" MULTI=true -j "$JOBS" >"$dir.log" 2>&1 || { tail -30 "$dir.log"; return 1; }
    echo "$stamp" >"$dir/.complete"
}

# libpd_host KIND ARGS...: the two-instance host program compiled with
# the compiler arguments ARGS and linked against libpd, as
# $PLATFORMS_DIR/two_instances-KIND.
libpd_host() {
    local dir kind="$1"
    shift
    dir="$(libpd_dir)"
    c++ -std=c++17 -O1 -g -Wall -Wextra -Werror -DPDINSTANCE -DPDTHREADS \
        -I"$dir/libpd_wrapper" -I"$dir/pure-data/src" \
        "$ROOT/tests/multi_instance/two_instances.cpp" "$@" -L"$dir/libs" -lpd \
        -Wl,-rpath,"$dir/libs" -pthread -o "$PLATFORMS_DIR/two_instances-$kind"
}

LIBPD_TSAN="-fsanitize=thread"

libpd_prepare() {
    local plugins
    plugins="$(variant_plugins libpd-multi)"
    libpd_build &&
        cmake -S "$ROOT" -B "$(variant_dir libpd-multi)" -DCMAKE_BUILD_TYPE=Release \
            "-DPD_INCLUDE_DIR=$(libpd_dir)/pure-data/src" \
            "-DCMAKE_CXX_FLAGS=-DPDINSTANCE -DPDTHREADS" >/dev/null &&
        variant_build libpd-multi springtap_res hardtap_res &&
        cmake -S "$ROOT" -B "$(variant_dir libpd-tsan)" -DCMAKE_BUILD_TYPE=Release \
            "-DCMAKE_CXX_FLAGS=$LIBPD_TSAN -g" "-DCMAKE_MODULE_LINKER_FLAGS=$LIBPD_TSAN" >/dev/null &&
        variant_build libpd-tsan springtap_res hardtap_res &&
        libpd_host plain && libpd_host tsan $LIBPD_TSAN &&
        libpd_host linked -DTWO_INSTANCES_LINKED "$plugins/springtap_res~.pd_linux" \
            "$plugins/hardtap_res~.pd_linux"
}
libpd_pd() { upstream_pd; }
libpd_plugins() { variant_plugins libpd-multi; }
libpd_loads() { echo l_amd64; }
libpd_reference() { echo upstream; }

# libpd_render: tests/multi_instance/struck.pd recorded by the upstream Pd
# (render.pd) into the scratch folder, beside copies of both patches.
libpd_render() {
    local scratch="$PLATFORMS_DIR/libpd/scratch"
    rm -rf "$scratch"
    mkdir -p "$scratch"
    cp "$ROOT/tests/multi_instance/struck.pd" "$ROOT/tests/multi_instance/render.pd" "$scratch/"
    (cd "$scratch" && timeout 60 $(upstream_pd) -nogui -noaudio -nrt -noprefs -batch -stderr \
        -path "$(upstream_plugins)" -open render.pd) &&
        [ -s "$scratch/spring.wav" ] && [ -s "$scratch/hard.wav" ]
}

# libpd_two KIND PLUGINS: the host of that kind with those plug-ins.
libpd_two() {
    local scratch="$PLATFORMS_DIR/libpd/scratch"
    TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$PLATFORMS_DIR/two_instances-$1" "$2" "$scratch" \
        "$scratch"
}

libpd_test() {
    local lib
    lib="$(libpd_dir)/libs/libpd.so"
    check libpd/imports sh -c 'for p in "$1"/*_res~.pd_linux "$2"/*_res~.pd_linux; do
        sh "$3/tests/check_imports.sh" "$p" "$4" || exit 1; done' sh "$(libpd_plugins)" \
        "$BUILD/pd" "$ROOT" "$lib"
    check libpd/render libpd_render || return 1
    check libpd/two-instances-native libpd_two plain "$BUILD/pd"
    check libpd/two-instances-pdinstance libpd_two plain "$(libpd_plugins)"
    check libpd/two-instances-compiled-in libpd_two linked -
    check libpd/two-instances-tsan libpd_two tsan "$(variant_plugins libpd-tsan)"
}
