/*
 * Makes errno an assignable expression through __error(), which yields the calling thread's own
 * slot.
 */
#ifndef TAP_MACOS_ERRNO_H
#define TAP_MACOS_ERRNO_H
#ifdef __cplusplus
extern "C" {
#endif
int *__error(void);
#ifdef __cplusplus
}
#endif
#define errno (*__error())
#define ENOMEM 12
#define EINVAL 22
#define EDOM 33
#define ERANGE 34
#define EAGAIN 35
#define EILSEQ 92
#endif
