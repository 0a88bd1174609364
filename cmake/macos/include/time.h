/*
 * Declares the C time types and the calls that read clocks, convert between time_t and calendar
 * fields, and format them.
 */
#ifndef TAP_MACOS_TIME_H
#define TAP_MACOS_TIME_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef unsigned long clock_t;
typedef long time_t;
struct timespec {
  time_t tv_sec;
  long tv_nsec;
};
struct tm {
  /* Months count from 0 and years from 1900: March 2024 is tm_mon 2, tm_year 124. */
  int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
  long tm_gmtoff;
  char *tm_zone;
};
#define CLOCKS_PER_SEC 1000000
clock_t clock(void);
time_t time(time_t *tloc);
double difftime(time_t time1, time_t time0);
time_t mktime(struct tm *timeptr);
/* The result points to static storage that later calls may overwrite, so copy it to keep it. */
struct tm *gmtime(const time_t *clock);
struct tm *localtime(const time_t *clock);
char *asctime(const struct tm *timeptr);
char *ctime(const time_t *clock);
size_t strftime(char *s, size_t maxsize, const char *format, const struct tm *timeptr);
#ifdef __cplusplus
}
#endif
#endif
