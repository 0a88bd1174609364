/*
 * Declares the C memory and string functions; lengths count bytes, and the str functions without
 * one rely on a terminating zero.
 */
#ifndef TAP_MACOS_STRING_H
#define TAP_MACOS_STRING_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
void *memcpy(void *dst, const void *src, size_t n);
/* Allows the two ranges to overlap, which memcpy does not. */
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *b, int c, size_t len);
int memcmp(const void *s1, const void *s2, size_t n);
size_t strlen(const char *s);
char *strchr(const char *s, int c);
int strcmp(const char *s1, const char *s2);
int strncmp(const char *s1, const char *s2, size_t n);
void *memchr(const void *s, int c, size_t n);
char *strrchr(const char *s, int c);
char *strpbrk(const char *s, const char *charset);
char *strstr(const char *big, const char *little);
char *strcpy(char *dst, const char *src);
/* Writes no terminator when src has len or more characters, and pads with zeros when it is
   shorter. */
char *strncpy(char *dst, const char *src, size_t len);
char *strcat(char *s1, const char *s2);
char *strncat(char *s1, const char *s2, size_t n);
int strcoll(const char *s1, const char *s2);
size_t strxfrm(char *s1, const char *s2, size_t n);
size_t strspn(const char *s, const char *charset);
size_t strcspn(const char *s, const char *charset);
/* Keeps its position between calls in hidden shared state, so two scans cannot be interleaved. */
char *strtok(char *str, const char *sep);
char *strerror(int errnum);
#ifdef __cplusplus
}
#endif
#endif
