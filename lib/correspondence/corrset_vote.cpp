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
    const size_t R = arr_simmatrix.size();
    const size_t C = arr_simmatrix[0].size();
    if (arr_votematrix.empty()) {
        arr_votematrix.assign(R, std::vector<double>(C, 0.0));
    } else if (arr_votematrix.size() != R || !all_rows_have(arr_votematrix, C)) {
        morph::warn(run, "WARNING: Invalid input arr_votematrix size, orginal data will be deleted! \n");
        arr_votematrix.assign(R, std::vector<double>(C, 0.0));
    }

    // Only the first ranks of each row and column vote, so only those
    // selection steps are taken. A row or column shorter than the voting ranks
    // votes only the ranks it has.
    const size_t row_ranks = std::min(C, static_cast<size_t>(kVoteRanks));
    const size_t col_ranks = std::min(R, static_cast<size_t>(kVoteRanks));
    std::vector<int> rank_rows(R * row_ranks), rank_cols(C * col_ranks);
    morph::parallel_for(run.threads, R, C, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
            morph::first_ranks(arr_simmatrix[i].data(), C, row_ranks, &rank_rows[i * row_ranks]);
    });
    morph::parallel_for(run.threads, C, R, [&](size_t begin, size_t end) {
        morph::column_first_ranks(arr_simmatrix, begin, end, col_ranks, &rank_cols[begin * col_ranks]);
    });

    // Same order of additions as the full sorts' voting: rows, then columns.
    for (size_t i = 0; i < R; i++)
        for (size_t t = 0; t < row_ranks; t++)
            arr_votematrix[i][static_cast<size_t>(rank_rows[i * row_ranks + t])] +=
                static_cast<double>(kVoteRanks - static_cast<int>(t)) * n_voteunit;
    for (size_t j = 0; j < C; j++)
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
