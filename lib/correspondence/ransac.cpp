#include "correspondence/ransac.h"

#include "correspondence/corrset_checks.h"
#include "support/newmat_guard.h"
#include "support/parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>

namespace morph
{

namespace
{

// RANSAC progress: a line break every 50 iterations, a number every 5.
constexpr int kProgressLineEvery = 50;
constexpr int kProgressNumberEvery = 5;
// RANSAC samples per block and thread.
constexpr int kSamplesPerThread = 8;
// Fits of lowest error looked through per hypothesis wanted: the best fits
// crowd around the best rotation.
constexpr size_t kPoolPerHypothesis = 8;
// Rough elementary steps that scoring costs per point of A and of B (the
// tree's build and its queries), for the thread count of a block.
constexpr size_t kStepsPerScoredPoint = 32;

const char kInvalidInput[] = "ERROR: Invalid input parameters! \n";

void refuse(morph::RunContext& run, const char* message)
{
    morph::complain(run, "%s", message);
    morph::fail(run, morph::Failure::input, morph::Stage::ransac);
}

// One sample's fit with the chosen model, without its messages.
morph::FitOutcome fit_sample(const morph::ModelChoice& model, double d_rigid_scale, const morph::PointSet& source,
                             const morph::PointSet& target, NEWMAT::Matrix& x4x4_fit, morph::RunContext& run)
{
    if (model.model == morph::Model::affine) return morph::fit_affine_svd(source, target, x4x4_fit, run);
    const morph::OrthogonalFitSettings settings{model.model == morph::Model::similarity, d_rigid_scale, model.b_mirror};
    if (!morph::fit_orthogonal_model(source, target, settings, x4x4_fit)) return morph::FitOutcome::invalid;
    return x4x4_fit.IsZero() ? morph::FitOutcome::degenerate : morph::FitOutcome::fitted;
}

bool ransac_search(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                   const std::vector<int>& match_a_to_b, int n_iternum, int n_sampleponits,
                   const morph::ModelChoice& model, double d_rigid_scale, NEWMAT::Matrix& x4x4_affinematrix,
                   morph::RansacHypotheses* hypotheses, morph::RunContext& run);

// A fit of the pool of lowest errors, for the hypotheses.
struct PoolEntry {
    double total;
    NEWMAT::Matrix fit;
};

// Keeps the pool the n_pool fits of lowest error, the earlier of equal ones
// first: a fit goes in only when strictly below the pool's threshold.
double pool_threshold(const std::vector<PoolEntry>& pool, size_t n_pool)
{
    return pool.size() < n_pool ? std::numeric_limits<double>::infinity() : pool.back().total;
}

void pool_insert(std::vector<PoolEntry>& pool, size_t n_pool, double total, const NEWMAT::Matrix& fit)
{
    if (!(total < pool_threshold(pool, n_pool))) return;
    // After every equal total: the earlier fit stays first.
    auto at =
        std::upper_bound(pool.begin(), pool.end(), total, [](double t, const PoolEntry& e) { return t < e.total; });
    pool.insert(at, PoolEntry{total, fit});
    if (pool.size() > n_pool) pool.pop_back();
}

// The pool's distinct rotations, best first, up to n_wanted.
void pick_distinct(const std::vector<PoolEntry>& pool, morph::RansacHypotheses& hypotheses)
{
    std::vector<std::array<double, 9>> kept;
    for (const PoolEntry& e : pool) {
        if (hypotheses.transforms.size() >= static_cast<size_t>(hypotheses.n_wanted)) break;
        double rotation[3][3], d_scale;
        if (!morph::orthogonal_part(e.fit, rotation, d_scale)) continue;
        bool distinct = true;
        for (const auto& k : kept) {
            double kept_rotation[3][3];
            std::memcpy(kept_rotation, k.data(), sizeof kept_rotation);
            if (morph::rotation_angle_deg(kept_rotation, rotation) < hypotheses.min_angle_deg) distinct = false;
        }
        if (!distinct) continue;
        std::array<double, 9> flat;
        std::memcpy(flat.data(), rotation, sizeof rotation);
        kept.push_back(flat);
        hypotheses.transforms.push_back(e.fit);
        hypotheses.totals.push_back(e.total);
    }
}

} // namespace

unsigned int ransac_seed()
{
    return static_cast<unsigned int>(time(nullptr));
}

void seed_from_clock(RunContext& run)
{
    run.random.reseed(ransac_seed());
}

bool estimate_affine_ransac(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                            const std::vector<int>& match_a_to_b, int n_iternum, int n_sampleponits,
                            NEWMAT::Matrix& x4x4_affinematrix)
{
    morph::RunContext run;
    morph::seed_from_clock(run);
    return estimate_affine_ransac(set_a, set_b, match_a_to_b, n_iternum, n_sampleponits, x4x4_affinematrix, run);
}

bool estimate_affine_ransac(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                            const std::vector<int>& match_a_to_b, int n_iternum, int n_sampleponits,
                            NEWMAT::Matrix& x4x4_affinematrix, morph::RunContext& run)
{
    return estimate_affine_ransac(set_a, set_b, match_a_to_b, n_iternum, n_sampleponits, morph::ModelChoice(), 1.0,
                                  x4x4_affinematrix, run);
}

bool estimate_affine_ransac(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                            const std::vector<int>& match_a_to_b, int n_iternum, int n_sampleponits,
                            const morph::ModelChoice& model, double d_rigid_scale, NEWMAT::Matrix& x4x4_affinematrix,
                            morph::RunContext& run)
{
    return ransac_search(set_a, set_b, match_a_to_b, n_iternum, n_sampleponits, model, d_rigid_scale, x4x4_affinematrix,
                         nullptr, run);
}

bool estimate_affine_ransac(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                            const std::vector<int>& match_a_to_b, int n_iternum, int n_sampleponits,
                            const morph::ModelChoice& model, double d_rigid_scale, NEWMAT::Matrix& x4x4_affinematrix,
                            morph::RansacHypotheses& hypotheses, morph::RunContext& run)
{
    return ransac_search(set_a, set_b, match_a_to_b, n_iternum, n_sampleponits, model, d_rigid_scale, x4x4_affinematrix,
                         &hypotheses, run);
}

namespace
{

bool ransac_search(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                   const std::vector<int>& match_a_to_b, int n_iternum, int n_sampleponits,
                   const morph::ModelChoice& model, double d_rigid_scale, NEWMAT::Matrix& x4x4_affinematrix,
                   morph::RansacHypotheses* hypotheses, morph::RunContext& run)
{
    if (hypotheses != nullptr) {
        hypotheses->transforms.clear();
        hypotheses->totals.clear();
    }
    if (set_a.empty() || set_b.empty() || match_a_to_b.empty() || n_sampleponits <= 3 || n_iternum <= 0 ||
        match_a_to_b.size() != set_a.size() || !morph::match_entries_valid(match_a_to_b, set_b.size())) {
        refuse(run, kInvalidInput);
        return false;
    }
    // The matrices below are newmat's; scoring threads only read AffineRows.
    const morph::NewmatLock lock(morph::newmat_mutex());
    if (!morph::is_4x4(x4x4_affinematrix)) x4x4_affinematrix.ReSize(4, 4);

    std::vector<int> matched;
    for (size_t i = 0; i < match_a_to_b.size(); i++)
        if (match_a_to_b[i] != -1) matched.push_back(static_cast<int>(i));
    if (matched.size() < static_cast<size_t>(n_sampleponits)) {
        refuse(run, "ERROR: No enough valid initial matched pairs! \n");
        return false;
    }
    const int n_matched = static_cast<int>(matched.size());
    double d_err_min = kRunningMinStart;
    const size_t n_pool =
        hypotheses == nullptr ? 0 : static_cast<size_t>(std::max(hypotheses->n_wanted, 0)) * kPoolPerHypothesis;
    std::vector<PoolEntry> pool;

    // The iterations run in blocks: draw and fit every sample of a block in
    // order on this thread (the generator and newmat stay here), score the
    // fits in parallel, then replay the block in order for the printed lines
    // and the acceptance, exactly as one iteration after another would.
    const int n_threads = morph::thread_count(run.threads);
    const int n_block = n_threads * kSamplesPerThread;
    // No whole total known yet: bounds nothing.
    constexpr double kNoTotal = std::numeric_limits<double>::infinity();
    std::vector<std::atomic<double>> whole_totals(static_cast<size_t>(n_block));
    std::vector<NEWMAT::Matrix> fits(static_cast<size_t>(n_block), NEWMAT::Matrix(4, 4));
    std::vector<morph::FitOutcome> outcomes(static_cast<size_t>(n_block));
    std::vector<char> scored(static_cast<size_t>(n_block)), complete(static_cast<size_t>(n_block));
    std::vector<double> totals(static_cast<size_t>(n_block));
    std::vector<morph::AffineRows> rows(static_cast<size_t>(n_block));

    std::vector<int> sample(static_cast<size_t>(n_sampleponits));
    std::vector<MatchPoint> sample_a(sample.size()), sample_b(sample.size());
    for (int it0 = 0; it0 < n_iternum; it0 += n_block) {
        if (morph::cancel_requested(run)) {
            morph::fail(run, morph::Failure::cancelled, morph::Stage::ransac);
            return false;
        }
        const size_t n_in_block = static_cast<size_t>(std::min(n_block, n_iternum - it0));
        size_t n_drawn = 0;
        while (n_drawn < n_in_block) {
            const size_t j = n_drawn++;
            // Draw among the matched indices only, so that no sample is ever
            // discarded; a repeated draw is redrawn at once.
            for (size_t m = 0; m < sample.size(); m++) {
                bool repeated;
                do {
                    sample[m] = matched[static_cast<size_t>(run.random.next() % n_matched)];
                    repeated = false;
                    for (size_t l = 0; l < m; l++)
                        if (sample[l] == sample[m]) repeated = true;
                } while (repeated);
            }
            for (size_t m = 0; m < sample.size(); m++) {
                const size_t i = static_cast<size_t>(sample[m]);
                sample_a[m] = set_a[i];
                sample_b[m] = set_b[static_cast<size_t>(match_a_to_b[i])];
            }
            outcomes[j] = fit_sample(model, d_rigid_scale, sample_b, sample_a, fits[j], run);
            scored[j] = static_cast<char>(outcomes[j] != morph::FitOutcome::invalid && !fits[j].IsZero());
            // The search ends at a failed fit: draw no further sample.
            if (outcomes[j] == morph::FitOutcome::invalid) break;
            if (scored[j]) rows[j] = morph::affine_rows(fits[j]);
        }

        // Threads take the samples in order. A sample stops once it cannot
        // beat the best error before the block nor the whole total of any
        // earlier sample of the block: that bound is never below the best
        // error the iteration meets in order, and a stopped sample could not
        // have been accepted. Which samples stop depends on timing; the
        // accepted ones, their totals and the printed lines do not. With a
        // pool the bound is the pool's threshold over the same fits, which
        // is never below the threshold met in order, so that the pool too
        // is that of one iteration after another.
        std::vector<double> pool_totals;
        for (const PoolEntry& e : pool) pool_totals.push_back(e.total);
        for (size_t j = 0; j < n_drawn; j++) whole_totals[j].store(kNoTotal, std::memory_order_relaxed);
        std::atomic<size_t> next_sample(0);
        const size_t work_per_thread =
            (n_drawn / static_cast<size_t>(n_threads) + 1) * (set_a.size() + set_b.size()) * kStepsPerScoredPoint;
        morph::parallel_workers(run.threads, static_cast<size_t>(n_threads), work_per_thread, [&] {
            morph::PointSet moved(set_b.size());
            morph::KdTree tree;
            std::vector<double> known;
            for (;;) {
                const size_t j = next_sample.fetch_add(1);
                if (j >= n_drawn) break;
                if (!scored[j]) continue;
                auto stop_bound = [&] {
                    if (n_pool > 0) {
                        known = pool_totals;
                        for (size_t i = 0; i < j; i++) {
                            const double t = whole_totals[i].load(std::memory_order_relaxed);
                            if (t != kNoTotal) known.push_back(t);
                        }
                        if (known.size() < n_pool) return kNoTotal;
                        std::nth_element(known.begin(), known.begin() + static_cast<long>(n_pool - 1), known.end());
                        return known[n_pool - 1];
                    }
                    double d_bound = d_err_min;
                    for (size_t i = 0; i < j; i++)
                        d_bound = std::min(d_bound, whole_totals[i].load(std::memory_order_relaxed));
                    return d_bound;
                };
                for (size_t k = 0; k < set_b.size(); k++) moved[k] = morph::apply_affine(rows[j], set_b[k]);
                complete[j] = static_cast<char>(morph::score_invp_total(set_a, moved, tree, stop_bound, totals[j]));
                if (complete[j]) whole_totals[j].store(totals[j], std::memory_order_relaxed);
            }
        });

        for (size_t j = 0; j < n_drawn; j++) {
            const int it = it0 + static_cast<int>(j);
            if (it % kProgressLineEvery == 0) morph::say(run, "\n\t");
            if (it % kProgressNumberEvery == 0) morph::say(run, "%4d,", it);
            if (outcomes[j] == morph::FitOutcome::invalid) {
                morph::complain(run, "%s", kInvalidInput);
                morph::complain(run, "ERROR: q_compute_affinmatrix3D() return false! \n");
                morph::fail(run, morph::Failure::internal, morph::Stage::ransac);
                return false;
            }
            if (outcomes[j] == morph::FitOutcome::degenerate) morph::say(run, "Degenerate singular values in SVD! \n");
            // A stopped score reached a bound that is not below the best
            // error, so it could not have been accepted.
            if (!scored[j] || !complete[j]) continue;
            if (n_pool > 0) pool_insert(pool, n_pool, totals[j], fits[j]);
            if (totals[j] < d_err_min) {
                x4x4_affinematrix = fits[j];
                morph::say(run, "\n\t(%4d). err_invp_min=%f\n\t", it, totals[j]);
                d_err_min = totals[j];
            }
        }
    }
    morph::say(run, "\n");
    if (hypotheses != nullptr) pick_distinct(pool, *hypotheses);
    return true;
}

} // namespace

} // namespace morph
