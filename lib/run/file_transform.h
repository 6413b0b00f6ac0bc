// Moving a tree, a point cloud or a marker file by a 4x4 transform, with the
// checks of the matrix and of the file kinds: the transform program and the
// Python module's apply_transform both go through it.
#ifndef RUN_FILE_TRANSFORM_H
#define RUN_FILE_TRANSFORM_H

#include "correspondence/affine_transform.h"
#include "morphology/morphfiles.h"
#include "support/run_context.h"

#include <string>

namespace morph
{

// A record file's kind, by its name's extension (any case).
enum class RecordKind { swc, eswc, apo, marker, unknown };
RecordKind record_kind(const QString& name);

// Refuses a matrix that is not affine: an entry that is not finite, or a
// last row other than 0 0 0 1 (rows 1 to 3 are all that is applied).
// Inputs:  matrix; name  how the error names it ("matrix")
// Outputs: error  why, naming the entry ("matrix[1, 2] is not a finite number")
// Returns: false when refused
bool affine_matrix_usable(const double matrix[4][4], const char* name, std::string& error);

// The matrix itself, or its inverse.
// Outputs: used  (only on success)
// Returns: false when the inverse is asked for and there is none
bool transform_to_apply(const double matrix[4][4], bool inverse, double used[4][4]);

// A copy of the tree with every node moved by rows, in double and narrowed
// back to float.
// Outputs: moved  (only on success)
// Returns: false when a moved coordinate would not fit a float
bool move_tree(const NeuronTree& tree, const AffineRows& rows, NeuronTree& moved);

// How a move of records in memory ended.
enum class MoveOutcome { moved, singular, beyond_float_range };

// The transform program's move of records already read, for the program and
// for Python: the matrix, or its inverse, applied to every x, y, z in double
// by the engine's one transform routine; a tree's, a point cloud's and a
// marker file's coordinates narrowed back to float.
// Inputs:  matrix  affine (affine_matrix_usable); inverse; the records
// Outputs: moved (points, tree) or the records themselves, only when moved
// Returns: singular when the inverse is asked for and there is none;
//          beyond_float_range when a moved float coordinate would not fit
MoveOutcome move_by_transform(const double matrix[4][4], bool inverse, const PointSet& points, PointSet& moved);
MoveOutcome move_by_transform(const double matrix[4][4], bool inverse, const NeuronTree& tree, NeuronTree& moved);
MoveOutcome move_by_transform(const double matrix[4][4], bool inverse, QList<CellAPO>& cells);
MoveOutcome move_by_transform(const double matrix[4][4], bool inverse, QList<ImageMarker>& markers);

// What the transform program is asked to do; names are the bytes given.
struct FileTransform {
    const char* matrix = nullptr;
    const char* input = nullptr;
    const char* output = nullptr;
    bool inverse = false;
};

// Reads the matrix and the input, moves every record and writes them in the
// input's kind (a tree as the output's .swc or .eswc), with the input's
// header comments. A point cloud or marker input with a tree output, or a
// tree input with another record kind's output, is refused before any
// file is read.
// Inputs:  request (every name given, the output not blank)
// Outputs: the output file; "\t>>moved N records ..." as progress and every
//          "ERROR: ..." through run's sink
// Returns: the exit status: 0 written; 1 the output's kind is not the
//          input's; 2 the input's kind is unknown, a file cannot be used or
//          the moved records leave the float range; 3 the output could not
//          be written
int transform_record_file(const FileTransform& request, RunContext& run);

} // namespace morph

#endif
