# macos: the Intel slice of the macOS plug-ins (<class>.d_fat, cross-built
# with clang and lld) run in the Linux Pd of the source archive PD_SOURCE,
# through the Mach-O test loader (tests/macho_loader): x86_64 macOS code
# follows the same calling convention as x86_64 Linux, and its imports are
# bound to this Pd's functions and glibc's. Compared with the Linux
# plug-ins in the same Pd, bit for bit. macos64.sh and macos_arm64.sh hold
# the double-precision Pd and the Apple Silicon slice.

. "$ROOT/tests/platforms/upstream.sh"

# macos_list NAME: the names of a list set in cmake/macos.cmake
macos_list() {
    sed -n "/^set($1\$/,/)/p" "$ROOT/cmake/macos.cmake" | tr '()\n' '   ' | sed "s/set $1//"
}

# macos_exports FLOATSIZE: both processors of each fat file export the
# library's names and import only Pd's functions and libSystem's, and
# tapfit, built against libc++, also the few names it may take from it.
macos_exports() {
    local size="$1" dir suffix=.d_fat lib cxx
    dir="$(variant_dir "macos-$size")"
    [ "$size" = 64 ] && suffix=.darwin-fat-64.so
    lib="$(macos_list TAP_MACOS_LIBSYSTEM)"
    cxx="$(macos_list TAP_MACOS_LIBCXX)"
    ctest --test-dir "$(variant_dir "macos-amd64-$size")" --output-on-failure &&
        ctest --test-dir "$(variant_dir "macos-arm64-$size")" --output-on-failure &&
        sh "$ROOT/tests/check_macho.sh" "$dir/pd/springtap_res~$suffix" /usr/include/pd/m_pd.h "$lib" "" \
            $(macos_export_list springtap_res "$size") &&
        sh "$ROOT/tests/check_macho.sh" "$dir/pd/hardtap_res~$suffix" /usr/include/pd/m_pd.h "$lib" "" \
            $(macos_export_list hardtap_res "$size") &&
        sh "$ROOT/tests/check_macho.sh" "$dir/pd/tapfit$suffix" /usr/include/pd/m_pd.h \
            "$lib $(macos_list TAP_MACOS_LIBSYSTEM_CXX)" "$cxx" $(macos_export_list tapfit_pd "$size")
}

# macos_export_list TARGET FLOATSIZE: what the plug-in exports, from the
# build's own exported-symbols list
macos_export_list() {
    sed 's/^_//' "$(variant_dir "macos-amd64-$2")/${1}.exp"
}

# macos_runs_macho PLATFORM PD: the platform's Pd creates both objects from
# its Mach-O files through the loader, and the same Pd without the loader
# cannot: the suite runs the macOS machine code and nothing else. A file
# with no slice for this processor, or cut short, is refused with a line.
macos_runs_macho() {
    local p="$1" pd="$2" plugins dir log ext
    plugins="$("${p}_plugins")"
    ext="$("${p}_loads")"
    dir="$PLATFORMS_DIR/$p/loads"
    rm -rf "$dir"
    mkdir -p "$dir/short"
    printf '#N canvas 0 0 400 300 12;\n#X obj 10 10 springtap_res~;\n#X obj 10 50 hardtap_res~;\n' \
        >"$dir/loads.pd"
    # shellcheck disable=SC2086
    log=$(cd "$dir" && timeout 120 $pd -nogui -noaudio -nrt -noprefs -batch -stderr -verbose \
        -path "$plugins" -open "$dir/loads.pd" -send "pd quit" 2>&1)
    for class in springtap_res hardtap_res; do
        printf '%s\n' "$log" | grep -q "tried $plugins/${class}~\.$ext and succeeded" ||
            { printf '%s\n' "$log"; echo "$class~ not loaded from its .$ext file"; return 1; }
    done
    printf '%s\n' "$log" | grep -q "couldn't create" && { printf '%s\n' "$log"; return 1; }
    # shellcheck disable=SC2086
    log=$(cd "$dir" && timeout 120 ${pd% -lib *} -nogui -noaudio -nrt -noprefs -batch -stderr \
        -path "$plugins" -open "$dir/loads.pd" -send "pd quit" 2>&1)
    printf '%s\n' "$log" | grep -q "couldn't create" ||
        { echo "Pd without the loader created the objects"; return 1; }
    # refused: a file cut short, and the other processor's code alone
    local other=arm64 size=32 case
    case "$p" in *arm64*) other=amd64 ;; esac
    [ "$ext" = d_fat ] || size=64
    other="$(variant_dir "macos-$other-$size")"
    mkdir -p "$dir/other"
    head -c 3000 "$plugins/springtap_res~.$ext" >"$dir/short/springtap_res~.$ext"
    cp "$other/pd/springtap_res~$(. "$other/package.conf" && echo "$PLUGIN_SUFFIX")" \
        "$dir/other/springtap_res~.$ext" || return 1
    for case in short other; do
        # shellcheck disable=SC2086
        log=$(cd "$dir" && timeout 120 $pd -nogui -noaudio -nrt -noprefs -batch -stderr \
            -path "$dir/$case" -open "$dir/loads.pd" -send "pd quit" 2>&1)
        printf '%s\n' "$log" | grep "macho_loader: .*springtap_res~" ||
            { printf '%s\n' "$log"; echo "the file ($case) was not refused"; return 1; }
    done
    echo "both objects created from their .$ext files through the loader, and only through it"
}

# macos_loader_pd PD LOADER: the Pd command with the loader loaded first.
# Its home is a folder of its own, so that the package's Linux files,
# unpacked for the other Pds, are not in its user folder: there, as on a
# Mac, only the macOS files are left (macos_unpacked).
macos_loader_pd() {
    echo "env HOME=$PLATFORMS_DIR/macos-home $1 -lib $2"
}
macos_user_folder() {
    echo "$PLATFORMS_DIR/macos-home/.local/lib/pd/extra"
}
# macos_unpacked LIB: the package unpacked in LIB keeps what Pd on a Mac
# loads (and everything that is not a plug-in)
macos_unpacked() {
    rm -f "$1"/*.l_* "$1"/*.pd_linux "$1"/*.linux-*.so "$1"/*.m_* "$1"/*.windows-*.dll
}

macos_prepare() {
    pd_from_source 32 &&
        cmake --build "$BUILD" -j "$JOBS" --target macho_loader >/dev/null &&
        variant_configure macos-32 -DTAP_TESTS=OFF && variant_build macos-32
}
macos_pd() { macos_loader_pd "$(upstream_pd)" "$BUILD/tests/macho_loader/macho_loader"; }
macos_plugins() { variant_plugins macos-32; }
macos_loads() { echo d_fat; }
macos_reference() { echo upstream; }
macos_test() {
    check macos/exports macos_exports 32
    check macos/loads macos_runs_macho macos "$(macos_pd)"
    realhost_suite macos
}
