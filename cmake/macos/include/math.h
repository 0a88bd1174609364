#ifndef TAP_MACOS_MATH_H
#define TAP_MACOS_MATH_H
#ifdef __cplusplus
extern "C" {
#endif
double sqrt(double x);
float sqrtf(float x);
double pow(double x, double y);
double floor(double x);
double fabs(double x);
float fabsf(float x);
#ifdef __cplusplus
}
#else
/* C++ has these as functions in <cmath> */
#define isfinite(x) __builtin_isfinite(x)
#define isinf(x) __builtin_isinf(x)
#define isnan(x) __builtin_isnan(x)
#endif
#define HUGE_VAL __builtin_huge_val()
#define HUGE_VALF __builtin_huge_valf()
#define INFINITY __builtin_inff()
#define NAN __builtin_nanf("")
#endif
