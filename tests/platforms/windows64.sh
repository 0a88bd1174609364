# windows64: the Windows pd64 (double-precision floats) of the source
# archive PD_SOURCE, built with MinGW-w64 and run under wine, with the
# plug-ins built for it (<class>.windows-amd64-64.dll, the only name it
# loads). Inside, the objects keep single precision, so it is compared with
# the single-precision Linux Pd of the same archive.
windows64_prepare() { windows_prepare 64; }
windows64_pd() { windows_pd_command 64; }
windows64_plugins() { variant_plugins windows-64; }
windows64_loads() { echo windows-amd64-64.dll; }
windows64_test() { windows_test windows64 64; }
windows64_reference() { echo upstream; }
windows64_libc() { echo msvcrt; }
windows64_user_folder() { windows_user_folder; }
windows64_pd_binary() { echo "$(windows_pd_dir 64)/bin/pd64.dll"; }
