#ifndef TAP_MACOS_STDIO_H
#define TAP_MACOS_STDIO_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef struct __sFILE FILE;
int snprintf(char *str, size_t size, const char *format, ...);
int sprintf(char *str, const char *format, ...);
#ifdef __cplusplus
}
#endif
#endif
