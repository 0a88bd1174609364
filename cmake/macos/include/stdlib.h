#ifndef TAP_MACOS_STDLIB_H
#define TAP_MACOS_STDLIB_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
#define RAND_MAX 0x7fffffff
int rand(void);
void srand(unsigned int seed);
void abort(void) __attribute__((noreturn));
#ifdef __cplusplus
}
#endif
#endif
