/*
 * Declares a few formatting, output and file calls; FILE stays incomplete, so including code can
 * only hold pointers to it.
 */
#ifndef TAP_MACOS_STDIO_H
#define TAP_MACOS_STDIO_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef struct __sFILE FILE;
#define EOF (-1)
int snprintf(char *str, size_t size, const char *format, ...);
int sprintf(char *str, const char *format, ...);
int printf(const char *format, ...);
int puts(const char *s);
int remove(const char *path);
int rename(const char *old, const char *new_name);
#ifdef __cplusplus
}
#endif
#endif
