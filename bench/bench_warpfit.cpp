// RANSAC scoring against its straightforward version: the inverse-projection
// total of the fits that RANSAC meets (k-d tree vs the full table), and
// whole searches (blocks scored in parallel with early stops vs one sample
// after another, each filling the table). Fast searches run on one thread
// and on MORPH_THREADS (default: every core).
#include "correspondence/corrset_warpfit.h"
#include "tests/oracles/warpfit_oracles.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace
{

// The sizes the figures are quoted at.
constexpr int kSizes[] = {500, 1000, 2000};
constexpr int kSamplePairs = 5;
// Fits scored per benchmark iteration, and iterations of a timed search.
constexpr int kFitsPerRound = 16;
constexpr int kSearchIterations = 100;
// Shares of the matching that are wrong or missing, as an initial matching
// of two neurons leaves them.
constexpr double kWrongShare = 0.3;
constexpr double kMissingShare = 0.1;

// Two normalized point sets as RANSAC gets them: A a branching random walk
// (neuron-like), B the same points moved by an affine map with noise, in
// another order, with a matching partly wrong.
struct Problem {
    morph::PointSet points_a, points_b;
    std::vector<int> match;
};

Problem make_problem(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> step(0, 1), noise(0, 0.2);
    std::uniform_real_distribution<double> pick(0, 1);
    morph::PointSet points_a(static_cast<size_t>(n));
    for (size_t i = 1; i < points_a.size(); i++) {
        const morph::MatchPoint& parent =
            points_a[pick(rng) < 0.9 ? i - 1 : std::uniform_int_distribution<size_t>(0, i - 1)(rng)];
        points_a[i] = {parent.x + step(rng), parent.y + step(rng), parent.z + step(rng)};
    }
    std::vector<int> perm(points_a.size());
    for (size_t i = 0; i < perm.size(); i++) perm[i] = static_cast<int>(i);
    std::shuffle(perm.begin(), perm.end(), rng);
    morph::PointSet points_b(points_a.size());
    for (size_t i = 0; i < points_a.size(); i++) {
        const morph::MatchPoint& p = points_a[i];
        points_b[static_cast<size_t>(perm[i])] = {0.9 * p.x - 0.3 * p.y + 0.1 * p.z + 40 + noise(rng),
                                                  0.35 * p.x + 1.1 * p.y + noise(rng) - 12,
                                                  0.05 * p.x + 0.2 * p.y + 0.8 * p.z + noise(rng)};
    }
    Problem pr;
    NEWMAT::Matrix N_A(4, 4), N_B(4, 4);
    morph::normalize_point_set(points_a, pr.points_a, N_A);
    morph::normalize_point_set(points_b, pr.points_b, N_B);
    std::uniform_int_distribution<int> any(0, n - 1);
    for (size_t i = 0; i < points_a.size(); i++) {
        const double r = pick(rng);
        pr.match.push_back(r < kWrongShare ? any(rng) : (r < kWrongShare + kMissingShare ? -1 : perm[i]));
    }
    return pr;
}

// Transforms fitted to random samples of the matching, as RANSAC scores them.
std::vector<NEWMAT::Matrix> sample_fits(const Problem& pr, int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> any(0, pr.points_a.size() - 1);
    std::vector<NEWMAT::Matrix> fits;
    while (static_cast<int>(fits.size()) < count) {
        morph::PointSet src, tar;
        while (src.size() < static_cast<size_t>(kSamplePairs)) {
            const size_t i = any(rng);
            if (pr.match[i] < 0) continue;
            src.push_back(pr.points_b[static_cast<size_t>(pr.match[i])]);
            tar.push_back(pr.points_a[i]);
        }
        NEWMAT::Matrix fit(4, 4);
        if (morph::fit_affine_3d(src, tar, fit) && !fit.IsZero()) fits.push_back(fit);
    }
    return fits;
}

// Standard output to /dev/null for the life of the object (the search
// prints its progress).
struct QuietStdout {
    int saved;
    QuietStdout()
    {
        fflush(stdout);
        saved = dup(1);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        close(null_fd);
    }
    ~QuietStdout()
    {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

template <bool kFast> void BM_InvpTotal(benchmark::State& state)
{
    const Problem pr = make_problem(static_cast<int>(state.range(0)), 1);
    const std::vector<NEWMAT::Matrix> fits = sample_fits(pr, kFitsPerRound, 2);
    morph::ValueMatrix table;
    for (auto _ : state) {
        double sum = 0;
        for (const NEWMAT::Matrix& fit : fits) {
            double d = 0;
            if (kFast)
                morph::inverse_projection_error_total(pr.points_a, pr.points_b, fit, d);
            else
                morph::inverse_projection_errors(pr.points_a, pr.points_b, fit, table, d);
            sum += d;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["fits"] = kFitsPerRound;
}

// range(1) for the fast search: 1 = one thread, 0 = every core.
template <bool kFast> void BM_Ransac(benchmark::State& state)
{
    const Problem pr = make_problem(static_cast<int>(state.range(0)), 1);
    constexpr unsigned int kSeed = 7;
    for (auto _ : state) {
        NEWMAT::Matrix fit(4, 4);
        QuietStdout quiet;
        morph::RunContext run;
        run.random.reseed(kSeed);
        if (kFast && state.range(1) == 1) run.threads = 1;
        if (kFast)
            morph::estimate_affine_ransac(pr.points_a, pr.points_b, pr.match, kSearchIterations, kSamplePairs, fit,
                                          run);
        else
            estimate_affine_ransac_oracle(pr.points_a, pr.points_b, pr.match, kSearchIterations, kSamplePairs, kSeed,
                                          fit);
        benchmark::DoNotOptimize(fit.Store());
    }
    state.counters["iterations"] = kSearchIterations;
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int n : kSizes) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void fast_search_sizes(benchmark::internal::Benchmark* b)
{
    for (int threads : {1, 0})
        for (int n : kSizes) b->Args({n, threads});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The straightforward search takes seconds at the largest size: one run each.
void oracle_search_sizes(benchmark::internal::Benchmark* b)
{
    for (int n : kSizes) b->Args({n, 1});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

} // namespace

BENCHMARK_TEMPLATE(BM_InvpTotal, true)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_InvpTotal, false)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Ransac, true)->Apply(fast_search_sizes);
BENCHMARK_TEMPLATE(BM_Ransac, false)->Apply(oracle_search_sizes);
