# debian: Debian's own Pd 0.53.1 on this machine with the native plug-ins,
# which make check tests in full; here it is one of the Pds the package is
# tried in.
debian_prepare() { :; }
debian_pd() { echo pd; }
debian_pd_binary() { readlink -f "$(command -v pd)"; }
debian_plugins() { echo "$BUILD/pd"; }
debian_loads() { echo l_amd64; }
debian_test() {
    realhost_suite debian
}
