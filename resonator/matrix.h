/* Small dense single-precision matrix, stored row by row.
   Inside the plug-ins it serves as a 2x1 response vector: row 0 the
   displacement response, row 1 the velocity response. */
#ifndef RESONATOR_MATRIX_H
#define RESONATOR_MATRIX_H

#include "resonator/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct matrix {
    int rows;      /* number of rows, >= 1 */
    int cols;      /* number of columns, >= 1 */
    float **data;  /* rows pointers, each to cols floats */
} matrix;

/* Status of the arithmetic operations. */
#define MATRIX_OK 0
#define MATRIX_DIMENSION_ERROR 666

/* A zero-filled rows x cols matrix, or null (bad size or no memory: nothing
   stays allocated). */
TAP_EXPORT matrix *new_matrix(int rows, int cols);
/* Releases every row, the row table and the record; returns 0. */
TAP_EXPORT int destroy_matrix(matrix *m);
/* Entry (row, col), or 0 with "nonexistent entry!" when it does not exist. */
float getentry_matrix(const matrix *m, int row, int col);

/* out = in * factor (out may be in). Argument order: input, output, factor. */
TAP_EXPORT int scalarmult_matrix(const matrix *in, matrix *out, float factor);
/* out = a + b (out may be a or b). */
TAP_EXPORT int add_matrix(const matrix *a, const matrix *b, matrix *out);
/* out = a x b; out must be a third matrix. */
TAP_EXPORT int multiply_matrix(const matrix *a, const matrix *b, matrix *out);
/* out = transpose of in; in place when out is in (square only). */
TAP_EXPORT int transpose_matrix(const matrix *in, matrix *out);
/* out = b x a for 3x1 vectors: the second argument is the left factor. */
TAP_EXPORT int xproduct_matrix(const matrix *a, const matrix *b, matrix *out);

#ifdef __cplusplus
}
#endif

#endif
