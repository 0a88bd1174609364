/*
 * Declares the thread calls needed to start a thread with a chosen stack size and detach state,
 * and then to join or detach it. An attribute record must pass through pthread_attr_init before
 * the other calls use it. Failures come back as the return value, not through errno.
 */
#ifndef TAP_MACOS_PTHREAD_H
#define TAP_MACOS_PTHREAD_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
/* the layouts of 64-bit macOS: opaque records of these sizes */
struct _opaque_pthread_attr_t {
  /* 8 + 56 = 64 bytes, which the system library fills in itself, so the size must stay. */
  long __sig;
  char __opaque[56];
};
typedef struct _opaque_pthread_attr_t pthread_attr_t;
typedef struct _opaque_pthread_t *pthread_t;
#define PTHREAD_CREATE_JOINABLE 1
#define PTHREAD_CREATE_DETACHED 2
int pthread_attr_init(pthread_attr_t *attr);
int pthread_attr_destroy(pthread_attr_t *attr);
int pthread_attr_setstacksize(pthread_attr_t *attr, size_t stacksize);
int pthread_attr_setdetachstate(pthread_attr_t *attr, int detachstate);
int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start_routine)(void *),
                   void *arg);
int pthread_join(pthread_t thread, void **value_ptr);
int pthread_detach(pthread_t thread);
#ifdef __cplusplus
}
#endif
#endif
