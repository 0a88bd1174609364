// TEMPORARY stand-in for the analysis until its branch lands; not to be committed for good.
#include "analysis/modal_fit.h"
#include <unistd.h>
namespace modal_fit {
// Gives a fixed answer whatever the samples hold: fit steps through ten progress reports, looking
// for a cancel before each, and writes up to three constant modes; describe puts its status into
// words.
const char *describe(status s)
{
    switch (s) {
    case fit_ok: return "ok";
    case fit_empty: return "the recording is empty";
    case fit_silent: return "the recording is silent";
    case fit_too_short: return "the recording ends before the body has decayed";
    case fit_bad_settings: return "bad settings";
    case fit_cancelled: return "cancelled";
    default: return "no memory";
    }
}
status fit(const float *, std::size_t n, const settings &s, mode *out, report *info)
{
    if (n == 0) return fit_empty;
    for (int i = 0; i < 10; i++) {
        if (s.cancel && *s.cancel) return fit_cancelled;
        if (s.progress) s.progress(s.user, i / 10.0);
        usleep(20000);
    }
    const mode fixed[3] = {{440, 0.5, 1, 0}, {1210, 0.3, 0.5, -6}, {2500, 0.2, 0.25, -12}};
    // Asked for 2 modes it writes the first 2, asked for 32 it writes 3, so out never needs more
    // room than settings.modes.
    int k = s.modes < 3 ? s.modes : 3;
    for (int i = 0; i < k; i++) out[i] = fixed[i];
    if (info) { info->found = k; info->resolvable = 3; }
    return fit_ok;
}
}
