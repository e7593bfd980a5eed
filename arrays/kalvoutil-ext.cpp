// kalvoutil-ext - slvector, the cleared allocators, the zeroing routines
// and the double tensors.  Layout and size checks: kalvoutil-layout.h.
//
// The cleared allocators take their element blocks zeroed from the heap
// instead of writing every element: a large range (jackstat's per-group
// arrays over [1..JACK]) then costs only address space until it is used,
// and every element still reads as zero.
#include "kalvoutil.h"

#include "kalvoutil-layout.h"

using kalvo::Fill;

namespace {

// The double 3-index allocators report their tables with the words of
// f3tensor and their element block with their own.
constexpr kalvo::TensorTexts d3tensor_texts{"allocation failure 1 in f3tensor()",
                                            "allocation failure 2 in f3tensor()",
                                            "allocation failure 3 in d3tensor()", nullptr};

constexpr kalvo::TensorTexts d4tensor_texts{
    "allocation failure 1 in d4tensor()", "allocation failure 2 in d4tensor()",
    "allocation failure 3 in d4tensor()", "allocation failure 4 in d4tensor()"};

} // namespace

// slvector reports with the words of lvector.
long *slvector(int low, int high)
{
    return kalvo::offset_vector<long>(low, high, Fill::none, "allocation failure in lvector()");
}

int *civector(int low, int high)
{
    return kalvo::offset_vector<int>(low, high, Fill::zero, "allocation failure in ivector()");
}

double *cdvector(int low, int high)
{
    return kalvo::offset_vector<double>(low, high, Fill::zero, "allocation failure in dvector()");
}

void free_slvector(long *v, int low, int)
{
    kalvo::release_vector(v, low);
}

void zero_dvector(double *v, int low, int high)
{
    kalvo::zero_run(v, low, high);
}

void zero_ivector(int *v, int low, int high)
{
    kalvo::zero_run(v, low, high);
}

int **cimatrix(int row_low, int row_high, int col_low, int col_high)
{
    return kalvo::offset_matrix<int>(row_low, row_high, col_low, col_high, Fill::zero);
}

double **cdmatrix(int row_low, int row_high, int col_low, int col_high)
{
    return kalvo::offset_matrix<double>(row_low, row_high, col_low, col_high, Fill::zero);
}

void zero_dmatrix(double **m, int row_low, int row_high, int col_low, int col_high)
{
    kalvo::zero_matrix(m, row_low, row_high, col_low, col_high);
}

void zero_imatrix(int **m, int row_low, int row_high, int col_low, int col_high)
{
    kalvo::zero_matrix(m, row_low, row_high, col_low, col_high);
}

double ***d3tensor(int row_low, int row_high, int col_low, int col_high, int dep_low,
                   int dep_high)
{
    return kalvo::offset_3tensor<double>(row_low, row_high, col_low, col_high, dep_low, dep_high,
                                         Fill::none, d3tensor_texts);
}

double ***cd3tensor(int row_low, int row_high, int col_low, int col_high, int dep_low,
                    int dep_high)
{
    return kalvo::offset_3tensor<double>(row_low, row_high, col_low, col_high, dep_low, dep_high,
                                         Fill::zero, d3tensor_texts);
}

void free_d3tensor(double ***t, int row_low, int, int col_low, int, int dep_low, int)
{
    kalvo::release_3tensor(t, row_low, col_low, dep_low);
}

void zero_d3tensor(double ***t, int row_low, int row_high, int col_low, int col_high,
                   int dep_low, int dep_high)
{
    kalvo::zero_3tensor(t, row_low, row_high, col_low, col_high, dep_low, dep_high);
}

double ****d4tensor(int low1, int high1, int low2, int high2, int low3, int high3, int low4,
                    int high4)
{
    return kalvo::offset_4tensor<double>(low1, high1, low2, high2, low3, high3, low4, high4,
                                         Fill::none, d4tensor_texts);
}

double ****cd4tensor(int low1, int high1, int low2, int high2, int low3, int high3, int low4,
                     int high4)
{
    return kalvo::offset_4tensor<double>(low1, high1, low2, high2, low3, high3, low4, high4,
                                         Fill::zero, d4tensor_texts);
}

void free_d4tensor(double ****q, int low1, int, int low2, int, int low3, int, int low4, int)
{
    kalvo::release_4tensor(q, low1, low2, low3, low4);
}

void zero_d4tensor(double ****q, int low1, int high1, int low2, int high2, int low3, int high3,
                   int low4, int high4)
{
    kalvo::zero_4tensor(q, low1, high1, low2, high2, low3, high3, low4, high4);
}
