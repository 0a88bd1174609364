# Sourced by check-platforms.sh: the deken package, unpacked into an empty
# user folder, tried in every Pd.

# package_loads PD LIB EXT: with nothing but the package in the folder
# where that Pd looks for a user's externals (LIB's parent) and no -path, a
# patch creates [<library>/springtap_res~] and [<library>/hardtap_res~], and
# Pd loads both from LIB under the name <class>.EXT.
package_loads() {
    local pd="$1" lib="$2" ext="$3" dir
    dir="$PLATFORMS_DIR/package-loads"
    rm -rf "$dir"
    mkdir -p "$dir"
    local library
    library="$(basename "$lib")"
    printf '#N canvas 0 0 400 300 12;\n#X obj 10 10 %s/springtap_res~;\n#X obj 10 50 %s/hardtap_res~;\n' \
        "$library" "$library" >"$dir/loads.pd"
    local log status=0 class
    # shellcheck disable=SC2086
    log=$(cd "$dir" && timeout 120 $pd -nogui -noaudio -nrt -noprefs -batch -stderr -verbose \
        -open "$dir/loads.pd" -send "pd quit" 2>&1)
    printf '%s\n' "$log" | grep -E "succeeded|couldn't|n_modes"
    # a Windows Pd names the folder by its Windows path (C:/users/...)
    local file
    for class in 'springtap_res~' 'hardtap_res~'; do
        file="/$library/$class.$ext"
        if ! printf '%s\n' "$log" | grep -q -E "tried .*${file//./\\.} and succeeded"; then
            echo "$class was not loaded from $lib/$class.$ext"
            status=1
        fi
    done
    if printf '%s\n' "$log" | grep -q "couldn't create"; then
        status=1
    fi
    return $status
}

# deken_check DEK SOURCE_DEK: both packages read by the package manager of
# the Pd in PD_SOURCE (its tcl/pd_deken.tcl in tclsh): names, platform tags,
# checksums, an install from the file.
deken_check() {
    local tree
    tree="$(pd_source_tree)" || return 1
    tclsh "$ROOT/tests/platforms/deken_check.tcl" "$tree/tcl/pd_deken.tcl" "$1" "$2" \
        "$PLATFORMS_DIR/deken"
}

# sources_build SOURCE_DEK: the source package, unpacked, builds both plug-ins.
sources_build() {
    local dir="$PLATFORMS_DIR/package-sources"
    rm -rf "$dir"
    mkdir -p "$dir"
    unzip -q "$1" -d "$dir" &&
        cmake -S "$dir/$LIBRARY" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release &&
        cmake --build "$dir/build" -j "${JOBS:-4}" --target springtap_res hardtap_res &&
        ls "$dir/build/pd/springtap_res~.pd_linux" "$dir/build/pd/hardtap_res~.pd_linux"
}

# package_test PLATFORM...: makes the package of every variant, unpacks it
# into each platform's user folder, emptied first, and in each platform's
# Pd creates both objects from it, compares their output with the
# platform's reference and opens every help patch, example and the demo
# from the package with no search path set.
package_test() {
    local dek home p folder lib
    check "package/make" bash "$ROOT/scripts/package.sh" "$BUILD"
    dek=$(tail -n 1 "$PLATFORMS_DIR/logs/package/make.log")
    [ -f "$dek" ] || return 0
    . "$BUILD/package.conf"
    local source_dek="$BUILD/${LIBRARY}[v${VERSION}](Sources).dek"
    check "package/deken" deken_check "$dek" "$source_dek"
    check "package/sources-build" sources_build "$source_dek"
    home="$PLATFORMS_DIR/package-home"
    rm -rf "$home"
    mkdir -p "$home"
    local unpacked=" "
    for p in "$@"; do
        folder="$(HOME="$home" platform_user_folder "$p")"
        lib="$folder/$LIBRARY"
        case "$unpacked" in
        *" $folder "*) ;;
        *)
            rm -rf "$folder"
            mkdir -p "$folder"
            check "package/unpack-$p" unzip -q "$dek" -d "$folder"
            # a platform may keep only what its Pd would load
            if declare -F "${p}_unpacked" >/dev/null; then "${p}_unpacked" "$lib"; fi
            unpacked="$unpacked$folder "
            ;;
        esac
        HOME="$home" check "package/$p/loads" package_loads "$("${p}_pd")" "$lib" "$("${p}_loads")"
        HOME="$home" check "package/$p/same-output" pd_env "$p" "package-$p" "$lib" \
            "$BUILD/tests/same_output_tests"
        HOME="$home" check "package/$p/patches" open_patches_unpathed "$("${p}_pd")" "$lib" \
            "$lib/$EXAMPLES_FOLDER"
    done
}
