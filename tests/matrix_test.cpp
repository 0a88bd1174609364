/*
 * Exercises creation, element access and arithmetic of the matrix code against exact results,
 * return codes and printed lines. Each test builds its operands through the fixture, which keeps
 * them for release at teardown, calls an operation that writes into a matrix the caller supplies,
 * then compares a row-by-row copy of the entries. Printed lines are drained on reading, so a check
 * sees just what was printed since the one before.
 */
#include "resonator/matrix.h"
#include "host/test_host.h"

#include <functional>
#include <initializer_list>

namespace {

using Lines = std::vector<std::string>;

class Matrix : public host::Fixture {
protected:
    // Fills row by row: with 2x3 and 1 to 6, the 4 lands in data[1][0]. Too few values leave the
    // remaining entries as new_matrix set them, and surplus ones are ignored. Sizes must be valid,
    // as the result is used without a null test.
    matrix *make(int rows, int cols, std::initializer_list<float> values = {})
    {
        matrix *m = new_matrix(rows, cols);
        auto it = values.begin();
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols && it != values.end(); j++)
                m->data[i][j] = *it++;
        made_.push_back(m);
        return m;
    }
    void TearDown() override
    {
        // Runs before the base teardown, so whatever that does finds these matrices already
        // released.
        for (matrix *m : made_)
            EXPECT_EQ(destroy_matrix(m), 0);
        host::Fixture::TearDown();
    }
    static std::vector<float> entries(const matrix *m)
    {
        std::vector<float> out;
        for (int i = 0; i < m->rows; i++)
            for (int j = 0; j < m->cols; j++)
                out.push_back(m->data[i][j]);
        return out;
    }

private:
    std::vector<matrix *> made_;
};

TEST_F(Matrix, NewIsZeroFilledAndEntriesAreBoundsTested)
{
    matrix *m = make(2, 1);
    EXPECT_EQ(m->rows, 2);
    EXPECT_EQ(m->cols, 1);
    m->data[1][0] = 3.5f;
    EXPECT_EQ(getentry_matrix(m, 0, 0), 0.0f);
    EXPECT_EQ(getentry_matrix(m, 1, 0), 3.5f);
    EXPECT_TRUE(host::take_lines().empty());
    // Row 2 and column 1 are the first indices past a 2x1 matrix, so an off-by-one in either bound
    // shows here.
    for (auto rc : {std::pair<int, int>{2, 0}, {0, 1}, {-1, 0}, {0, -1}})
        EXPECT_EQ(getentry_matrix(m, rc.first, rc.second), 0.0f);
    EXPECT_EQ(host::take_lines(), Lines(4, "nonexistent entry!"));
}

TEST_F(Matrix, BadSizesLeaveNothingAllocated)
{
    for (auto rc : {std::pair<int, int>{0, 1}, {2, 0}, {-1, 3}, {3, -2}}) {
        EXPECT_EQ(new_matrix(rc.first, rc.second), nullptr);
        EXPECT_EQ(host::take_lines(), Lines{"lines/rows <= 0 ?!!"});
    }
}

// Allocations of a 3x2 matrix: record, row table, three rows.
TEST_F(Matrix, EveryAllocationFailureIsReportedAndReleased)
{
    struct Case {
        size_t failing;
        Lines lines;
    };
    const Case cases[] = {
        {1, {"Something wrong with creation of matrix"}},
        {2, {"Error while allocating memory for matrix."}},
        {3, {"Error while allocating memory for matrix."}},
        {4, {"Error while allocating memory for matrix."}},
        {5, {"Error while allocating memory for matrix."}},
    };
    for (const Case &c : cases) {
        // Armed anew for each case, with the count starting over: 4 hits the second row, when the
        // record, table and first row must be given back.
        host::fail_allocation(c.failing);
        EXPECT_EQ(new_matrix(3, 2), nullptr) << "allocation " << c.failing;
        EXPECT_EQ(host::take_lines(), c.lines) << "allocation " << c.failing;
    }
    // One past the five allocations needed, so creation must succeed; a sixth allocation would
    // make it fail.
    host::fail_allocation(6);
    matrix *m = new_matrix(3, 2);
    ASSERT_NE(m, nullptr);
    host::fail_allocation(0);
    // Released by hand, since it was not built through make() and teardown does not know it.
    destroy_matrix(m);
}

TEST_F(Matrix, ArithmeticResults)
{
    matrix *a = make(2, 3, {1, 2, 3, 4, 5, 6});
    matrix *col = make(3, 1, {1, -1, 2});
    matrix *out21 = make(2, 1);
    EXPECT_EQ(multiply_matrix(a, col, out21), 0);
    EXPECT_EQ(entries(out21), (std::vector<float>{1 - 2 + 6, 4 - 5 + 12}));

    matrix *out32 = make(3, 2);
    EXPECT_EQ(transpose_matrix(a, out32), 0);
    EXPECT_EQ(entries(out32), (std::vector<float>{1, 4, 2, 5, 3, 6}));

    matrix *sq = make(2, 2, {1, 2, 3, 4});
    // In place, the pair must be swapped: copying entry by entry would overwrite the 3 with the 2
    // before reading it, giving 1, 2, 2, 4.
    EXPECT_EQ(transpose_matrix(sq, sq), 0);
    EXPECT_EQ(entries(sq), (std::vector<float>{1, 3, 2, 4}));

    EXPECT_EQ(scalarmult_matrix(sq, sq, 0.5f), 0);
    EXPECT_EQ(entries(sq), (std::vector<float>{0.5f, 1.5f, 1, 2}));
    // Both inputs and the output are one matrix; doubling undoes the halving above exactly.
    EXPECT_EQ(add_matrix(sq, sq, sq), 0);
    EXPECT_EQ(entries(sq), (std::vector<float>{1, 3, 2, 4}));

    matrix *ex = make(3, 1, {1, 0, 0}), *ey = make(3, 1, {0, 1, 0}), *z = make(3, 1);
    EXPECT_EQ(xproduct_matrix(ex, ey, z), 0);
    EXPECT_EQ(entries(z), (std::vector<float>{0, 0, -1})); // ey x ex
    // z still holds -1 from the call before, so zeros prove that the entries are written.
    EXPECT_EQ(xproduct_matrix(ex, ex, z), 0);
    EXPECT_EQ(entries(z), (std::vector<float>{0, 0, 0}));
    EXPECT_TRUE(host::take_lines().empty());
}

TEST_F(Matrix, DimensionErrorsLeaveTheOutputAlone)
{
    matrix *a23 = make(2, 3, {1, 2, 3, 4, 5, 6});
    matrix *b22 = make(2, 2, {1, 1, 1, 1});
    matrix *b24 = make(2, 4);
    matrix *o23 = make(2, 3, {9, 9, 9, 9, 9, 9});
    matrix *o22 = make(2, 2, {9, 9, 9, 9});
    matrix *o21 = make(2, 1, {9, 9});
    matrix *v3 = make(3, 1, {1, 2, 3});

    const Lines dim{"dimension of matrices do not fit!"};
    const Lines same{"in-/out-matrix identical!"};
    struct Case {
        const char *what;
        std::function<int()> call;
        matrix *out;
        Lines lines;
    };
    // The last two cases also have a 2x1 operand, yet expect only the identity message, so that
    // test has to come before the one on dimensions.
    const Case cases[] = {
        {"scale into other size", [&] { return scalarmult_matrix(a23, o22, 2); }, o22, dim},
        {"add, b has more columns", [&] { return add_matrix(a23, b24, o23); }, o23, dim},
        {"add, output of other size", [&] { return add_matrix(b22, b22, o23); }, o23, dim},
        {"multiply 2x3 by 2x3", [&] { return multiply_matrix(a23, a23, o23); }, o23, dim},
        {"transpose 2x3 into 2x3", [&] { return transpose_matrix(a23, o23); }, o23, dim},
        {"transpose 2x3 in place", [&] { return transpose_matrix(a23, a23); }, a23, dim},
        {"cross product of 2x1", [&] { return xproduct_matrix(o21, v3, o22); }, o22, dim},
        {"cross product into a", [&] { return xproduct_matrix(o21, v3, o21); }, o21, same},
        {"cross product into b", [&] { return xproduct_matrix(v3, o21, o21); }, o21, same},
    };
    for (const Case &c : cases) {
        // Copied afresh for each case, because the output may also be an input, as in the in-place
        // transpose.
        const std::vector<float> before = entries(c.out);
        EXPECT_EQ(c.call(), MATRIX_DIMENSION_ERROR) << c.what;
        EXPECT_EQ(host::take_lines(), c.lines) << c.what;
        EXPECT_EQ(entries(c.out), before) << c.what;
    }
}

} // namespace
