/* The audio engine compiled for springtap_res~, its contact law inlined. */
#include "linear_contact/springtap_res.h"
#include "engine/schedule.h"

template void tap_engine_run<linear_tap>(tap_engine *e, const tap_block *b);
template void tap_engine_calibrate<linear_tap>(const linear_tap::interactor *model);
