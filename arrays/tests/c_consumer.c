/*
 * A C program using the array library through its header: one object of
 * each family is allocated, used and released.  Exit status 0 when every
 * check holds.
 */
#include <stdio.h>

#include "kalvoutil.h"

/* Collects failed checks in one counter, so a mismatch is printed and the run goes on to the next
   check; main turns the counter into the exit status at the end. The blocks in main are
   independent of each other. Each obtains an object with inclusive low and high bounds, indexes it
   directly with those bounds, and hands the same bounds to the matching release call. */
static int failures = 0;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "c_consumer: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    int i, j, k, l;

    double *v = cdvector(-2, 3);
    for (i = -2; i <= 3; ++i)
        check(v[i] == 0.0, "cdvector element not zero");
    for (i = -2; i <= 3; ++i)
        v[i] = i;
    /* Both ends are inclusive: slots 0 and 1 are cleared, while their neighbours -1 and 2 must
       keep the values stored by the loop. */
    zero_dvector(v, 0, 1);
    check(v[-1] == -1.0 && v[0] == 0.0 && v[1] == 0.0 && v[2] == 2.0, "zero_dvector range");
    free_dvector(v, -2, 3);

    long *sl = slvector(1, 4);
    for (i = 1; i <= 4; ++i)
        sl[i] = -i;
    check(sl[4] == -4, "slvector element");
    free_slvector(sl, 1, 4);

    double **m = dmatrix(0, 2, 1, 3);
    for (i = 0; i <= 2; ++i)
        for (j = 1; j <= 3; ++j)
            m[i][j] = 10 * i + j;
    check(&m[0][3] + 1 == &m[1][1], "dmatrix rows adjacent");
    check(m[2][3] == 23.0, "dmatrix element");
    free_dmatrix(m, 0, 2, 1, 3);

    float **f = matrix(1, 4, 1, 4);
    for (i = 1; i <= 4; ++i)
        for (j = 1; j <= 4; ++j)
            f[i][j] = (float)(10 * i + j);
    /* Takes rows 2..3 and columns 2..3 of f and renumbers them from 1, so s[1][1] is f[2][2] (22)
       and s[1][2] is f[2][3]. */
    float **s = submatrix(f, 2, 3, 2, 3, 1, 1);
    check(s[1][1] == 22.0f && s[2][2] == 33.0f, "submatrix aliases its source");
    s[1][2] = -1.0f;
    check(f[2][3] == -1.0f, "write through submatrix");
    free_submatrix(s, 1, 2, 1, 2);
    free_matrix(f, 1, 4, 1, 4);

    float storage[6] = {0, 1, 2, 3, 4, 5};
    /* Row-major over three columns: c[2][1] is storage[(2-1)*3 + (1-1)], that is storage[3]. */
    float **c = convert_matrix(storage, 1, 2, 1, 3);
    check(c[1][1] == 0.0f && c[1][3] == 2.0f && c[2][1] == 3.0f && c[2][3] == 5.0f,
          "convert_matrix over storage");
    free_convert_matrix(c, 1, 2, 1, 3);

    double ***t = cd3tensor(1, 2, 0, 1, -1, 1);
    for (i = 1; i <= 2; ++i)
        for (j = 0; j <= 1; ++j)
            for (k = -1; k <= 1; ++k)
                check(t[i][j][k] == 0.0, "cd3tensor element not zero");
    t[2][1][1] = 5.0;
    check(&t[1][1][1] + 1 == &t[2][0][-1], "d3tensor contiguous");
    free_d3tensor(t, 1, 2, 0, 1, -1, 1);

    double ****q = d4tensor(1, 2, 0, 1, 5, 6, -1, 0);
    for (i = 1; i <= 2; ++i)
        for (j = 0; j <= 1; ++j)
            for (k = 5; k <= 6; ++k)
                for (l = -1; l <= 0; ++l)
                    q[i][j][k][l] = 1.0;
    /* Every element was set to 1.0 first, so the zeros checked at the first and last elements can
       only come from this call. */
    zero_d4tensor(q, 1, 2, 0, 1, 5, 6, -1, 0);
    check(q[2][1][6][0] == 0.0 && q[1][0][5][-1] == 0.0, "zero_d4tensor");
    check(&q[1][1][6][0] + 1 == &q[2][0][5][-1], "d4tensor contiguous");
    free_d4tensor(q, 1, 2, 0, 1, 5, 6, -1, 0);

    return failures == 0 ? 0 : 1;
}
