// The engine's basic module: shared types, normalization, sorting, voting,
// multi-match resolution and the export of matchings.
#ifndef CORRESPONDENCE_CORRSET_UTIL_H
#define CORRESPONDENCE_CORRSET_UTIL_H

#include "correspondence/corrset_types.h"
#include "support/parallel.h"

#include <newmat/newmat.h>

#include <cstddef>
#include <functional>
#include <vector>

// Centres a point set on its centroid and scales it to mean radius 1.
// Inputs:  vec_input  the set (by value, so the output may alias it)
// Outputs: vec_output the normalized copy; x4x4_normalize  the 4x4 matrix
//          that maps an input point (x, y, z, 1) to its normalized point
// Returns: false, with "ERROR: ..." on standard error, on an empty set
bool q_normalize_points(std::vector<Coord3D_PCM> vec_input, std::vector<Coord3D_PCM>& vec_output,
                        NEWMAT::Matrix& x4x4_normalize);

// Sorts values ascending, in place, exactly as the selection sort does
// (first minimum of the current arrangement, swap; NaN never moves by choice),
// in O(n log n): a sort of the values, then the selection sort's tie order.
// Inputs:  arr  values
// Outputs: arr  sorted; arr_index  the position each value came from
// Returns: false on an empty vector
bool q_sort1d(std::vector<double>& arr, std::vector<int>& arr_index);

// Sorts values ascending in place, to exactly the values q_sort1d gives
// (zero signs included), without the index.
// Inputs:  arr  values (may be empty)
// Outputs: arr  sorted
void q_sort1d_values(std::vector<double>& arr);

// The first k entries of the index q_sort1d would give, in O(k n) or less,
// without sorting the rest.
// Inputs:  arr  n values; k  0 .. n
// Outputs: arr_index_first  k positions: the position whose value ends at rank t
// Returns: false (output untouched, nothing printed) on an empty arr or k > n
bool q_sort1d_first_ranks(const std::vector<double>& arr, size_t k, std::vector<int>& arr_index_first);

// Sorts each row (or each column) of a matrix with q_sort1d, then reverses
// for descending order. Rows shorter than row 0 are sorted (and reversed)
// over their own length; column mode needs all rows as long as row 0.
// Inputs:  arr2d  R rows of C values; b_sort_every_row  rows or columns;
//          b_ascend  direction
// Outputs: arr2d sorted; arr2d_index  column (row mode) or row (column mode)
//          positions
// Returns: false, with "ERROR: ..." on standard error, on an empty matrix, a
//          failed row sort (an empty row) or a ragged matrix in column mode
bool q_sort2d(ValueMatrix& arr2d, IndexMatrix& arr2d_index, bool b_sort_every_row, bool b_ascend);

// Casts ranked votes: the 5 best columns of each row and the 5 best rows of
// each column get 5w, 4w, 3w, 2w, w (ranked as q_sort2d ranks them, taking
// only the first 5 selection steps of each row and column).
// Inputs:  arr_simmatrix  R x C scores, lower is better; n_voteunit  w
// Outputs: arr_votematrix  votes added (created zeroed when empty or of
//          another shape)
// Returns: false on an empty or ragged matrix or a failed sort
// With fewer than 5 rows (columns) only the ranks that exist vote.
bool q_vote_simmatrix(const ValueMatrix& arr_simmatrix, int n_voteunit, ValueMatrix& arr_votematrix);

// The engine's names of the support loops, kept for their callers.
inline int morph_thread_count()
{
    return morph::thread_count();
}
inline void morph_parallel_for(size_t n, size_t item_work, const std::function<void(size_t, size_t)>& body)
{
    morph::parallel_for(n, item_work, body);
}

// Clears every pair that shares its partner with another pair.
// Inputs:  arr1d_A2Bindex  match vector (entries -1 or below n_numberofB)
//          n_numberofB     number of points of the second set
// Outputs: arr1d_A2Bindex  every multi-matched entry set to -1; the count of
//          cleared pairs printed on standard output
// Returns: false, with "ERROR: Invalid input parameters! " on standard error
//          and the vector untouched, on an empty vector, n_numberofB < 1 or an
//          entry outside -1 .. n_numberofB-1
bool q_kill_allmultimatch(std::vector<int>& arr1d_A2Bindex, int n_numberofB);

// Keeps, of each multi-match, the pair of lowest cost (below 1000); the first
// of equal lowest costs stays, and a group with no cost below 1000 is kept whole.
// Inputs:  arr1d_A2Bindex  match vector; arr1d_A2Bcost  one cost per entry
//          (lower is better); n_numberofB  number of points of the second set
// Outputs: arr1d_A2Bindex  the other pairs of each group set to -1
// Returns: false, with "ERROR: Invalid input parameters! " and the vector
//          untouched, on empty input, n_numberofB < 1, fewer costs than entries
//          or an entry outside -1 .. n_numberofB-1
bool q_killbadmultimatch_keeplowestcost(std::vector<int>& arr1d_A2Bindex, const std::vector<double>& arr1d_A2Bcost,
                                        int n_numberofB);

// Keeps, of each multi-match, the pair of highest cost (above -1); lists
// the groups and the cleared pairs on standard output.
// Inputs:  as q_killbadmultimatch_keeplowestcost, higher cost is better
// Outputs: arr1d_A2Bindex  the other pairs of each group set to -1
// Returns: false on the same inputs as q_killbadmultimatch_keeplowestcost
bool q_kill_badmultimatch_keephigestcost(std::vector<int>& arr1d_A2Bindex, const std::vector<double>& arr1d_A2Bcost,
                                         int n_numberofB);

// Match export files. Each writer checks its inputs in a fixed order, prints
// the first failure as "ERROR: ..." on standard error and returns false
// without creating the file; a failed open or write also returns false. On
// success it prints "output registration result to <file> complete!".
// Output codes of the APO and marker writers: the digits name the sets, 1
// arr_1, 2 arr_2, 3 arr_2_invp (10, 20, 30, 12, 13, 23, 123); any other code
// writes no point.

// Writes each point of arr_1 as an SWC root (type 1) and its partner in
// arr_2, if any, as its child (type 4).
// Inputs:  arr_1, arr_2; arr1d_1to2index  one entry per point of arr_1, a
//          partner index into arr_2 or -1; filename
// Returns: false on an empty set, a wrong-sized or out-of-range matching, a
//          null name or a failed write
bool q_export_matches2swc(const std::vector<Coord3D_PCM>& arr_1, const std::vector<Coord3D_PCM>& arr_2,
                          const std::vector<int>& arr1d_1to2index, const char* filename);
// Writes the sets of the output code as APO cells numbered on over all sets:
// arr_1 red, arr_2 blue, the first |arr_2| points of arr_2_invp green.
// Returns: false on an empty arr_1 or arr_2, arr_2_invp shorter than arr_2,
//          a null name or a failed write
bool q_export_matches2apo(const std::vector<Coord3D_PCM>& arr_1, const std::vector<Coord3D_PCM>& arr_2,
                          const std::vector<Coord3D_PCM>& arr_2_invp, const char* filename, int n_outputflag);
// Writes marker blocks of L lines (the smallest power of ten above the
// larger set size): a blank block, then one block per set of the output
// code, coordinates shifted by +1.
// Returns: false on an empty arr_1 or arr_2, arr_2_invp not as long as arr_2,
//          a null name or a failed write
bool q_export_matches2marker(const std::vector<Coord3D_PCM>& arr_1, const std::vector<Coord3D_PCM>& arr_2,
                             const std::vector<Coord3D_PCM>& arr_2_invp, const char* filename, int n_outputflag);
// Writes the matched points of one set as markers: with output_flag 1 the
// points i of arr (arr_1) whose entry is not -1, with 2 the points of arr
// (arr_2) that the entries name.
// Returns: false on another flag, an empty set or matching, an index outside
//          arr, a null name or a failed write
bool q_export_validmarker(int output_flag, const std::vector<Coord3D_PCM>& arr, const std::vector<int>& arr1d_1to2index,
                          const char* filename);

#endif
