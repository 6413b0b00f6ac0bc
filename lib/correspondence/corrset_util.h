// The engine's basic module: shared types, normalization, sorting, voting,
// multi-match removal and the export of matchings (whose code is built with
// the whole pipeline, in corrset). Each part has its own header; this one
// gathers them.
#ifndef CORRESPONDENCE_CORRSET_UTIL_H
#define CORRESPONDENCE_CORRSET_UTIL_H

#include "correspondence/corrset_first_ranks.h"
#include "correspondence/corrset_multimatch.h"
#include "correspondence/corrset_normalize.h"
#include "correspondence/corrset_sort.h"
#include "correspondence/corrset_types.h"
#include "correspondence/corrset_vote.h"
#include "support/parallel.h"
#include "support/run_context.h"

#include <newmat/newmat.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace morph
{

// Match export files. Each writer checks its inputs in a fixed order, says
// the first failure as an "ERROR: ..." message and returns false without
// creating the file; a failed open or write also returns false. On success it
// prints "output registration result to <file> complete!" as progress. The
// forms without a run use the default sink.
// Output codes of the APO and marker writers: the digits name the sets, 1
// arr_1, 2 arr_2, 3 arr_2_invp (10, 20, 30, 12, 13, 23, 123); any other code
// writes no point.

// Writes each point of arr_1 as an SWC root (type 1) and its partner in
// arr_2, if any, as its child (type 4).
// Inputs:  arr_1, arr_2; arr1d_1to2index  one entry per point of arr_1, a
//          partner index into arr_2 or -1; filename
// Returns: false on an empty set, a wrong-sized or out-of-range matching, a
//          null name or a failed write
bool export_matches_swc(const std::vector<MatchPoint>& arr_1, const std::vector<MatchPoint>& arr_2,
                        const std::vector<int>& arr1d_1to2index, const char* filename, morph::RunContext& run);
bool export_matches_swc(const std::vector<MatchPoint>& arr_1, const std::vector<MatchPoint>& arr_2,
                        const std::vector<int>& arr1d_1to2index, const char* filename);
// Writes the sets of the output code as APO cells numbered on over all sets:
// arr_1 red, arr_2 blue, the first |arr_2| points of arr_2_invp green.
// Returns: false on an empty arr_1 or arr_2, arr_2_invp shorter than arr_2,
//          a null name or a failed write
bool export_matches_apo(const std::vector<MatchPoint>& arr_1, const std::vector<MatchPoint>& arr_2,
                        const std::vector<MatchPoint>& arr_2_invp, const char* filename, int n_outputflag,
                        morph::RunContext& run);
bool export_matches_apo(const std::vector<MatchPoint>& arr_1, const std::vector<MatchPoint>& arr_2,
                        const std::vector<MatchPoint>& arr_2_invp, const char* filename, int n_outputflag);
// Writes marker blocks of L lines (the smallest power of ten above the
// larger set size): a blank block, then one block per set of the output
// code, coordinates shifted by +1.
// Returns: false on an empty arr_1 or arr_2, arr_2_invp not as long as arr_2,
//          a null name or a failed write
bool export_matches_marker(const std::vector<MatchPoint>& arr_1, const std::vector<MatchPoint>& arr_2,
                           const std::vector<MatchPoint>& arr_2_invp, const char* filename, int n_outputflag,
                           morph::RunContext& run);
bool export_matches_marker(const std::vector<MatchPoint>& arr_1, const std::vector<MatchPoint>& arr_2,
                           const std::vector<MatchPoint>& arr_2_invp, const char* filename, int n_outputflag);
// Writes the matched points of one set as markers: with output_flag 1 the
// points i of arr (arr_1) whose entry is not -1, with 2 the points of arr
// (arr_2) that the entries name.
// Returns: false on another flag, an empty set or matching, an index outside
//          arr, a null name or a failed write
bool export_matched_markers(int output_flag, const std::vector<MatchPoint>& arr,
                            const std::vector<int>& arr1d_1to2index, const char* filename, morph::RunContext& run);
bool export_matched_markers(int output_flag, const std::vector<MatchPoint>& arr,
                            const std::vector<int>& arr1d_1to2index, const char* filename);

} // namespace morph

#endif
