# pd64: the double-precision Pd of the source archive PD_SOURCE
# (--with-floatsize=64), with the plug-ins built for it
# (<class>.linux-amd64-64.so); their unit tests run against the test host
# built in double precision.
pd64_prepare() {
    pd_from_source 64 &&
        variant_configure amd64-64 -DTAP_TESTS=ON &&
        variant_build amd64-64
}
pd64_pd() { echo "$(pd_prefix 64)/bin/pd64 -r 44100"; }
pd64_plugins() { variant_plugins amd64-64; }
pd64_loads() { echo linux-amd64-64.so; }
pd64_unit() { unit_tests pd64 amd64-64; }
pd64_test() { realhost_suite pd64; }
pd64_pd_binary() { echo "$(pd_prefix 64)/bin/pd64"; }
