// The initial matching the registration runs: Euclidean distance contexts
// with only one set's held whole, and of each similarity only the ranks that
// vote; with the checks, lines and memory refusal it shares with corrset_seed.
#ifndef CORRESPONDENCE_CORRSET_SEED_LEAN_H
#define CORRESPONDENCE_CORRSET_SEED_LEAN_H

#include "correspondence/corrset_types.h"
#include "support/run_context.h"

#include <newmat/newmat.h>

#include <cstddef>
#include <vector>

namespace morph
{

// Number of voter flags and constraint flags the engine reads.
constexpr int kFlagCount = 100;

// The progress lines of the nearest-neighbour, linear and histogram voters,
// in that order (the order in which they vote).
struct VoterLines {
    const char* compute_line;
    const char* vote_line;
};
constexpr int kVoterCount = 3;
extern const VoterLines kVoterLines[kVoterCount];

// The checks of the initial matching, in their order, each refusal with its
// line and recorded as an input failure.
// Inputs:  points_a, points_b; n_method  0 or 1; neighbour_count  checked in geodesic mode only;
//          arr_voter  100 flags, all of which count toward "at least one";
//          n_bin  > 1 when flag 2 (the histogram) is on
// Returns: false on the first refusal
bool seed_inputs_usable(const PointSet& points_a, const PointSet& points_b, int n_method, int neighbour_count,
                        const int arr_voter[kFlagCount], int n_bin, RunContext& run);

// Refuses a run of sets of n_a and n_b points that needs `need` bytes, more
// than the memory left, naming both sizes and the figures.
// Returns: false, recorded as a memory failure
bool seed_memory_fits(size_t n_a, size_t n_b, double need, RunContext& run);

// The line and failure of an allocation that ran out during the matching.
void report_seed_out_of_memory(size_t n_a, size_t n_b, RunContext& run);

// Step 1 of the matching: normalizes A, then B.
// Outputs: points_a_norm, points_b_norm, x4x4_a_norm, x4x4_b_norm
// Returns: false, with its line, when either set cannot be normalized
bool normalize_seed_sets(const PointSet& points_a, const PointSet& points_b, PointSet& points_a_norm,
                         PointSet& points_b_norm, NEWMAT::Matrix& x4x4_a_norm, NEWMAT::Matrix& x4x4_b_norm,
                         RunContext& run);

// The refusal of a matching that no voter voted in (flags set, but none of
// the first three): the ranking sort's lines, as it would refuse the empty
// vote matrix.
void refuse_empty_votes(RunContext& run);

// corrset_seed's normalized sets, matrices and initial match in Euclidean
// mode, bit for bit, with the same lines, without its distance and vote
// matrices: only B's contexts are held whole (A's are rebuilt in blocks) and
// of each similarity only the voting ranks are kept.
// Inputs:  points_a, points_b  more than 4 points each; arr_voter  100 flags,
//          entries 0, 1, 2 switch the nearest-neighbour, linear and histogram
//          voters; n_bin  > 1 when the histogram voter is on
// Outputs: points_a_norm, points_b_norm, x4x4_a_norm, x4x4_b_norm  the normalized
//          sets and their matrices; match_a_to_b  |A| entries, the partner
//          in B or -1
// Returns: false, with "ERROR: ..." through the run's sink and the failure
//          recorded in run, as corrset_seed refuses and fails; the memory
//          refusal is measured against corrset_seed_lean_peak_bytes
// Peak memory: about |B| x |B| doubles.
bool corrset_seed_streamed(const PointSet& points_a, const PointSet& points_b, const int arr_voter[kFlagCount],
                           int n_bin, PointSet& points_a_norm, PointSet& points_b_norm, NEWMAT::Matrix& x4x4_a_norm,
                           NEWMAT::Matrix& x4x4_b_norm, std::vector<int>& match_a_to_b, morph::RunContext& run);

// Bytes corrset_seed_streamed needs for sets of n_a and n_b points, run on
// `threads` threads (0: every core).
double corrset_seed_lean_peak_bytes(size_t n_a, size_t n_b, int threads);

} // namespace morph

#endif
