/*
 * Defines mbstate_t as an opaque 128-byte record, aligned for long long.
 */
#ifndef TAP_MACOS_MBSTATE_T
#define TAP_MACOS_MBSTATE_T
typedef union {
  char __mbstate8[128];
  long long _mbstateL;
} __mbstate_t;
typedef __mbstate_t mbstate_t;
#endif
