/*
 * Turns a matrix of scores into ranked votes, added to a second matrix of the same shape. After
 * the shape checks, threads pick the leading ranks of the rows, then of the columns, into two flat
 * tables, each block filling its own slice. The votes are added afterwards on the calling thread,
 * so no two threads write one cell and the order of additions is fixed. The form without a run
 * forwards to the other with a temporary one.
 */
#include "correspondence/corrset_vote.h"

#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_first_ranks.h"
#include "support/parallel.h"

#include <algorithm>

namespace morph
{

using morph::all_rows_have;

bool vote_similarity_matrix(const ValueMatrix& arr_simmatrix, int n_voteunit, ValueMatrix& arr_votematrix,
                            morph::RunContext& run)
{
    if (arr_simmatrix.empty() || arr_simmatrix[0].empty() || !all_rows_have(arr_simmatrix, arr_simmatrix[0].size())) {
        morph::complain(run, "ERROR: Invalid input arr_simmatrix size! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::vote);
        return false;
    }
    const size_t n_rows = arr_simmatrix.size();
    const size_t n_cols = arr_simmatrix[0].size();
    // A matrix of the right shape keeps what it holds, so repeated calls can sum the votes of
    // several similarity matrices.
    if (arr_votematrix.empty()) {
        arr_votematrix.assign(n_rows, std::vector<double>(n_cols, 0.0));
    } else if (arr_votematrix.size() != n_rows || !all_rows_have(arr_votematrix, n_cols)) {
        morph::warn(run, "WARNING: Invalid input arr_votematrix size, orginal data will be deleted! \n");
        arr_votematrix.assign(n_rows, std::vector<double>(n_cols, 0.0));
    }

    // Only the first ranks of each row and column vote, so only those
    // selection steps are taken. A row or column shorter than the voting ranks
    // votes only the ranks it has.
    const size_t row_ranks = std::min(n_cols, static_cast<size_t>(kVoteRanks));
    const size_t col_ranks = std::min(n_rows, static_cast<size_t>(kVoteRanks));
    // Rank t of row i lies at i * row_ranks + t: with 5 ranks, row 2 owns entries 10 to 14.
    std::vector<int> rank_rows(n_rows * row_ranks), rank_cols(n_cols * col_ranks);
    morph::parallel_for(run.threads, n_rows, n_cols, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
            morph::first_ranks(arr_simmatrix[i].data(), n_cols, row_ranks, &rank_rows[i * row_ranks]);
    });
    morph::parallel_for(run.threads, n_cols, n_rows, [&](size_t begin, size_t end) {
        morph::column_first_ranks(arr_simmatrix, begin, end, col_ranks, &rank_cols[begin * col_ranks]);
    });

    // Same order of additions as the full sorts' voting: rows, then columns.
    for (size_t i = 0; i < n_rows; i++)
        for (size_t t = 0; t < row_ranks; t++)
            arr_votematrix[i][static_cast<size_t>(rank_rows[i * row_ranks + t])] +=
                static_cast<double>(kVoteRanks - static_cast<int>(t)) * n_voteunit;
    // A cell can gain from both loops: with a unit of 2, a cell ranked first in its row and in its
    // column gets 10 + 10 = 20.
    for (size_t j = 0; j < n_cols; j++)
        for (size_t t = 0; t < col_ranks; t++)
            arr_votematrix[static_cast<size_t>(rank_cols[j * col_ranks + t])][j] +=
                static_cast<double>(kVoteRanks - static_cast<int>(t)) * n_voteunit;
    return true;
}

bool vote_similarity_matrix(const ValueMatrix& arr_simmatrix, int n_voteunit, ValueMatrix& arr_votematrix)
{
    morph::RunContext run;
    return vote_similarity_matrix(arr_simmatrix, n_voteunit, arr_votematrix, run);
}

} // namespace morph
