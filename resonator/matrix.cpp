/*
 * Allocates, frees and combines small matrices whose rows are separate blocks from Pd's allocator.
 * new_matrix returns a complete matrix or null, and the arithmetic relies on that by indexing rows
 * without testing them. Each arithmetic operation checks dimensions before it writes, so a refused
 * call leaves its output as it was and reports through the console and the return code.
 */
#include "resonator/matrix.h"

#include <m_pd.h>

namespace {

// Also takes a half-built matrix: getbytes zero-fills, so rows that were never allocated are null
// and skipped. The sizes given back come from rows and cols, which must therefore stay as they
// were at allocation.
void release_matrix(matrix *m)
{
    if (m->data) {
        for (int i = 0; i < m->rows; i++)
            if (m->data[i])
                freebytes(m->data[i], sizeof(float) * (size_t)m->cols);
        freebytes(m->data, sizeof(float *) * (size_t)m->rows);
    }
    freebytes(m, sizeof(matrix));
}

int dimension_error()
{
    post("dimension of matrices do not fit!");
    return MATRIX_DIMENSION_ERROR;
}

} // namespace

extern "C" {

matrix *new_matrix(int rows, int cols)
{
    matrix *m = (matrix *)getbytes(sizeof(matrix));
    if (!m) {
        post("Something wrong with creation of matrix");
        return nullptr;
    }
    // Tested before the casts to size_t below, which would turn a negative count into a huge one.
    if (cols < 1 || rows < 1) {
        post("lines/rows <= 0 ?!!");
        freebytes(m, sizeof(matrix));
        return nullptr;
    }
    m->rows = rows;
    m->cols = cols;
    m->data = (float **)getbytes(sizeof(float *) * (size_t)rows);
    if (!m->data) {
        post("Error while allocating memory for matrix.");
        release_matrix(m);
        return nullptr;
    }
    /* Every failed row is reported, then the half-built matrix is given
       back: no caller ever sees a matrix with a missing row. */
    bool complete = true;
    for (int i = 0; i < rows; i++) {
        m->data[i] = (float *)getbytes(sizeof(float) * (size_t)cols);
        if (!m->data[i]) {
            post("Error while allocating memory for matrix.");
            complete = false;
        }
    }
    if (!complete) {
        release_matrix(m);
        return nullptr;
    }
    return m;
}

// m must not be null, as its fields are read at once.
int destroy_matrix(matrix *m)
{
    release_matrix(m);
    return 0;
}

float getentry_matrix(const matrix *m, int row, int col)
{
    if (row >= 0 && col >= 0 && col < m->cols && row < m->rows)
        return m->data[row][col];
    // The 0 returned here looks like a stored zero; only the console line tells them apart.
    post("nonexistent entry!");
    return 0.0f;
}

int scalarmult_matrix(const matrix *in, matrix *out, float factor)
{
    if (out->rows != in->rows || out->cols != in->cols)
        return dimension_error();
    for (int i = 0; i < in->rows; i++)
        for (int j = 0; j < in->cols; j++)
            out->data[i][j] = in->data[i][j] * factor;
    return MATRIX_OK;
}

int add_matrix(const matrix *a, const matrix *b, matrix *out)
{
    if (a->cols != out->cols || a->rows != out->rows || a->rows != b->rows ||
        a->cols != b->cols)
        return dimension_error();
    for (int i = 0; i < a->rows; i++)
        for (int j = 0; j < a->cols; j++)
            out->data[i][j] = a->data[i][j] + b->data[i][j];
    return MATRIX_OK;
}

int multiply_matrix(const matrix *a, const matrix *b, matrix *out)
{
    if (out->rows != a->rows || b->rows != a->cols || out->cols != b->cols)
        return dimension_error();
    for (int i = 0; i < a->rows; i++)
        for (int j = 0; j < b->cols; j++) {
            // The output entry is itself the running sum, so it is overwritten while later entries
            // still need the inputs. That is why out must be neither a nor b.
            out->data[i][j] = 0.0f;
            for (int k = 0; k < a->cols; k++)
                out->data[i][j] = out->data[i][j] + a->data[i][k] * b->data[k][j];
        }
    return MATRIX_OK;
}

int transpose_matrix(const matrix *in, matrix *out)
{
    if (out->cols != in->rows || out->rows != in->cols)
        return dimension_error();
    if (in == out) {
        // The check above lets only square matrices get here. Starting j at i + 1 swaps each pair
        // across the diagonal once; a loop over all j would swap it twice and restore the input.
        for (int i = 0; i < out->rows; i++)
            for (int j = i + 1; j < out->cols; j++) {
                float t = out->data[i][j];
                out->data[i][j] = out->data[j][i];
                out->data[j][i] = t;
            }
        return MATRIX_OK;
    }
    for (int i = 0; i < in->rows; i++)
        for (int j = 0; j < in->cols; j++)
            out->data[j][i] = in->data[i][j];
    return MATRIX_OK;
}

int xproduct_matrix(const matrix *a, const matrix *b, matrix *out)
{
    if (out == a || out == b) {
        post("in-/out-matrix identical!");
        return MATRIX_DIMENSION_ERROR;
    }
    if (a->rows != 3 || a->cols != 1 || b->rows != 3 || b->cols != 1 ||
        out->rows != 3 || out->cols != 1)
        return dimension_error();
    const float a0 = a->data[0][0], a1 = a->data[1][0], a2 = a->data[2][0];
    const float b0 = b->data[0][0], b1 = b->data[1][0], b2 = b->data[2][0];
    // With a = (1, 0, 0) and b = (0, 1, 0) only a0 * b1 is nonzero, giving (0, 0, -1), the
    // negative of a x b.
    out->data[0][0] = a2 * b1 - a1 * b2;
    out->data[1][0] = a0 * b2 - a2 * b0;
    out->data[2][0] = a1 * b0 - a0 * b1;
    return MATRIX_OK;
}

} // extern "C"
