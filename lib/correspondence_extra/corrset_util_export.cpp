// Match export files: SWC segments, coloured APO clouds, marker blocks and
// matched landmarks. They write with the C library, not through the
// morphology readers and writers, each file whole or not at all.
#include "correspondence/corrset_util.h"
#include "morphology/swc_file.h"

#include "support/atomic_file.h"
#include "support/real_precision.h"
#include "support/run_context.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace morph
{

namespace
{

// Radius of every exported SWC node.
constexpr double kSwcNodeRadius = 0.5;
// Fixed decimals of the exported SWC coordinates.
constexpr int kSwcDecimals = 2;
// Volume size of every exported APO cell.
constexpr double kApoVolsize = 30.0;
// Shortest block of the marker writer; blocks grow by powers of ten.
constexpr size_t kMinMarkerBlock = 10;
// Coordinates of the marker blocks are written shifted by this much.
constexpr double kMarkerOffset = 1.0;

constexpr const char* kMsgFilenameNull = "ERROR: filename is null! \n";
constexpr const char* kMsgOpenFailed = "ERROR: Failed to open file to write! \n";
constexpr const char* kMsgWriteFailed = "ERROR: Failed to write file! \n";
constexpr const char* kMsgInvpSize = "ERROR: arr_2_invp should have same size as arr_2! \n";

void report(const char* msg, morph::RunContext& run)
{
    morph::complain(run, "%s", msg);
}

// The sets an output code names, in writing order (1 arr_1, 2 arr_2,
// 3 arr_2_invp); an unknown code names none.
std::vector<int> sets_of_output_code(int n_outputflag)
{
    switch (n_outputflag) {
    case 10: return {1};
    case 20: return {2};
    case 30: return {3};
    case 12: return {1, 2};
    case 13: return {1, 3};
    case 23: return {2, 3};
    case 123: return {1, 2, 3};
    default: return {};
    }
}

// Writes the export file whole through writer and reports the outcome: a
// missing name, a failed open or a failed write.
bool export_file(const char* filename, const morph::FileWriter& writer, morph::RunContext& run)
{
    if (!filename) {
        report(kMsgFilenameNull, run);
        return false;
    }
    const morph::WriteStatus status = morph::write_file_atomically(filename, writer);
    if (status != morph::WriteStatus::written) {
        report(status == morph::WriteStatus::open_failed ? kMsgOpenFailed : kMsgWriteFailed, run);
        return false;
    }
    morph::say(run, "output registration result to %s complete!\n", filename);
    return true;
}

} // namespace

bool export_matches_swc(const std::vector<MatchPoint>& arr_1, const std::vector<MatchPoint>& arr_2,
                        const std::vector<int>& arr1d_1to2index, const char* filename, morph::RunContext& run)
{
    if (arr_1.empty() || arr_2.empty()) {
        report("ERROR: Invalid array in null! \n", run);
        return false;
    }
    if (arr1d_1to2index.size() != arr_1.size()) {
        report("ERROR: arr1d_1to2index should have same size as arr_1! \n", run);
        return false;
    }
    for (int partner : arr1d_1to2index) {
        if (partner != -1 && (partner < 0 || static_cast<size_t>(partner) >= arr_2.size())) {
            report("ERROR: arr1d_1to2index holds an index outside arr_2! \n", run);
            return false;
        }
    }
    // The segments are the file's edges; their points its coordinates.
    morph::RealScan scan;
    scan.decimals = kSwcDecimals;
    for (size_t i = 0; i < arr1d_1to2index.size(); i++) {
        const MatchPoint& p1 = arr_1[i];
        for (double v : {p1.x, p1.y, p1.z}) morph::note_coordinate(scan, v);
        if (arr1d_1to2index[i] == -1) continue;
        const MatchPoint& p2 = arr_2[static_cast<size_t>(arr1d_1to2index[i])];
        for (double v : {p2.x, p2.y, p2.z}) morph::note_coordinate(scan, v);
        morph::note_edge(scan, std::sqrt((p1.x - p2.x) * (p1.x - p2.x) + (p1.y - p2.y) * (p1.y - p2.y) +
                                         (p1.z - p2.z) * (p1.z - p2.z)));
    }
    const bool significant = morph::needs_significant_digits(std::move(scan));
    // Positions with two decimals; a point of arr_1 has printf's "%f" radius,
    // its partner two decimals, as these files always had.
    const morph::SwcNumberFormat two{2, 0, significant}, six{6, 0, significant};
    const auto writer = [&](FILE* fp) {
        std::string out = "# point cloud registration result.\n";
        long c = 0;
        for (size_t i = 0; i < arr1d_1to2index.size(); i++) {
            const MatchPoint& p1 = arr_1[i];
            morph::append_swc_columns(out, {c + 1, 1, p1.x, p1.y, p1.z, kSwcNodeRadius, -1}, two, six);
            out += '\n';
            const int partner = arr1d_1to2index[i];
            if (partner != -1) {
                const MatchPoint& p2 = arr_2[static_cast<size_t>(partner)];
                morph::append_swc_columns(out, {c + 2, 4, p2.x, p2.y, p2.z, kSwcNodeRadius, c + 1}, two, two);
                out += '\n';
                c += 2;
            } else {
                c += 1;
            }
            if (!morph::write_block(out, fp, false)) return false;
        }
        return morph::write_block(out, fp, true);
    };
    return export_file(filename, writer, run);
}

bool export_matches_apo(const std::vector<MatchPoint>& arr_1, const std::vector<MatchPoint>& arr_2,
                        const std::vector<MatchPoint>& arr_2_invp, const char* filename, int n_outputflag,
                        morph::RunContext& run)
{
    if (arr_1.empty() || arr_2.empty()) {
        report("ERROR: Invalid array in null! \n", run);
        return false;
    }
    // |arr_2| inverse-projected points are written, so a shorter set would be
    // read past its end.
    if (arr_2_invp.size() < arr_2.size()) {
        report(kMsgInvpSize, run);
        return false;
    }
    const auto writer = [&](FILE* fp) {
        bool ok = true;
        int n = 0; // runs on over all written sets
        for (int set : sets_of_output_code(n_outputflag)) {
            const std::vector<MatchPoint>& points = set == 1 ? arr_1 : set == 2 ? arr_2 : arr_2_invp;
            const char* format = set == 1   ? "%d,%d,,,%.2f,%.2f,%.2f,,,,%.2f,,,,,255,0,0\n"
                                 : set == 2 ? "%d,%d,,,%.2f,%.2f,%.2f,,,,%.2f,,,,,0,0,255\n"
                                            : "%d,%d,,,%.2f,%.2f,%.2f,,,,%.2f,,,,,0,255,0\n";
            const size_t count = set == 3 ? arr_2.size() : points.size();
            for (size_t i = 0; i < count && ok; i++, n++) {
                const MatchPoint& p = points[i];
                ok = std::fprintf(fp, format, n, n, p.z, p.x, p.y, kApoVolsize) >= 0;
            }
        }
        return ok;
    };
    return export_file(filename, writer, run);
}

bool export_matches_marker(const std::vector<MatchPoint>& arr_1, const std::vector<MatchPoint>& arr_2,
                           const std::vector<MatchPoint>& arr_2_invp, const char* filename, int n_outputflag,
                           morph::RunContext& run)
{
    if (arr_1.empty() || arr_2.empty()) {
        report("ERROR: Invalid array in null! \n", run);
        return false;
    }
    if (arr_2_invp.size() != arr_2.size()) {
        report(kMsgInvpSize, run);
        return false;
    }
    const auto writer = [&](FILE* fp) {
        // The smallest power of ten above the larger set size: 10 for up to 9
        // points, 100 for up to 99, and so on without an upper limit.
        const size_t m = arr_1.size() > arr_2.size() ? arr_1.size() : arr_2.size();
        size_t block = kMinMarkerBlock;
        while (block <= m) block *= 10;

        const char* const empty_marker = ",,,,,,\n";
        bool ok = std::fprintf(fp, "#x,y,z,radius,shape,name,comment\n") >= 0;
        for (size_t j = 0; j < block && ok; j++) ok = std::fputs(empty_marker, fp) >= 0;
        for (int set : sets_of_output_code(n_outputflag)) {
            const std::vector<MatchPoint>& points = set == 1 ? arr_1 : set == 2 ? arr_2 : arr_2_invp;
            for (size_t j = 0; j < block && ok; j++) {
                if (j < points.size()) {
                    const MatchPoint& p = points[j];
                    ok = std::fprintf(fp, "%.2f,%.2f,%.2f,,,,\n", p.x + kMarkerOffset, p.y + kMarkerOffset,
                                      p.z + kMarkerOffset) >= 0;
                } else {
                    ok = std::fputs(empty_marker, fp) >= 0;
                }
            }
        }
        return ok;
    };
    return export_file(filename, writer, run);
}

bool export_matched_markers(int output_flag, const std::vector<MatchPoint>& arr,
                            const std::vector<int>& arr1d_1to2index, const char* filename, morph::RunContext& run)
{
    if (output_flag != 1 && output_flag != 2) {
        report("ERROR: output_flag is invalid! (1: output valid/matched marker in arr_1; 2: output valid/matched "
               "marker in arr_2) \n",
               run);
        return false;
    }
    if (arr.empty()) {
        report("ERROR: Invalid array is null! \n", run);
        return false;
    }
    if (arr1d_1to2index.empty()) {
        report("ERROR: arr1d_1to2index is empty! \n", run);
        return false;
    }
    // Only the indices that will be read are checked: the matched positions
    // for set 1, the partners for set 2.
    for (size_t i = 0; i < arr1d_1to2index.size(); i++) {
        const int partner = arr1d_1to2index[i];
        if (partner == -1) continue;
        const bool inside =
            output_flag == 1 ? i < arr.size() : partner >= 0 && static_cast<size_t>(partner) < arr.size();
        if (!inside) {
            report("ERROR: arr1d_1to2index holds an index outside the point set! \n", run);
            return false;
        }
    }
    const auto writer = [&](FILE* fp) {
        bool ok = std::fprintf(fp, "#x,y,z,radius,shape,name,comment,color_r,color_g,color_b\n") >= 0;
        for (size_t i = 0; i < arr1d_1to2index.size() && ok; i++) {
            const int partner = arr1d_1to2index[i];
            if (partner == -1) continue;
            const MatchPoint& p = arr[output_flag == 1 ? i : static_cast<size_t>(partner)];
            ok = std::fprintf(fp, "%f,%f,%f,,,,\n", p.x, p.y, p.z) >= 0;
        }
        return ok;
    };
    return export_file(filename, writer, run);
}

bool export_matches_swc(const std::vector<MatchPoint>& arr_1, const std::vector<MatchPoint>& arr_2,
                        const std::vector<int>& arr1d_1to2index, const char* filename)
{
    morph::RunContext run;
    return export_matches_swc(arr_1, arr_2, arr1d_1to2index, filename, run);
}

bool export_matches_apo(const std::vector<MatchPoint>& arr_1, const std::vector<MatchPoint>& arr_2,
                        const std::vector<MatchPoint>& arr_2_invp, const char* filename, int n_outputflag)
{
    morph::RunContext run;
    return export_matches_apo(arr_1, arr_2, arr_2_invp, filename, n_outputflag, run);
}

bool export_matches_marker(const std::vector<MatchPoint>& arr_1, const std::vector<MatchPoint>& arr_2,
                           const std::vector<MatchPoint>& arr_2_invp, const char* filename, int n_outputflag)
{
    morph::RunContext run;
    return export_matches_marker(arr_1, arr_2, arr_2_invp, filename, n_outputflag, run);
}

bool export_matched_markers(int output_flag, const std::vector<MatchPoint>& arr,
                            const std::vector<int>& arr1d_1to2index, const char* filename)
{
    morph::RunContext run;
    return export_matched_markers(output_flag, arr, arr1d_1to2index, filename, run);
}

} // namespace morph
