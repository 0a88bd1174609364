# Sourced by check-platforms.sh: the deken package, unpacked into an empty
# user folder, tried in every Pd.

# package_loads PD LIB EXT: with nothing but the package in the folder
# where that Pd looks for a user's externals (LIB's parent) and no -path, a
# patch creates [<library>/springtap_res~], [<library>/hardtap_res~] and
# [<library>/tapfit], and Pd loads each from LIB under the name <class>.EXT.
package_loads() {
    local pd="$1" lib="$2" ext="$3" dir
    # a folder of its own for each run: several Pds try the package at once
    dir=$(mktemp -d "$PLATFORMS_DIR/package-loads.XXXXXX")
    local library
    library="$(basename "$lib")"
    printf '#N canvas 0 0 400 300 12;\n#X obj 10 10 %s/springtap_res~;\n#X obj 10 50 %s/hardtap_res~;\n' \
        "$library" "$library" >"$dir/loads.pd"
    printf '#X obj 10 90 %s/tapfit;\n' "$library" >>"$dir/loads.pd"
    local log status=0 class
    # shellcheck disable=SC2086
    log=$(cd "$dir" && timeout 120 $pd -nogui -noaudio -nrt -noprefs -batch -stderr -verbose \
        -open "$dir/loads.pd" -send "pd quit" 2>&1)
    printf '%s\n' "$log" | grep -E "succeeded|couldn't|n_modes"
    # a Windows Pd names the folder by its Windows path (C:/users/...)
    local file
    for class in $PACKAGE_CLASSES; do
        file="/$library/$class.$ext"
        if ! printf '%s\n' "$log" | grep -q -E "tried .*${file//./\\.} and succeeded"; then
            echo "$class was not loaded from $lib/$class.$ext"
            status=1
        fi
    done
    if printf '%s\n' "$log" | grep -q "couldn't create"; then
        status=1
    fi
    rm -rf "$dir"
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

# package_make PLATFORM...: makes the package of every variant and the
# source package, has Pd's package-manager code read both, builds the
# plug-ins from the source package, and unpacks the package into each
# platform's user folder, emptied first (one folder may serve several Pds;
# a platform may keep only what its Pd would load, NAME_unpacked); false
# when there is no package.
PACKAGE_HOME="$PLATFORMS_DIR/package-home"
package_make() {
    local dek p folder
    check "package/make" bash "$ROOT/scripts/package.sh" "$BUILD" || return 1
    dek=$(tail -n 1 "$PLATFORMS_DIR/logs/package/make.log")
    [ -f "$dek" ] || { echo "package: no package named at the end of package/make's log"; return 1; }
    . "$BUILD/package.conf"
    local source_dek="$BUILD/${LIBRARY}[v${VERSION}](Sources).dek"
    check "package/deken" deken_check "$dek" "$source_dek"
    check "package/sources-build" sources_build "$source_dek"
    rm -rf "$PACKAGE_HOME"
    mkdir -p "$PACKAGE_HOME"
    local unpacked=" "
    for p in "$@"; do
        folder="$(HOME="$PACKAGE_HOME" platform_user_folder "$p")"
        case "$unpacked" in *" $folder "*) continue ;; esac
        rm -rf "$folder"
        mkdir -p "$folder"
        check "package/unpack-$p" unzip -q "$dek" -d "$folder" || return 1
        if declare -F "${p}_unpacked" >/dev/null; then "${p}_unpacked" "$folder/$LIBRARY"; fi
        unpacked="$unpacked$folder "
    done
}

# package_try PLATFORM: in the platform's Pd creates both objects from the
# unpacked package, compares their output with the platform's reference
# and opens every help patch, example and the demo from the package with
# no search path set.
package_try() {
    local p="$1" lib
    . "$BUILD/package.conf"
    lib="$(HOME="$PACKAGE_HOME" platform_user_folder "$p")/$LIBRARY"
    HOME="$PACKAGE_HOME" check "package/$p/loads" package_loads "$("${p}_pd")" "$lib" "$("${p}_loads")"
    HOME="$PACKAGE_HOME" check "package/$p/same-output" pd_env "$p" "package-$p" "$lib" \
        "$BUILD/tests/same_output_tests"
    HOME="$PACKAGE_HOME" check "package/$p/tapfit" tapfit_fits "$p" "$lib"
    HOME="$PACKAGE_HOME" check "package/$p/patches" open_patches_unpathed "$("${p}_pd")" "$lib" \
        "$lib/$EXAMPLES_FOLDER"
}
