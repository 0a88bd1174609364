// msvcrt's rand() and srand() for a Linux process, through LD_PRELOAD: the
// Linux reference Pd of a Windows Pd then draws the modes' dither from the
// same sequence as the Windows plug-ins do (checked under wine by
// rand_probe). msvcrt keeps the state per thread; Pd draws from one.
extern "C" {

static unsigned int msvcrt_state = 1;

void srand(unsigned int seed)
{
    msvcrt_state = seed;
}

int rand(void)
{
    msvcrt_state = msvcrt_state * 214013u + 2531011u;
    return (int)((msvcrt_state >> 16) & 0x7fff);
}
}
