# Loaded by pd-gui from the -path folder of the layout test (never
# installed). Once the patch window is drawn it opens the subpatches named in
# TAP_LAYOUT_SUBPATCHES, waits until they are drawn too, writes every item of
# every patch window to TAP_LAYOUT_OUT and quits Pd.
#
# One line per window:  window <TAB> title <TAB> width height
# one line per item:    item <TAB> type <TAB> tags <TAB> bbox <TAB> coords <TAB> text
# (the text with its line breaks written as \n).

namespace eval ::tap_layout {
    variable subpatches {}
    variable opened 0
}

proc ::tap_layout::windows {} {
    set found {}
    foreach w [winfo children .] {
        if {[winfo exists $w.c] && [winfo ismapped $w.c]} {
            lappend found $w
        }
    }
    return $found
}

proc ::tap_layout::write {} {
    set f [open $::env(TAP_LAYOUT_OUT) w]
    foreach w [::tap_layout::windows] {
        set c $w.c
        # the size Pd asked for, not the canvas widget's, which shrinks when
        # a scroll bar appears
        regexp {^(\d+)x(\d+)} [wm geometry $w] -> width height
        puts $f "window\t[wm title $w]\t$width $height"
        foreach item [$c find all] {
            set text ""
            if {[$c type $item] eq "text"} {
                set text [string map {"\n" "\\n" "\t" " "} [$c itemcget $item -text]]
            }
            puts $f "item\t[$c type $item]\t[$c gettags $item]\t[$c bbox $item]\t[$c coords $item]\t$text"
        }
    }
    close $f
}

proc ::tap_layout::poll {tries} {
    variable subpatches
    variable opened
    set wins [::tap_layout::windows]
    if {!$opened && [llength $wins] >= 1} {
        foreach name $subpatches {
            pdsend "pd-$name vis 1"
        }
        set opened 1
    }
    if {$tries > 0 && ($opened == 0 || [llength $wins] < 1 + [llength $subpatches])} {
        after 100 [list ::tap_layout::poll [expr {$tries - 1}]]
        return
    }
    # let every window take its size and draw its last item
    update
    after 300 {
        update
        ::tap_layout::write
        pdsend "pd quit"
    }
}

if {[info exists ::env(TAP_LAYOUT_OUT)]} {
    if {[info exists ::env(TAP_LAYOUT_SUBPATCHES)]} {
        set ::tap_layout::subpatches $::env(TAP_LAYOUT_SUBPATCHES)
    }
    after 200 [list ::tap_layout::poll 150]
}
