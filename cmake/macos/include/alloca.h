/*
 * Declares alloca, then routes calls to the compiler builtin, which takes stack space.
 */
#ifndef TAP_MACOS_ALLOCA_H
#define TAP_MACOS_ALLOCA_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
void *alloca(size_t size);
#ifdef __cplusplus
}
#endif
#undef alloca
#define alloca(size) __builtin_alloca(size)
#endif
