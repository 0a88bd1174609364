# upstream: the Pd of the source archive PD_SOURCE (Pd 0.56-5 in CI), single
# precision, built headless; it loads the native plug-ins. Its default rate
# is 48000: the tests, written for Debian's 44100, set the rate. With the
# native plug-ins it is also the reference of the Windows Pds, which are
# built from the same archive.
upstream_prepare() { pd_from_source 32; }
upstream_pd() { echo "$(pd_prefix 32)/bin/pd -r 44100"; }
upstream_plugins() { echo "$BUILD/pd"; }
upstream_loads() { echo l_amd64; }
upstream_test() {
    realhost_suite upstream
}
upstream_pd_binary() { echo "$(pd_prefix 32)/bin/pd"; }
