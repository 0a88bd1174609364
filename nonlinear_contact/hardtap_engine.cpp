/* The audio engine compiled for hardtap_res~, its contact law inlined. */
#include "nonlinear_contact/hardtap_res.h"
#include "engine/schedule.h"

template void tap_engine_run<nonlinear_tap>(tap_engine *e, const tap_block *b);
template void tap_engine_calibrate<nonlinear_tap>(const nonlinear_tap::interactor *model);
