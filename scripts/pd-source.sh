# Sourced by scripts/variants.sh: Pd built from its source archive
# PD_SOURCE (Pd 0.56-5 in CI), for Linux (headless, installed into a
# prefix) and for Windows (MinGW-w64, upstream's `make app` folder), single
# or double precision. Each build goes to $PLATFORMS_DIR and is reused while
# the archive is the same.

pd_source_require() {
    if [ -z "${PD_SOURCE:-}" ] || [ ! -f "$PD_SOURCE" ]; then
        echo "PD_SOURCE must name a Pd source archive (.tar.gz), e.g. PD_SOURCE=../shared/pd/pd-0.56-5.tar.gz" >&2
        return 1
    fi
}

# The archive's top folder, e.g. pd-0.56-5.
pd_source_name() {
    tar tzf "$PD_SOURCE" | head -n 1 | cut -d/ -f1
}

pd_source_sum() {
    sha256sum "$PD_SOURCE" | cut -d' ' -f1
}

# pd_source_fresh DIR: DIR holds what the current archive built.
pd_source_fresh() {
    [ -f "$1/.complete" ] && [ "$(cat "$1/.complete")" = "$(pd_source_sum)" ]
}

# The archive unpacked and its configure script generated, once.
pd_source_tree() {
    local src
    src="$PLATFORMS_DIR/$(pd_source_name)-src"
    if ! pd_source_fresh "$src"; then
        rm -rf "$src"
        mkdir -p "$src"
        tar xzf "$PD_SOURCE" -C "$src" --strip-components=1 &&
            (cd "$src" && ./autogen.sh) >"$src.log" 2>&1 || { tail -30 "$src.log" >&2; return 1; }
        pd_source_sum >"$src/.complete"
    fi
    echo "$src"
}

# The prefix the Linux Pd of float size 32 or 64 (and, cross-built, of the
# GNU host triplet HOST) is installed into (bin/pd, or bin/pd64 for 64).
pd_prefix() {
    echo "$PLATFORMS_DIR/$(pd_source_name)-$1${2:+-$2}"
}

# pd_from_source FLOATSIZE [HOST]: builds and installs that Linux Pd,
# headless; with HOST (aarch64-linux-gnu) by Debian's cross compiler.
pd_from_source() {
    local floatsize="$1" host="${2:-}" src prefix work
    pd_source_require || return 1
    prefix="$(pd_prefix "$floatsize" "$host")"
    pd_source_fresh "$prefix" && return 0
    src="$(pd_source_tree)" || return 1
    work="$PLATFORMS_DIR/$(pd_source_name)-build-$floatsize${host:+-$host}"
    local size=()
    [ "$floatsize" = 64 ] && size=(--with-floatsize=64)
    [ -n "$host" ] && size+=(--host="$host")
    rm -rf "$work" "$prefix"
    mkdir -p "$work"
    (cd "$work" && "$src/configure" --prefix="$prefix" "${size[@]}" --disable-portaudio \
        --disable-portmidi --disable-jack --disable-alsa --disable-oss &&
        make -j "$JOBS" && make install) >"$work.log" 2>&1 || { tail -30 "$work.log"; return 1; }
    pd_source_sum >"$prefix/.complete"
}

# The Windows Pd's folder (bin/pd.exe, pd.dll, pd.lib, or pd64.* for float
# size 64; the headers in src/), as upstream's `make app` lays it out.
windows_pd_dir() {
    echo "$PLATFORMS_DIR/$(pd_source_name)-windows-$1"
}

# windows_pd_from_source FLOATSIZE: cross-builds the Windows Pd with
# MinGW-w64. `make app` writes its folder inside the source tree, so each
# float size builds in a copy of its own. JACK, on by default for Windows,
# would stop the build.
windows_pd_from_source() {
    local floatsize="$1" src app work
    pd_source_require || return 1
    app="$(windows_pd_dir "$floatsize")"
    pd_source_fresh "$app" && return 0
    src="$(pd_source_tree)" || return 1
    work="$PLATFORMS_DIR/$(pd_source_name)-windows-build-$floatsize"
    local size=()
    [ "$floatsize" = 64 ] && size=(--with-floatsize=64)
    rm -rf "$work" "$app"
    cp -a "$src" "$work"
    (cd "$work" && ./configure --host=x86_64-w64-mingw32 "${size[@]}" --disable-asio \
        --disable-jack && make -j "$JOBS" && make app) >"$work.log" 2>&1 ||
        { tail -30 "$work.log"; return 1; }
    # msw/msw-app.sh names the folder pd-<version>
    local made lib=pd.lib
    [ "$floatsize" = 64 ] && lib=pd64.lib
    made=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'pd-*' | head -n 1)
    if [ -z "$made" ] || [ ! -f "$made/bin/$lib" ]; then
        echo "make app left no Pd folder with bin/$lib in $work"
        return 1
    fi
    mv "$made" "$app"
    pd_source_sum >"$app/.complete"
}
