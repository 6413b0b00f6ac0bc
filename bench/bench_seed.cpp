// The initial matching's routines against their straightforward versions:
// sorting every row of a distance matrix, voting, and the three context
// comparisons, on n x n matrices built from random point sets; and the
// streamed initial match of a real neuron against a moved copy of itself.
// Set MORPH_THREADS=1 to time one thread.
#include "correspondence/corrset_streamed_vote.h"
#include "correspondence/corrset_util.h"
#include "tests/oracles/corrset_oracles.h"
#include "tests/oracles/pipeline/corrset_seed.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace
{

// The sizes the figures are quoted at.
constexpr int kSizes[] = {500, 1000, 2000};
constexpr int kHistogramBins = 10;

morph::PointSet random_points(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    morph::PointSet p(static_cast<size_t>(n));
    for (morph::MatchPoint& q : p) q = {u(rng), u(rng), u(rng)};
    return p;
}

morph::ValueMatrix distances(int n, unsigned seed)
{
    morph::ValueMatrix d;
    morph::euclidean_distance_matrix(random_points(n, seed), d);
    return d;
}

morph::ValueMatrix contexts(int n, unsigned seed)
{
    morph::ValueMatrix d = distances(n, seed);
    for (auto& row : d) morph::sorted_values(row);
    return d;
}

// A similarity matrix as the pipeline votes with: nearest-neighbour scores.
morph::ValueMatrix similarities(int n)
{
    morph::ValueMatrix sim;
    compare_contexts_nearest(contexts(n, 1), contexts(n, 2), sim);
    return sim;
}

template <bool kFast> void BM_SortRows(benchmark::State& state)
{
    const morph::ValueMatrix d = distances(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) {
        // The copy to sort is made outside the timing.
        state.PauseTiming();
        morph::ValueMatrix m = d;
        morph::IndexMatrix index;
        state.ResumeTiming();
        if (kFast)
            morph::sort_rows(m, index, true, true);
        else
            sort_rows_oracle(m, index, true, true);
        benchmark::DoNotOptimize(m.data());
    }
}

template <bool kFast> void BM_Vote(benchmark::State& state)
{
    const morph::ValueMatrix sim = similarities(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        morph::ValueMatrix votes;
        if (kFast)
            morph::vote_similarity_matrix(sim, 1, votes);
        else
            vote_similarity_matrix_oracle(sim, 1, votes);
        benchmark::DoNotOptimize(votes.data());
    }
}

// method 0: nearest neighbour, 1: linear, 2: histogram.
template <bool kFast, int kMethod> void BM_Context(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const morph::ValueMatrix contexts_a = contexts(n, 1), contexts_b = contexts(n, 2);
    for (auto _ : state) {
        morph::ValueMatrix sim;
        if (kMethod == 0)
            kFast ? compare_contexts_nearest(contexts_a, contexts_b, sim)
                  : compare_contexts_nearest_oracle(contexts_a, contexts_b, sim);
        if (kMethod == 1)
            kFast ? compare_contexts_linear(contexts_a, contexts_b, sim)
                  : compare_contexts_linear_oracle(contexts_a, contexts_b, sim);
        if (kMethod == 2)
            kFast ? compare_contexts_histogram(contexts_a, contexts_b, kHistogramBins, sim)
                  : compare_contexts_histogram_oracle(contexts_a, contexts_b, kHistogramBins, sim);
        benchmark::DoNotOptimize(sim.data());
    }
}

// Voting of the nearest-neighbour (kLinear false) or linear scores: pruned,
// or the full matrix scored and then voted.
template <bool kPruned, bool kLinear> void BM_ContextVote(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const morph::ValueMatrix contexts_a = contexts(n, 1), contexts_b = contexts(n, 2);
    for (auto _ : state) {
        morph::ValueMatrix votes;
        if (kPruned) {
            morph::vote_contexts_resampled(contexts_a, contexts_b, kLinear, votes);
        } else {
            morph::ValueMatrix sim;
            kLinear ? compare_contexts_linear(contexts_a, contexts_b, sim)
                    : compare_contexts_nearest(contexts_a, contexts_b, sim);
            morph::vote_similarity_matrix(sim, 1, votes);
        }
        benchmark::DoNotOptimize(votes.data());
    }
}

// Node positions of a real neuron, n of them evenly spaced in file order.
morph::PointSet neuron_points(size_t n)
{
    std::ifstream in(MORPH_BENCH_NEURON);
    morph::PointSet all;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, type;
        morph::MatchPoint p;
        if (line.empty() || line[0] == '#' || !(fields >> id >> type >> p.x >> p.y >> p.z)) continue;
        all.push_back(p);
    }
    morph::PointSet some;
    for (size_t i = 0; i < n && !all.empty(); i++) some.push_back(all[i * all.size() / n]);
    return some;
}

// The neuron rotated, scaled and jittered as a second tracing of it would
// be; with every kDropEvery-th point left out when `fewer`.
morph::PointSet moved_copy(const morph::PointSet& points, bool fewer)
{
    constexpr size_t kDropEvery = 40;
    constexpr double kAngle = 0.6, kScale = 1.08, kJitter = 0.3;
    std::mt19937 rng(3);
    std::normal_distribution<double> jitter(0.0, kJitter);
    morph::PointSet moved;
    for (size_t i = 0; i < points.size(); i++) {
        if (fewer && i % kDropEvery == kDropEvery - 1) continue;
        const morph::MatchPoint& p = points[i];
        moved.push_back({kScale * (std::cos(kAngle) * p.x - std::sin(kAngle) * p.y) + jitter(rng),
                         kScale * (std::sin(kAngle) * p.x + std::cos(kAngle) * p.y) + jitter(rng),
                         kScale * p.z + jitter(rng)});
    }
    return moved;
}

// The exact initial match of treepair without sampling: all three voters on
// normalized sets of equal sizes (kFewer false) or with 2.5 % fewer points
// in the second set.
template <bool kFewer> void BM_StreamedMatch(benchmark::State& state)
{
    const morph::PointSet points = neuron_points(static_cast<size_t>(state.range(0)));
    morph::PointSet contexts_a, contexts_b;
    NEWMAT::Matrix unused;
    morph::normalize_point_set(moved_copy(points, kFewer), contexts_a, unused);
    morph::normalize_point_set(points, contexts_b, unused);
    morph::ContextVoters voters;
    voters.nn = voters.linear = voters.histogram = true;
    voters.n_bin = kHistogramBins;
    for (auto _ : state) {
        std::vector<int> match;
        morph::streamed_initial_match(contexts_a, contexts_b, voters, 0, match);
        benchmark::DoNotOptimize(match.data());
    }
}

template <bool kFast> void BM_Seed(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const morph::PointSet contexts_a = random_points(n, 1), contexts_b = random_points(n, 2);
    int voters[morph::kFlagCount] = {1, 1, 1};
    for (auto _ : state) {
        morph::PointSet An, Bn;
        NEWMAT::Matrix Am, Bm;
        morph::ValueMatrix dA, dB, votes;
        std::vector<int> match;
        if (kFast)
            corrset_seed(contexts_a, contexts_b, 0, 0, voters, kHistogramBins, An, Bn, Am, Bm, dA, dB, votes, match);
        else
            corrset_seed_oracle(contexts_a, contexts_b, 0, 0, voters, kHistogramBins, An, Bn, Am, Bm, dA, dB, votes,
                                match);
        benchmark::DoNotOptimize(match.data());
    }
}

// The straightforward versions take seconds to minutes at the largest size:
// one iteration each.
void fast_sizes(benchmark::internal::Benchmark* b)
{
    for (int n : kSizes) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void oracle_sizes(benchmark::internal::Benchmark* b)
{
    fast_sizes(b);
    b->Iterations(1);
}

} // namespace

BENCHMARK_TEMPLATE(BM_SortRows, true)->Apply(fast_sizes);
BENCHMARK_TEMPLATE(BM_SortRows, false)->Apply(oracle_sizes);
BENCHMARK_TEMPLATE(BM_Vote, true)->Apply(fast_sizes);
BENCHMARK_TEMPLATE(BM_Vote, false)->Apply(oracle_sizes);
BENCHMARK_TEMPLATE(BM_Context, true, 0)->Apply(fast_sizes);
BENCHMARK_TEMPLATE(BM_Context, false, 0)->Apply(oracle_sizes);
BENCHMARK_TEMPLATE(BM_Context, true, 1)->Apply(fast_sizes);
BENCHMARK_TEMPLATE(BM_Context, false, 1)->Apply(oracle_sizes);
BENCHMARK_TEMPLATE(BM_Context, true, 2)->Apply(fast_sizes);
BENCHMARK_TEMPLATE(BM_Context, false, 2)->Apply(oracle_sizes);
BENCHMARK_TEMPLATE(BM_ContextVote, true, false)->Apply(fast_sizes);
BENCHMARK_TEMPLATE(BM_ContextVote, false, false)->Apply(fast_sizes);
BENCHMARK_TEMPLATE(BM_ContextVote, true, true)->Apply(fast_sizes);
BENCHMARK_TEMPLATE(BM_ContextVote, false, true)->Apply(fast_sizes);
BENCHMARK_TEMPLATE(BM_StreamedMatch, false)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_StreamedMatch, true)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Seed, true)->Apply(fast_sizes);
BENCHMARK_TEMPLATE(BM_Seed, false)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
