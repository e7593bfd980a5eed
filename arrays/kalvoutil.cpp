// kalvoutil - the fatal error routine, the plain vector and matrix
// allocators, f3tensor, the float matrix views and their release routines.
// Layout and size checks: kalvoutil-layout.h.
#include "kalvoutil.h"

#include <cstdio>
#include <cstdlib>

#include "kalvoutil-layout.h"

using kalvo::Fill;

// exit, not _exit: buffered output of the caller reaches its destination.
void kalvoerror(const char *error_text)
{
    std::fputs("Kalvo run-time error...\n", stderr);
    std::fprintf(stderr, "%s\n", error_text);
    std::fputs("...now exiting to system...\n", stderr);
    std::exit(1);
}

float *vector(int low, int high)
{
    return kalvo::offset_vector<float>(low, high, Fill::none, "allocation failure in vector()");
}

int *ivector(int low, int high)
{
    return kalvo::offset_vector<int>(low, high, Fill::none, "allocation failure in ivector()");
}

unsigned char *cvector(int low, int high)
{
    return kalvo::offset_vector<unsigned char>(low, high, Fill::none,
                                               "allocation failure in cvector()");
}

unsigned long *lvector(int low, int high)
{
    return kalvo::offset_vector<unsigned long>(low, high, Fill::none,
                                               "allocation failure in lvector()");
}

double *dvector(int low, int high)
{
    return kalvo::offset_vector<double>(low, high, Fill::none, "allocation failure in dvector()");
}

void free_vector(float *v, int low, int)
{
    kalvo::release_vector(v, low);
}

void free_ivector(int *v, int low, int)
{
    kalvo::release_vector(v, low);
}

void free_cvector(unsigned char *v, int low, int)
{
    kalvo::release_vector(v, low);
}

void free_lvector(unsigned long *v, int low, int)
{
    kalvo::release_vector(v, low);
}

void free_dvector(double *v, int low, int)
{
    kalvo::release_vector(v, low);
}

float **matrix(int row_low, int row_high, int col_low, int col_high)
{
    return kalvo::offset_matrix<float>(row_low, row_high, col_low, col_high, Fill::none);
}

double **dmatrix(int row_low, int row_high, int col_low, int col_high)
{
    return kalvo::offset_matrix<double>(row_low, row_high, col_low, col_high, Fill::none);
}

int **imatrix(int row_low, int row_high, int col_low, int col_high)
{
    return kalvo::offset_matrix<int>(row_low, row_high, col_low, col_high, Fill::none);
}

void free_matrix(float **m, int row_low, int, int col_low, int)
{
    kalvo::release_matrix(m, row_low, col_low);
}

void free_dmatrix(double **m, int row_low, int, int col_low, int)
{
    kalvo::release_matrix(m, row_low, col_low);
}

void free_imatrix(int **m, int row_low, int, int col_low, int)
{
    kalvo::release_matrix(m, row_low, col_low);
}

// Row new_row_low + k of the view is row old_row_low + k of the source,
// shifted so that column new_col_low lands on the source's old_col_low.
// Only the source's row pointers are read; old_col_high is not needed.
float **submatrix(float **source, int old_row_low, int old_row_high, int old_col_low, int,
                  int new_row_low, int new_col_low)
{
    const long long rows = kalvo::range_count(old_row_low, old_row_high);
    float **table = kalvo::take_block<float *>({rows}, Fill::none,
                                               "allocation failure in submatrix()");
    const long long shift = static_cast<long long>(old_col_low) - new_col_low;
    for (long long k = 0; k < rows; ++k)
        table[1 + k] = kalvo::shifted(kalvo::at(source, old_row_low + k), shift);
    return kalvo::handle_of(table, new_row_low);
}

// The caller's storage has no spare slot: element (row_low, col_low) is
// storage[0], so the first row pointer is storage moved back by col_low.
float **convert_matrix(float *storage, int row_low, int row_high, int col_low, int col_high)
{
    const long long rows = kalvo::range_count(row_low, row_high);
    const long long cols = kalvo::range_count(col_low, col_high);
    float **table = kalvo::take_block<float *>({rows}, Fill::none,
                                               "allocation failure in convert_matrix()");
    kalvo::fill_table(table, rows, kalvo::shifted(storage, -static_cast<long long>(col_low)),
                      cols);
    return kalvo::handle_of(table, row_low);
}

void free_submatrix(float **b, int row_low, int, int, int)
{
    kalvo::release_vector(b, row_low);
}

void free_convert_matrix(float **b, int row_low, int, int, int)
{
    kalvo::release_vector(b, row_low);
}

float ***f3tensor(int row_low, int row_high, int col_low, int col_high, int dep_low, int dep_high)
{
    static constexpr kalvo::TensorTexts texts{"allocation failure 1 in f3tensor()",
                                              "allocation failure 2 in f3tensor()",
                                              "allocation failure 3 in f3tensor()", nullptr};
    return kalvo::offset_3tensor<float>(row_low, row_high, col_low, col_high, dep_low, dep_high,
                                        Fill::none, texts);
}

void free_f3tensor(float ***t, int row_low, int, int col_low, int, int dep_low, int)
{
    kalvo::release_3tensor(t, row_low, col_low, dep_low);
}
