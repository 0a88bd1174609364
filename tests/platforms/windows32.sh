# windows32: the 64-bit Windows Pd with single-precision floats, built from
# the source archive PD_SOURCE with MinGW-w64 and run under wine, with the
# plug-ins cross-built for it (<class>.m_amd64). Its output is compared with
# the Linux Pd of the same archive (the upstream platform); its C library is
# msvcrt, whose rand() and pow() are not glibc's.
windows32_prepare() { windows_prepare 32; }
windows32_pd() { windows_pd_command 32; }
windows32_plugins() { variant_plugins windows-32; }
windows32_loads() { echo m_amd64; }
windows32_test() { windows_test windows32 32; }
windows32_reference() { echo upstream; }
windows32_libc() { echo msvcrt; }
windows32_user_folder() { windows_user_folder; }
windows32_pd_binary() { echo "$(windows_pd_dir 32)/bin/pd.dll"; }
