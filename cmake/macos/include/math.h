/*
 * Declares the C math functions in their three floating types, with the classification macros and
 * constants that go with them. Helper macros stamp out the prototypes of regular shape and are
 * undefined again, so that they do not leak into including code; mixed signatures are written out.
 * In C++ the classification macros depend on _LIBCPP_VERSION being defined already when this
 * header is first read, since the include guard skips later inclusions.
 */
#ifndef TAP_MACOS_MATH_H
#define TAP_MACOS_MATH_H
#ifdef __cplusplus
extern "C" {
#endif
/* each function in its double, float and long double forms */
#define TAP_MATH_1(name) double name(double); float name##f(float); long double name##l(long double);
/* TAP_MATH_2(pow) declares pow, powf and powl. */
#define TAP_MATH_2(name) double name(double, double); float name##f(float, float); \
  long double name##l(long double, long double);
/* For functions whose result is an integer whatever the argument: TAP_MATH_TO(long, lrint) gives
   three functions returning long. */
#define TAP_MATH_TO(type, name) type name(double); type name##f(float); type name##l(long double);
TAP_MATH_1(acos) TAP_MATH_1(asin) TAP_MATH_1(atan) TAP_MATH_2(atan2) TAP_MATH_1(cos) TAP_MATH_1(sin)
TAP_MATH_1(tan) TAP_MATH_1(acosh) TAP_MATH_1(asinh) TAP_MATH_1(atanh) TAP_MATH_1(cosh) TAP_MATH_1(sinh)
TAP_MATH_1(tanh) TAP_MATH_1(exp) TAP_MATH_1(exp2) TAP_MATH_1(expm1) TAP_MATH_1(log) TAP_MATH_1(log10)
TAP_MATH_1(log2) TAP_MATH_1(log1p) TAP_MATH_1(logb) TAP_MATH_1(fabs) TAP_MATH_1(cbrt) TAP_MATH_2(hypot)
TAP_MATH_2(pow) TAP_MATH_1(sqrt) TAP_MATH_1(erf) TAP_MATH_1(erfc) TAP_MATH_1(lgamma) TAP_MATH_1(tgamma)
TAP_MATH_1(ceil) TAP_MATH_1(floor) TAP_MATH_1(nearbyint) TAP_MATH_1(rint) TAP_MATH_1(round)
TAP_MATH_1(trunc) TAP_MATH_2(fmod) TAP_MATH_2(remainder) TAP_MATH_2(copysign) TAP_MATH_2(nextafter)
TAP_MATH_2(fdim) TAP_MATH_2(fmax) TAP_MATH_2(fmin)
TAP_MATH_TO(int, ilogb) TAP_MATH_TO(long, lrint) TAP_MATH_TO(long long, llrint) TAP_MATH_TO(long, lround)
TAP_MATH_TO(long long, llround)
#undef TAP_MATH_1
#undef TAP_MATH_2
#undef TAP_MATH_TO
double frexp(double, int *); float frexpf(float, int *); long double frexpl(long double, int *);
double ldexp(double, int); float ldexpf(float, int); long double ldexpl(long double, int);
double modf(double, double *); float modff(float, float *); long double modfl(long double, long double *);
double scalbn(double, int); float scalbnf(float, int); long double scalbnl(long double, int);
double scalbln(double, long); float scalblnf(float, long); long double scalblnl(long double, long);
/* The int receives the sign and at least the low three bits of the quotient, not the whole of it. */
double remquo(double, double, int *); float remquof(float, float, int *);
long double remquol(long double, long double, int *);
/* Rounds once, after the addition, so the result can differ from x * y + z. */
double fma(double, double, double); float fmaf(float, float, float);
long double fmal(long double, long double, long double);
double nexttoward(double, long double); float nexttowardf(float, long double);
long double nexttowardl(long double, long double);
double nan(const char *); float nanf(const char *); long double nanl(const char *);
#ifdef __cplusplus
}
#endif
/* macros in C and under libc++, which turns them into overloads; the
   plug-ins' own <cmath> has them as functions */
#if !defined(__cplusplus) || defined(_LIBCPP_VERSION)
#define fpclassify(x) __builtin_fpclassify(FP_NAN, FP_INFINITE, FP_NORMAL, FP_SUBNORMAL, FP_ZERO, x)
/* Reads the sign itself, so -0.0 counts as negative although -0.0 < 0 is false. */
#define signbit(x) __builtin_signbit(x)
#define isfinite(x) __builtin_isfinite(x)
#define isinf(x) __builtin_isinf(x)
#define isnan(x) __builtin_isnan(x)
#define isnormal(x) __builtin_isnormal(x)
/* Unlike the plain operators, these comparisons raise no invalid exception for a quiet NaN. */
#define isgreater(x, y) __builtin_isgreater(x, y)
#define isgreaterequal(x, y) __builtin_isgreaterequal(x, y)
#define isless(x, y) __builtin_isless(x, y)
#define islessequal(x, y) __builtin_islessequal(x, y)
#define islessgreater(x, y) __builtin_islessgreater(x, y)
#define isunordered(x, y) __builtin_isunordered(x, y)
#endif
typedef float float_t;
typedef double double_t;
#define HUGE_VAL __builtin_huge_val()
#define HUGE_VALF __builtin_huge_valf()
#define HUGE_VALL __builtin_huge_vall()
#define INFINITY __builtin_inff()
#define NAN __builtin_nanf("")
#define FP_NAN 1
#define FP_INFINITE 2
#define FP_ZERO 3
#define FP_NORMAL 4
#define FP_SUBNORMAL 5
/* INT_MIN, spelt as a subtraction because 2147483648 does not fit an int and would give the
   constant a wider type. */
#define FP_ILOGB0 (-2147483647 - 1)
/* The same value as FP_ILOGB0, so ilogb's result alone does not tell zero from NaN. */
#define FP_ILOGBNAN (-2147483647 - 1)
#define MATH_ERRNO 1
#define MATH_ERREXCEPT 2
/* Errors show in the floating-point exception flags; callers cannot rely on errno. */
#define math_errhandling MATH_ERREXCEPT
#endif
