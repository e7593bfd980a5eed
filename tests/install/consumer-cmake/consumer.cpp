// A C++ program built against an installed kalvoutil through
// find_package: the header's C linkage, offset vectors and matrices,
// a view into a matrix and a cleared 4-index tensor.
#include <kalvoutil.h>

#include <cstdio>

namespace {

int failures = 0;

void expect(bool ok, const char *what)
{
    if (!ok) {
        std::printf("FAIL %s\n", what);
        ++failures;
    }
}

}  // namespace

int main()
{
    double *e = dvector(0, 9);
    for (int i = 0; i <= 9; ++i)
        e[i] = 0.25 * i;
    expect(e[9] == 2.25, "dvector over [0..9]");

    float **m = matrix(1, 4, 1, 4);
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j)
            m[i][j] = static_cast<float>(10 * i + j);
    float **view = submatrix(m, 2, 3, 2, 3, 1, 1);
    expect(view[1][1] == 22.0f && view[2][2] == 33.0f, "submatrix reads its source");
    view[1][2] = -1.0f;
    expect(m[2][3] == -1.0f, "submatrix writes through to its source");

    double ****q = cd4tensor(1, 2, 0, 1, 5, 6, -1, 0);
    expect(q[2][1][6][0] == 0.0, "cd4tensor clears its elements");
    zero_d4tensor(q, 1, 2, 0, 1, 5, 6, -1, 0);

    free_d4tensor(q, 1, 2, 0, 1, 5, 6, -1, 0);
    free_submatrix(view, 1, 2, 1, 2);
    free_matrix(m, 1, 4, 1, 4);
    free_dvector(e, 0, 9);
    if (failures == 0)
        std::printf("ok\n");
    return failures != 0;
}
