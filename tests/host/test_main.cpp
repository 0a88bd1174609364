#include "test_host.h"

#include <xmmintrin.h>

void host::set_pd_float_mode()
{
    _mm_setcsr(_mm_getcsr() | 0x8040);
}

int main(int argc, char **argv)
{
    host::set_pd_float_mode();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
