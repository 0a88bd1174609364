/*
 * Runs the registered GoogleTest tests, with the float mode set beforehand.
 */
#include "test_host.h"

int main(int argc, char **argv)
{
    host::set_pd_float_mode();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
