/*
 * Declares the general C utilities: allocation, process exit, number parsing, integer division,
 * searching, sorting and random numbers. Including it brings in the alloca macro as well.
 */
#ifndef TAP_MACOS_STDLIB_H
#define TAP_MACOS_STDLIB_H
#include <stddef.h>
#include <alloca.h>
#ifdef __cplusplus
extern "C" {
#endif
#define RAND_MAX 0x7fffffff
#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
typedef struct { int quot, rem; } div_t;
typedef struct { long quot, rem; } ldiv_t;
typedef struct { long long quot, rem; } lldiv_t;
int rand(void);
void srand(unsigned int seed);
void abort(void) __attribute__((noreturn));
void exit(int) __attribute__((noreturn));
void _Exit(int) __attribute__((noreturn));
int atexit(void (*)(void));
void *malloc(size_t size);
void *calloc(size_t count, size_t size);
/* On failure the result is null and the old block stays allocated, so keep the old pointer until
   the result is checked. */
void *realloc(void *ptr, size_t size);
void free(void *ptr);
/* The alignment must be a power of two and a multiple of sizeof(void *); errors are returned, and
   free releases the block. */
int posix_memalign(void **memptr, size_t alignment, size_t size);
char *getenv(const char *name);
int system(const char *command);
int abs(int); long labs(long); long long llabs(long long);
div_t div(int, int); ldiv_t ldiv(long, long); lldiv_t lldiv(long long, long long);
/* These cannot report bad input: text without a number gives 0, while the strto forms tell where
   parsing stopped. */
double atof(const char *); int atoi(const char *); long atol(const char *); long long atoll(const char *);
double strtod(const char *, char **); float strtof(const char *, char **);
long double strtold(const char *, char **);
long strtol(const char *, char **, int); long long strtoll(const char *, char **, int);
unsigned long strtoul(const char *, char **, int);
unsigned long long strtoull(const char *, char **, int);
void *bsearch(const void *, const void *, size_t, size_t, int (*)(const void *, const void *));
void qsort(void *, size_t, size_t, int (*)(const void *, const void *));
#ifdef __cplusplus
}
#endif
#endif
