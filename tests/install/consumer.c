/* A C program built against an installed kalvoutil through pkg-config:
 * offset vectors, a matrix with negative bounds and a cleared tensor,
 * checked element by element, then released. */
#include <stdio.h>
#include <kalvoutil.h>

static int failures;

static void expect(int ok, const char *what)
{
    if (!ok) {
        printf("FAIL %s\n", what);
        failures++;
    }
}

int main(void)
{
    double *v = cdvector(1, 10);
    int *w = ivector(-5, 5);
    int **m = imatrix(-1, 1, -2, 2);
    double ***t = cd3tensor(0, 1, 0, 2, 1, 3);

    for (int i = 1; i <= 10; i++)
        expect(v[i] == 0.0, "cdvector clears its elements");
    for (int i = -5; i <= 5; i++)
        w[i] = i * i;
    expect(w[-5] == 25 && w[0] == 0 && w[5] == 25, "ivector over [-5..5]");
    for (int i = -1; i <= 1; i++)
        for (int j = -2; j <= 2; j++)
            m[i][j] = 10 * i + j;
    expect(m[-1][-2] == -12 && m[1][2] == 12, "imatrix corners");
    expect(&m[0][2] + 1 == &m[1][-2], "matrix rows are adjacent");
    expect(t[1][2][3] == 0.0, "cd3tensor clears its elements");
    t[1][2][3] = 1.5;
    expect(&t[0][0][1] + 17 == &t[1][2][3], "tensor elements are contiguous");

    free_d3tensor(t, 0, 1, 0, 2, 1, 3);
    free_imatrix(m, -1, 1, -2, 2);
    free_ivector(w, -5, 5);
    free_dvector(v, 1, 10);
    if (failures == 0)
        printf("ok\n");
    return failures != 0;
}
