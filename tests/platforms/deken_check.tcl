# tclsh deken_check.tcl PD_DEKEN_TCL DEK SOURCE_DEK SCRATCH
#
# The package read by Pd's own package manager: PD_DEKEN_TCL (tcl/pd_deken.tcl
# of a Pd source tree) loaded into a plain tclsh with the few GUI commands it
# calls stubbed. Checks that
# - every platform tag in DEK's name is matched by the platform the Pd of
#   that name announces, and the armv6 announcement of a 32-bit Raspberry Pi
#   OS only through the user-defined platform;
# - SOURCE_DEK parses as the (Sources) package of the same name and version;
# - both checksums verify, while a sha256sum-style reference does not;
# - "Install DEK file..." installs DEK into SCRATCH/install with no dialog.

lassign $argv deken_tcl dek source_dek scratch
set failures 0
proc fail {msg} {
    puts "FAILED: $msg"
    incr ::failures
}

# --- the Pd GUI, as far as pd_deken.tcl touches it outside its windows
foreach pkg {pdwindow pd_menucommands} { package provide $pkg 0.1 }
foreach pkg {pd_guiprefs scrollboxwindow scrollbox} { package provide $pkg 1 }
proc _ {text args} {
    if {[llength $args]} { return [format $text {*}$args] }
    return $text
}
namespace eval ::pdwindow {}
foreach level {post debug verbose error fatal warn} {
    proc ::pdwindow::$level {args} {
        lappend ::pd_console [lindex $args end]
    }
}
namespace eval ::pd_menucommands { proc menu_openfile {args} {} }
set ::messageboxes {}
proc tk_messageBox {args} {
    lappend ::messageboxes $args
    return abort
}
proc winfo {args} { return 0 }
# the Pd window's menu bar, with no menus in it
proc .pdwindow {args} { return .menubar }
proc .menubar {args} { return -1 }
set ::current_plugin_loadpath ""
set ::windowingsystem x11
set ::sys_staticpath [list [file join $scratch staticpath]]
set ::sys_libdir [file join $scratch libdir]

source $deken_tcl

# what the package manager tells its user, kept for the checks
proc ::deken::statuspost {msg {tag info} {timeout 5000}} {
    lappend ::status [list $tag $msg]
}
proc ::deken::post {msg args} {
    lappend ::status [list $args $msg]
}
proc status_has {text} {
    foreach s $::status {
        if {[string first $text [lindex $s 1]] >= 0} { return 1 }
    }
    return 0
}

# --- what each Pd announces (src/s_inter.c: ::deken::set_platform with the
# OS, the CPU, the pointer size and the float size in bits), by the tag of
# the binaries built for it
array set announces {
    Linux-amd64-32   {Linux amd64 64 32}
    Linux-amd64-64   {Linux amd64 64 64}
    Linux-arm64-32   {Linux arm64 64 32}
    Linux-arm64-64   {Linux arm64 64 64}
    Linux-armv7-32   {Linux armv7 32 32}
    Windows-amd64-32 {Windows amd64 64 32}
    Windows-amd64-64 {Windows amd64 64 64}
    Darwin-amd64-32  {Darwin amd64 64 32}
    Darwin-amd64-64  {Darwin amd64 64 64}
    Darwin-arm64-32  {Darwin arm64 64 32}
    Darwin-arm64-64  {Darwin arm64 64 64}
}
proc announce {platform} {
    ::deken::set_platform {*}$platform
    set ::deken::userplatform ""
}

lassign [::deken::utilities::parse_filename [file tail $dek]] library version archs
if {$library eq "" || $version eq "" || ![llength $archs]} {
    fail "[file tail $dek] does not parse as a package name, version and platforms"
}
foreach tag $archs {
    if {![info exists announces($tag)]} {
        fail "$tag: no Pd announces this platform"
        continue
    }
    announce $announces($tag)
    if {![::deken::architecture_match [list $tag]]} {
        fail "$tag is not matched by the Pd announcing $announces($tag)"
    }
    if {![::deken::architecture_match $archs]} {
        fail "the package is hidden from the Pd announcing $announces($tag)"
    }
}

# a Pd built for ARMv6, as on 32-bit Raspberry Pi OS, announces armv6 unless
# the kernel says armv7l: hidden, until the user sets the platform
if {[lsearch -exact $archs Linux-armv7-32] >= 0} {
    announce {Linux armv6 32 32}
    if {[::deken::architecture_match $archs]} {
        fail "a Pd announcing Linux-armv6-32 is offered the ARMv7 build"
    }
    set ::deken::userplatform Linux-armv7-32
    if {![::deken::architecture_match $archs]} {
        fail "the user-defined platform Linux-armv7-32 does not find the ARMv7 build"
    }
}
announce {Linux i386 32 32}
if {[::deken::architecture_match $archs]} {
    fail "a Pd on 32-bit x86, which the package does not serve, is offered it"
}

lassign [::deken::utilities::parse_filename [file tail $source_dek]] slibrary sversion sarchs
if {$slibrary ne $library || $sversion ne $version || $sarchs ne "Sources"} {
    fail "[file tail $source_dek] is not the sources of $library $version (reads $slibrary $sversion $sarchs)"
}

# --- checksums: Pd trims the reference file and compares it with the digest
foreach d [list $dek $source_dek] {
    set ::status {}
    set d [file normalize $d]
    set result [::deken::utilities::verify_sha256 $d $d]
    if {$result != 1} {
        fail "[file tail $d]: checksum verification gave $result ($::status)"
    }
    if {[status_has "looks invalid"]} {
        fail "[file tail $d]: $::status"
    }
}
# the control: a reference in sha256sum's format fails
file mkdir $scratch
set copy [file join [file normalize $scratch] [file tail $dek]]
file copy -force $dek $copy
set fp [open $dek.sha256 r]
set digest [read $fp]
close $fp
set fp [open $copy.sha256 w]
puts $fp "$digest  [file tail $dek]"
close $fp
set ::status {}
if {[::deken::utilities::verify_sha256 $copy $copy] == 1 || ![status_has "Reference checksum looks invalid"]} {
    fail "a checksum file with the package name after the digest was accepted: the check proves nothing"
}

# --- "Install DEK file..." on a Pd that the package serves
announce $announces([lindex $archs 0])
set install [file join [file normalize $scratch] install]
file delete -force $install
file mkdir $install
set ::deken::installpath $install
set ::status {}
set ::pd_console {}
::deken::install_package_from_file [file normalize $dek]
if {[llength $::messageboxes]} {
    fail "installing opened a dialog: $::messageboxes"
}
if {[lsearch -glob $::pd_console "*Successfully installed '$library'*"] < 0} {
    fail "no \"Successfully installed '$library'\" (console: $::pd_console; status: $::status)"
}
if {![file isfile [file join $install $library $library-meta.pd]]} {
    fail "no $library/$library-meta.pd in the install folder"
}

if {$failures} {
    puts "deken: $failures failed"
    exit 1
}
puts "deken: $library $version: [join $archs { }] and Sources matched, checksums verified, installed"
