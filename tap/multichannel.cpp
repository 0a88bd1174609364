#include "tap/multichannel.h"

#ifdef _WIN32
#include <windows.h>
#endif

/* signal_setmultiout exists from Pd 0.54 on. On ELF and Mach-O a weak
   reference binds it when the plug-in is loaded and leaves it null in an
   older Pd (a dlsym would tie the Linux builds to the glibc 2.34 that
   moved it into libc). A PE import cannot be weak: there it is looked up in
   the module that holds Pd's own functions. */
typedef void (*setmultiout_fn)(t_signal **sig, int nchans);
#ifndef _WIN32
extern "C" void signal_setmultiout(t_signal **sig, int nchans) __attribute__((weak));
#endif

namespace {

setmultiout_fn setmultiout = nullptr;

setmultiout_fn lookup_setmultiout()
{
#ifdef _WIN32
    HMODULE pd = nullptr;
    /* post is imported from Pd's DLL (pd.dll, pd64.dll), so its address lies
       in that module */
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCSTR)(void *)&post, &pd))
        return nullptr;
    return (setmultiout_fn)(void *)GetProcAddress(pd, "signal_setmultiout");
#else
    return &signal_setmultiout;
#endif
}

/* The start of Pd 0.54's t_signal: a channel count follows the rate. Pd
   0.53's has other fields there, so it is read only in a multichannel Pd. */
struct signal_0_54 {
    int length;
    t_sample *vec;
    t_float sr;
    int nchans;
};

#ifdef CLASS_MULTICHANNEL /* compiled against Pd 0.54's header or later */
static_assert(offsetof(t_signal, s_vec) == offsetof(signal_0_54, vec) &&
                  offsetof(t_signal, s_sr) == offsetof(signal_0_54, sr) &&
                  offsetof(t_signal, s_nchans) == offsetof(signal_0_54, nchans),
              "t_signal as Pd 0.54 lays it out");
static_assert(CLASS_MULTICHANNEL == TAP_CLASS_MULTICHANNEL, "Pd's multichannel class flag");
#endif

int channels_of(const t_signal *s)
{
    if (!setmultiout)
        return 1;
    const int n = ((const signal_0_54 *)(const void *)s)->nchans;
    return n > 1 ? n : 1;
}

/* w: the input's nchans vectors of n samples, nchans, n, the sum vector */
t_int *sum_channels(t_int *w)
{
    const t_sample *in = (const t_sample *)w[1];
    const int nchans = (int)w[2], n = (int)w[3];
    t_sample *sum = (t_sample *)w[4];
    for (int j = 0; j < n; j++)
        sum[j] = in[j];
    for (int c = 1; c < nchans; c++) {
        const t_sample *ch = in + (size_t)c * (size_t)n;
        for (int j = 0; j < n; j++)
            sum[j] += ch[j];
    }
    return w + 5;
}

} // namespace

bool tap_find_multichannel(void)
{
    int major = 0, minor = 0, bugfix = 0;
    sys_getversion(&major, &minor, &bugfix);
    setmultiout = (major > 0 || minor >= 54) ? lookup_setmultiout() : nullptr;
    return setmultiout != nullptr;
}

bool tap_host_multichannel(void)
{
    return setmultiout != nullptr;
}

void tap_make_outputs(t_signal **out, int n_outlets, int nchans)
{
    if (!setmultiout)
        return;
    for (int i = 0; i < n_outlets; i++)
        setmultiout(&out[i], nchans);
}

void destroy_tap_channel_sums(tap_channel_sums *sums)
{
    if (sums)
        freebytes(sums, sums->bytes);
}

void tap_dsp_inputs(tap_channel_sums **sums, t_signal **in, int n, const char *name,
                    t_sample *vecs[3])
{
    bool several = false;
    for (int k = 0; k < 3; k++) {
        vecs[k] = in[k]->s_vec;
        several = several || channels_of(in[k]) > 1;
    }
    if (!several || n <= 0)
        return;
    if (!*sums || (*sums)->n != n) {
        destroy_tap_channel_sums(*sums);
        const size_t bytes = sizeof(tap_channel_sums) + sizeof(t_sample) * 3 * (size_t)n;
        *sums = (tap_channel_sums *)getbytes(bytes);
        if (!*sums) {
            post("%s: Something wrong with creation of the sums of multichannel inputs; each "
                 "reads its first channel.",
                 name);
            return;
        }
        (*sums)->bytes = bytes;
        (*sums)->n = n;
        t_sample *at = (t_sample *)(*sums + 1);
        for (int k = 0; k < 3; k++, at += n)
            (*sums)->sum[k] = at;
    }
    for (int k = 0; k < 3; k++) {
        const int nchans = channels_of(in[k]);
        if (nchans > 1) {
            vecs[k] = (*sums)->sum[k];
            dsp_add(sum_channels, 4, in[k]->s_vec, (t_int)nchans, (t_int)n, vecs[k]);
        }
    }
}
