/*
 * kalvoutil.h - offset-indexed vectors, matrices and tensors.
 *
 * Every array is addressed over inclusive index ranges that the caller
 * chooses, for example v[1..n] or m[-2..2][0..9], through a plain pointer
 * handle: v[i], m[i][j], t[i][j][k], q[i][j][k][l].  The handle can be
 * passed wherever a plain pointer to the element type is expected.
 *
 * Layout
 *   Each heap block holds one spare slot (slot 0) followed by the elements
 *   or pointers in row-major order.  A vector over [low..high] is one block
 *   of high-low+2 elements; element i is slot i-low+1.  A matrix is a row
 *   table (row_count+1 pointers) and an element block
 *   (row_count*col_count+1 elements); a 3-index tensor adds one pointer
 *   table, a 4-index tensor two.  The elements of every array form one
 *   contiguous run, so the first element's address can be handed to code
 *   that expects a flat array.  The library never reads or writes a spare
 *   slot and stores no bounds: the caller passes the same bounds to the
 *   zeroing and release routines.
 *
 * Ranges
 *   Bounds are any ints, negative ones and the ends of int included.  Every
 *   range must satisfy low <= high; a vector's range may also be empty
 *   (high = low - 1: a block of the spare slot only, no element).  A block
 *   whose byte size cannot be represented in size_t, or whose range has
 *   high < low - 1, is never requested: the allocator ends the run through
 *   kalvoerror with that block's failure text, as for a refused block.
 *   Handles lie outside their blocks unless low is 1; only the elements
 *   (and row pointers) of the ranges may be reached through them.
 *
 * Ownership
 *   The caller owns what an allocator returns until it gives it back, at
 *   most once, with the release routine named below and the allocation's
 *   bounds.  Views (submatrix, convert_matrix) own only their row table.
 *   Releasing is optional; blocks that are never released live until the
 *   process ends.
 *
 * Failure
 *   No routine returns an error.  When the heap refuses a block the
 *   allocator calls kalvoerror with its failure text (given below per
 *   routine and block), which writes three lines to standard error and
 *   ends the process through exit(1).
 *
 * The header compiles as C (C99 or later) and as C++; all routines have
 * C linkage.  The library keeps no state and is safe to use from several
 * threads on different arrays.
 */
#ifndef KALVOUTIL_H
#define KALVOUTIL_H

#if defined(__cplusplus)
#define KALVO_NORETURN [[noreturn]]
extern "C" {
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KALVO_NORETURN _Noreturn
#elif defined(__GNUC__)
#define KALVO_NORETURN __attribute__((noreturn))
#else
#define KALVO_NORETURN
#endif

/*
 * Writes "Kalvo run-time error...", error_text and "...now exiting to
 * system..." as three lines on standard error, then exit(1), so open
 * streams are flushed.
 */
KALVO_NORETURN void kalvoerror(const char *error_text);

/* ---- Vectors: one block of high-low+2 elements; handle[low..high]. ----
 *
 *  allocator   element          on return  release        failure text
 *  vector      float            not set    free_vector    "allocation failure in vector()"
 *  ivector     int              not set    free_ivector   "allocation failure in ivector()"
 *  cvector     unsigned char    not set    free_cvector   "allocation failure in cvector()"
 *  lvector     unsigned long    not set    free_lvector   "allocation failure in lvector()"
 *  dvector     double           not set    free_dvector   "allocation failure in dvector()"
 *  slvector    long             not set    free_slvector  "allocation failure in lvector()"
 *  civector    int              all 0      free_ivector   "allocation failure in ivector()"
 *  cdvector    double           all 0.0    free_dvector   "allocation failure in dvector()"
 *
 * The cleared allocators take zeroed memory from the heap, so an unused
 * range costs no more than address space.  Release gives back
 * handle + (low - 1), the block's start; high is not read.
 */
float *vector(int low, int high);
int *ivector(int low, int high);
unsigned char *cvector(int low, int high);
unsigned long *lvector(int low, int high);
double *dvector(int low, int high);
long *slvector(int low, int high);
int *civector(int low, int high);
double *cdvector(int low, int high);

void free_vector(float *v, int low, int high);
void free_ivector(int *v, int low, int high);
void free_cvector(unsigned char *v, int low, int high);
void free_lvector(unsigned long *v, int low, int high);
void free_dvector(double *v, int low, int high);
void free_slvector(long *v, int low, int high);

/* v[i] = 0 for every i in [low..high]; nothing when low > high. */
void zero_dvector(double *v, int low, int high);
void zero_ivector(int *v, int low, int high);

/* ---- Matrices: m[row_low..row_high][col_low..col_high]. ----
 *
 * Two blocks: the row table (row_count+1 pointers) and the element block
 * (row_count*col_count+1 elements, rows adjacent).
 *
 *  allocator  element  on return  release       row table / element block failure text
 *  matrix     float    not set    free_matrix   "allocation failure 1 in matrix()" /
 *  dmatrix    double   not set    free_dmatrix  "allocation failure 2 in matrix()"
 *  imatrix    int      not set    free_imatrix  (the same two texts for all five)
 *  cimatrix   int      all 0      free_imatrix
 *  cdmatrix   double   all 0.0    free_dmatrix
 *
 * Release gives back the element block, then the row table; only the low
 * bounds are read.
 */
float **matrix(int row_low, int row_high, int col_low, int col_high);
double **dmatrix(int row_low, int row_high, int col_low, int col_high);
int **imatrix(int row_low, int row_high, int col_low, int col_high);
int **cimatrix(int row_low, int row_high, int col_low, int col_high);
double **cdmatrix(int row_low, int row_high, int col_low, int col_high);

void free_matrix(float **m, int row_low, int row_high, int col_low, int col_high);
void free_dmatrix(double **m, int row_low, int row_high, int col_low, int col_high);
void free_imatrix(int **m, int row_low, int row_high, int col_low, int col_high);

/*
 * A view: element (new_row_low + r, new_col_low + c) is
 * source[old_row_low + r][old_col_low + c] for r in
 * [0..old_row_high-old_row_low].  Owns only its row table; old_col_high is
 * not read.  Failure text "allocation failure in submatrix()".
 * Release with free_submatrix(view, new_row_low, ...).
 */
float **submatrix(float **source, int old_row_low, int old_row_high,
                  int old_col_low, int old_col_high, int new_row_low, int new_col_low);

/*
 * A matrix over the caller's contiguous storage (no spare slot there):
 * element (i, j) is storage[(i - row_low) * col_count + (j - col_low)].
 * Owns only its row table; storage stays the caller's.  Failure text
 * "allocation failure in convert_matrix()".
 */
float **convert_matrix(float *storage, int row_low, int row_high, int col_low, int col_high);

/* Give back the row table only; only row_low (the view's own) is read. */
void free_submatrix(float **b, int row_low, int row_high, int col_low, int col_high);
void free_convert_matrix(float **b, int row_low, int row_high, int col_low, int col_high);

/* m[i][j] = 0 for every (i, j) in the ranges, which may be a part of the
 * matrix's own; an empty range in either index writes nothing. */
void zero_dmatrix(double **m, int row_low, int row_high, int col_low, int col_high);
void zero_imatrix(int **m, int row_low, int row_high, int col_low, int col_high);

/* ---- 3-index tensors: t[row_low..row_high][col_low..col_high][dep_low..dep_high]. ----
 *
 * Three blocks: top table, middle table, element block.
 *
 *  allocator  element  on return  release        failure texts, blocks 1 / 2 / 3
 *  f3tensor   float    not set    free_f3tensor  "allocation failure 1 in f3tensor()" /
 *                                                "allocation failure 2 in f3tensor()" /
 *                                                "allocation failure 3 in f3tensor()"
 *  d3tensor   double   not set    free_d3tensor  "allocation failure 1 in f3tensor()" /
 *  cd3tensor  double   all 0.0    free_d3tensor  "allocation failure 2 in f3tensor()" /
 *                                                "allocation failure 3 in d3tensor()"
 *
 * t[i] has the shape of a matrix over the last two ranges and owns
 * nothing.  Release gives back the element block, the middle table, then
 * the top table; only the low bounds are read.
 */
float ***f3tensor(int row_low, int row_high, int col_low, int col_high,
                  int dep_low, int dep_high);
double ***d3tensor(int row_low, int row_high, int col_low, int col_high,
                   int dep_low, int dep_high);
double ***cd3tensor(int row_low, int row_high, int col_low, int col_high,
                    int dep_low, int dep_high);

void free_f3tensor(float ***t, int row_low, int row_high, int col_low, int col_high,
                   int dep_low, int dep_high);
void free_d3tensor(double ***t, int row_low, int row_high, int col_low, int col_high,
                   int dep_low, int dep_high);
/* Every element in the three ranges becomes 0.0; empty range: nothing. */
void zero_d3tensor(double ***t, int row_low, int row_high, int col_low, int col_high,
                   int dep_low, int dep_high);

/* ---- 4-index tensors of double: q[low1..high1][low2..high2][low3..high3][low4..high4]. ----
 *
 * Four blocks: level-1, level-2 and level-3 tables, element block.
 *
 *  allocator  on return  release        failure texts, blocks 1 / 2 / 3 / 4
 *  d4tensor   not set    free_d4tensor  "allocation failure 1 in d4tensor()" ...
 *  cd4tensor  all 0.0    free_d4tensor  "allocation failure 4 in d4tensor()"
 *
 * Release gives back the four blocks from the element block outwards;
 * only the low bounds are read.
 */
double ****d4tensor(int low1, int high1, int low2, int high2,
                    int low3, int high3, int low4, int high4);
double ****cd4tensor(int low1, int high1, int low2, int high2,
                     int low3, int high3, int low4, int high4);

void free_d4tensor(double ****q, int low1, int high1, int low2, int high2,
                   int low3, int high3, int low4, int high4);
/* Every element in the four ranges becomes 0.0; empty range: nothing. */
void zero_d4tensor(double ****q, int low1, int high1, int low2, int high2,
                   int low3, int high3, int low4, int high4);

#if defined(__cplusplus)
}
#endif

#endif /* KALVOUTIL_H */
