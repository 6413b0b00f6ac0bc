/*
 * Moves the coordinates of trees, point clouds and marker files by an affine 4x4 matrix or its
 * inverse. The move_by_transform overloads work on records in memory: they choose the matrix,
 * apply it in double and, for float records, check the range before storing anything.
 * transform_record_file puts files around them: it settles the kinds from the names, then the
 * matrix, then reads, moves and writes. Each refusal ends the run with a message and an exit
 * status before a writer is called.
 */
#include "run/file_transform.h"

#include "morphology/swc_diagnostics.h"
#include "morphology/swc_header.h"
#include "run/transform_file.h"
#include "run/tree_points.h"
#include "support/exit_status.h"
#include "support/file_name.h"

#include <cmath>
#include <cstring>

namespace morph
{

namespace
{

constexpr int kSide = 4;

bool is_tree(RecordKind kind)
{
    return kind == RecordKind::swc || kind == RecordKind::eswc;
}

// SWC and ESWC are one family: each converts into the other.
RecordKind family(RecordKind kind)
{
    return is_tree(kind) ? RecordKind::swc : kind;
}

// What a refusal calls a kind, and the extensions that name it.
const char* kind_text(RecordKind kind)
{
    switch (kind) {
    case RecordKind::swc:
    case RecordKind::eswc: return "tree";
    case RecordKind::apo: return "point cloud";
    case RecordKind::marker: return "marker file";
    case RecordKind::unknown: break;
    }
    return "file";
}

// The caller must have ruled out an unknown kind, which would get ".marker" here;
// transform_record_file does so before it asks.
const char* kind_extensions(RecordKind kind)
{
    if (is_tree(kind)) return ".swc or .eswc";
    return kind == RecordKind::apo ? ".apo" : ".marker";
}

// Moves the x, y, z of every record by the rows: widened to double, moved
// by the engine's one transform routine, narrowed back to float.
// Returns: false when a moved coordinate would not fit a float
template <typename Record> bool move_records(QList<Record>& records, const AffineRows& rows)
{
    // The points are in the records' order, so index i means the same record in records, points
    // and moved.
    PointSet points;
    points.reserve(static_cast<size_t>(records.size()));
    for (const Record& r : records) points.push_back({r.x, r.y, r.z});
    PointSet moved;
    apply_affine(rows, points, moved);
    // The whole set is checked before the first record is changed, so a refusal leaves the list
    // untouched and never half moved.
    if (!fits_float_range(moved)) return false;
    // Only x, y and z are assigned; the other fields of a record keep their values.
    for (qsizetype i = 0; i < records.size(); i++) {
        const MatchPoint& p = moved[static_cast<size_t>(i)];
        records[i].x = static_cast<float>(p.x);
        records[i].y = static_cast<float>(p.y);
        records[i].z = static_cast<float>(p.z);
    }
    return true;
}

// The rows of the matrix or of its inverse.
// Returns: false when the inverse is asked for and there is none
bool rows_to_apply(const double matrix[4][4], bool inverse, AffineRows& rows)
{
    // A local copy takes the chosen matrix, so rows is set only when there is one to apply.
    double used[4][4];
    if (!transform_to_apply(matrix, inverse, used)) return false;
    rows = affine_rows(used);
    return true;
}

// The shared body of the two list overloads. It tells the two refusals apart: no inverse is found
// before any record is looked at, a range failure only after all of them have been moved.
template <typename Record> MoveOutcome move_record_list(const double matrix[4][4], bool inverse, QList<Record>& records)
{
    AffineRows rows;
    if (!rows_to_apply(matrix, inverse, rows)) return MoveOutcome::singular;
    return move_records(records, rows) ? MoveOutcome::moved : MoveOutcome::beyond_float_range;
}

} // namespace

RecordKind record_kind(const QString& name)
{
    // Lower case first, so "Cell.SWC" is a tree. The order of the tests does not matter:
    // "cell.eswc" does not end in ".swc", because the dot is part of the ending.
    const QString lower = name.toLower();
    if (lower.endsWith(".swc")) return RecordKind::swc;
    if (lower.endsWith(".eswc")) return RecordKind::eswc;
    if (lower.endsWith(".apo")) return RecordKind::apo;
    if (lower.endsWith(".marker")) return RecordKind::marker;
    return RecordKind::unknown;
}

bool affine_matrix_usable(const double matrix[4][4], const char* name, std::string& error)
{
    // All sixteen entries are checked for being finite before the last row is compared, and the
    // error names the first bad one, counted from 0 in row order.
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c)
            if (!std::isfinite(matrix[r][c])) {
                error =
                    std::string(name) + "[" + std::to_string(r) + ", " + std::to_string(c) + "] is not a finite number";
                return false;
            }
    if (!is_affine_last_row(matrix[3])) {
        error = std::string("the last row of ") + name + " must be 0 0 0 1 (an affine transform)";
        return false;
    }
    return true;
}

bool transform_to_apply(const double matrix[4][4], bool inverse, double used[4][4])
{
    if (inverse) return invert_affine(matrix, used);
    // The size is spelled out because an array parameter is a pointer: sizeof used would be the
    // size of that pointer, not the 128 bytes of sixteen 8-byte doubles.
    std::memcpy(used, matrix, sizeof(double[4][4]));
    return true;
}

bool move_tree(const NeuronTree& tree, const AffineRows& rows, NeuronTree& moved)
{
    PointSet points;
    apply_affine(rows, tree_points(tree), points);
    // The range is checked before the tree is rebuilt, so moved keeps its old content on a
    // refusal.
    if (!fits_float_range(points)) return false;
    moved = tree_with_points(tree, points);
    return true;
}

// Points stay in double, so there is no range to leave, and a missing inverse is the only refusal.
MoveOutcome move_by_transform(const double matrix[4][4], bool inverse, const PointSet& points, PointSet& moved)
{
    AffineRows rows;
    if (!rows_to_apply(matrix, inverse, rows)) return MoveOutcome::singular;
    apply_affine(rows, points, moved);
    return MoveOutcome::moved;
}

MoveOutcome move_by_transform(const double matrix[4][4], bool inverse, const NeuronTree& tree, NeuronTree& moved)
{
    AffineRows rows;
    if (!rows_to_apply(matrix, inverse, rows)) return MoveOutcome::singular;
    return move_tree(tree, rows, moved) ? MoveOutcome::moved : MoveOutcome::beyond_float_range;
}

// The cells are moved in place; on any outcome other than moved they are as they were.
MoveOutcome move_by_transform(const double matrix[4][4], bool inverse, QList<CellAPO>& cells)
{
    return move_record_list(matrix, inverse, cells);
}

MoveOutcome move_by_transform(const double matrix[4][4], bool inverse, QList<ImageMarker>& markers)
{
    return move_record_list(matrix, inverse, markers);
}

int transform_record_file(const FileTransform& request, RunContext& run)
{
    const QString file_in = name_from_bytes(request.input);
    const QString file_out = name_from_bytes(request.output);
    // The input's name must tell its kind, since that picks the reader; the output's name may
    // leave it open.
    const RecordKind kind = record_kind(file_in);
    if (kind == RecordKind::unknown) {
        complain(run, "ERROR: %s: the name must end in .swc, .eswc, .apo or .marker; nothing is written.\n",
                 request.input);
        return kExitBadInput;
    }
    // A name of no known kind (a device, a pipe) takes the input's.
    const RecordKind named_out = record_kind(file_out);
    // Families are compared, not kinds: cell.swc to cell.eswc passes, while cell.swc to cell.apo
    // is refused here, before any file is opened.
    if (named_out != RecordKind::unknown && family(named_out) != family(kind)) {
        complain(run, "ERROR: %s: a %s cannot be written as a %s; name the output %s.\n", request.output,
                 kind_text(kind), kind_text(named_out), kind_extensions(kind));
        return kExitOptionError;
    }

    double matrix[4][4];
    std::string error;
    if (!read_transform_file(request.matrix, matrix, error)) {
        complain(run, "ERROR: %s: %s; nothing is written.\n", request.matrix, error.c_str());
        return kExitBadInput;
    }
    // Refused before the input is read, so that no reader's message comes first.
    double used[4][4];
    // The result in used is not needed further: this is only a test, and move_by_transform works
    // the matrix out again from the same input.
    if (!transform_to_apply(matrix, request.inverse, used)) {
        complain(run, "ERROR: %s: lines 1-3: the matrix is singular and has no inverse; nothing is written.\n",
                 request.matrix);
        return kExitBadInput;
    }

    // The refusals return the exit status as well as printing, so each branch below can leave in
    // one statement.
    const auto refuse_empty = [&] {
        complain(run, "ERROR: %s: no record could be read; nothing is written.\n", request.input);
        return kExitBadInput;
    };
    const auto refuse_range = [&] {
        complain(run, "ERROR: %s: a moved coordinate is beyond the float range; nothing is written.\n", request.input);
        return kExitBadInput;
    };
    // Set by whichever branch runs, so that the write error and the closing line are written once
    // for all kinds.
    bool written = false;
    qsizetype count = 0;
    if (is_tree(kind)) {
        SwcReadDiagnostics diag;
        const NeuronTree tree = read_swc_file_diagnosed(file_in, diag, run);
        print_swc_misread_warning(diag, file_in, run);
        if (tree.nodes.isEmpty()) return refuse_empty();
        NeuronTree out;
        // A singular matrix was refused above, so anything but moved can only mean the float range
        // here and in the other two branches.
        if (move_by_transform(matrix, request.inverse, tree, out) != MoveOutcome::moved) return refuse_range();
        // The header comments come from a separate read of the input and must be set after the
        // move, which assigns the whole of out and would overwrite them.
        out.comment = joined_comments(read_swc_header_comments(file_in));
        count = out.nodes.size();
        // SWC and ESWC convert into each other by the output's name.
        const RecordKind tree_kind = named_out == RecordKind::unknown ? kind : named_out;
        // Only swc and eswc can arrive here, as the family check let no other named kind through.
        // With input cell.eswc, an output without a known extension is written as ESWC.
        written =
            tree_kind == RecordKind::swc ? write_swc_file(file_out, out, run) : write_eswc_file(file_out, out, run);
    } else if (kind == RecordKind::apo) {
        // The output's name needs no second look in this branch or the next: it is either of the
        // input's kind or of no known kind, and the same writer serves both.
        QList<CellAPO> cells = read_apo_file(file_in, run);
        if (cells.isEmpty()) return refuse_empty();
        if (move_by_transform(matrix, request.inverse, cells) != MoveOutcome::moved) return refuse_range();
        count = cells.size();
        written = write_apo_file(file_out, cells, run);
    } else {
        QList<ImageMarker> markers = read_marker_file(file_in, run);
        if (markers.isEmpty()) return refuse_empty();
        if (move_by_transform(matrix, request.inverse, markers) != MoveOutcome::moved) return refuse_range();
        count = markers.size();
        written = write_marker_file(file_out, markers, run);
    }
    if (!written) {
        // The writers' own message goes to standard output, which --quiet drops.
        complain(run, "ERROR: %s: the output could not be written.\n", request.output);
        return kExitWriteFailed;
    }
    // The width of qsizetype depends on the platform, so the count is cast to match %lld.
    say(run, "\t>>moved %lld records of [%s] by %s%s\n", static_cast<long long>(count), request.input,
        request.inverse ? "the inverse of " : "", request.matrix);
    return kExitWritten;
}

} // namespace morph
