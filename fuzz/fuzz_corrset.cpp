// corrset on small point sets decoded from the bytes: 5 to 60 points each,
// with duplicates, NaN, infinities, huge and tiny values among ordinary
// coordinates; the distance kind, refinement and voter settings come from the
// bytes too. A fixed seed and few RANSAC iterations keep each run short. A
// second mode runs corrset_seed and corrset_warpfit on the same sets
// directly, past corrset's own refusal of unusable sets.
#include "fuzz/fuzz_support.h"

#include "correspondence/corrset_warpfit.h"
#include "tests/oracles/pipeline/corrset.h"

#include <newmat/newmat.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

constexpr size_t kMinPoints = 5;
constexpr size_t kMaxPoints = 60;
constexpr int kRansacIterations = 20;
constexpr int kRansacSamplePairs = 5;
constexpr int kAffineWeight = 10;
constexpr int kManifoldPasses = 5;
constexpr int kManifoldNeighbours = 5;
constexpr int kManifoldCandidates = 6;
constexpr int kMaxBins = 20;

// Coordinate codes: the first ones pick a special value, the next ones copy
// the same axis of an earlier point (duplicates), then small whole numbers,
// then 16-bit fixed-point values, then raw 8-byte doubles.
constexpr unsigned kCodesSpecial = 16;
constexpr unsigned kCodesCopy = 48;
constexpr unsigned kCodesSmall = 128;
constexpr unsigned kCodesFixed = 224;
constexpr int kSmallOffset = 88;
constexpr double kFixedScale = 1.0 / 64.0;

const double kSpecial[kCodesSpecial] = {
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    DBL_MAX,
    -DBL_MAX,
    1e300,
    -1e300,
    1e154, // its square is near the top of the range
    DBL_MIN,
    std::numeric_limits<double>::denorm_min(),
    0.0,
    -0.0,
    double(FLT_MAX),
    1e-300,
    0.1,
    1e15,
};

// Reads the bytes in order; past the end every read gives 0.
struct ByteReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    unsigned byte() { return pos < size ? data[pos++] : 0u; }
    bool exhausted() const { return pos >= size; }
};

double decode_coordinate(ByteReader& in, const std::vector<morph::MatchPoint>& earlier, int axis, size_t index)
{
    // Bytes used up: ordinary spread-out values, so that short inputs still
    // give a shape.
    if (in.exhausted()) return double((index * 7 + size_t(axis) * 3) % 11);
    const unsigned code = in.byte();
    if (code < kCodesSpecial) return kSpecial[code];
    if (code < kCodesCopy) {
        if (earlier.empty()) return 0.0;
        const morph::MatchPoint& p = earlier[(code - kCodesSpecial) % earlier.size()];
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    }
    if (code < kCodesSmall) return double(int(code) - kSmallOffset);
    if (code < kCodesFixed) {
        const int16_t v = int16_t(in.byte() | (in.byte() << 8));
        return double(v) * kFixedScale;
    }
    uint8_t raw[sizeof(double)];
    for (uint8_t& b : raw) b = uint8_t(in.byte());
    double d = 0.0;
    std::memcpy(&d, raw, sizeof d);
    return d;
}

std::vector<morph::MatchPoint> decode_set(ByteReader& in, size_t count)
{
    std::vector<morph::MatchPoint> set;
    set.reserve(count);
    for (size_t i = 0; i < count; i++) {
        morph::MatchPoint p;
        p.x = decode_coordinate(in, set, 0, i);
        p.y = decode_coordinate(in, set, 1, i);
        p.z = decode_coordinate(in, set, 2, i);
        set.push_back(p);
    }
    return set;
}

void check_match(const std::vector<int>& match, size_t n_first, size_t n_second)
{
    fuzzkit::require(match.size() == n_first, "one match entry per point of the first set");
    for (int w : match) fuzzkit::require(w >= -1 && w < int(n_second), "a match entry is -1 or a point");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzkit::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in{data, size};
    const size_t n_a = kMinPoints + in.byte() % (kMaxPoints - kMinPoints + 1);
    const size_t n_b = kMinPoints + in.byte() % (kMaxPoints - kMinPoints + 1);
    const unsigned mode = in.byte();
    const int n_method = int(mode & 1u);
    const int n_refine = int((mode >> 1) & 3u); // 0 none, 1 affine, 2 manifold, 3 none
    const bool direct = (mode & 8u) != 0;
    const unsigned voters = (mode >> 4) & 7u;
    const int n_bin = 2 + int(in.byte() % (kMaxBins - 1));
    const int neighbour_count = 2 + int(in.byte() % (std::min(n_a, n_b) - 1)); // 2 .. min(n_a, n_b)

    int arr_voter[morph::kFlagCount] = {0};
    bool arr_constrainter[morph::kFlagCount] = {false};
    for (int f = 0; f < 3; f++) {
        arr_voter[f] = (voters == 0 || (voters >> f) & 1u) ? 1 : 0;
        arr_constrainter[f] = true;
    }

    const std::vector<morph::MatchPoint> points_a = decode_set(in, n_a);
    const std::vector<morph::MatchPoint> points_b = decode_set(in, n_b);
    srand(1);
    // One thread and a fixed seed, so that a finding replays.
    morph::RunContext run;
    run.threads = 1;
    run.random.reseed(1);

    if (!direct) {
        std::vector<int> match;
        std::vector<morph::MatchPoint> invp;
        NEWMAT::Matrix x4x4(4, 4);
        const bool ok = corrset(points_a, points_b, n_method, arr_voter, n_bin, neighbour_count, n_refine,
                                kRansacIterations, kAffineWeight, arr_constrainter, kManifoldPasses,
                                kManifoldNeighbours, kManifoldCandidates, match, invp, &x4x4, run);
        if (ok) {
            check_match(match, n_a, n_b);
            if (n_refine == kRefineAffine) {
                fuzzkit::require(invp.size() == n_b, "one inverse-projected point per point of B");
                for (const morph::MatchPoint& p : invp)
                    fuzzkit::require(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z),
                                     "a successful registration has finite coordinates");
            }
        }
        return 0;
    }

    const bool swap = n_a > n_b;
    const std::vector<morph::MatchPoint>& vec_1 = swap ? points_b : points_a;
    const std::vector<morph::MatchPoint>& vec_2 = swap ? points_a : points_b;
    std::vector<morph::MatchPoint> norm_1, norm_2;
    NEWMAT::Matrix x4x4_norm_1(4, 4), x4x4_norm_2(4, 4);
    morph::ValueMatrix dis_1, dis_2, votes;
    std::vector<int> initial;
    if (!corrset_seed(vec_1, vec_2, n_method, neighbour_count, arr_voter, n_bin, norm_1, norm_2, x4x4_norm_1,
                      x4x4_norm_2, dis_1, dis_2, votes, initial, run))
        return 0;
    check_match(initial, vec_1.size(), vec_2.size());
    std::vector<double> cost;
    NEWMAT::Matrix x4x4_t(4, 4);
    std::vector<int> refined;
    if (morph::corrset_warpfit(initial, norm_1, norm_2, votes, kRansacIterations, kRansacSamplePairs, kAffineWeight,
                               cost, x4x4_t, refined, run))
        check_match(refined, vec_1.size(), vec_2.size());
    return 0;
}
