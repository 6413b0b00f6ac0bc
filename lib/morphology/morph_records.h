// The morphology records: a tree's nodes, point-cloud cells, landmarks and
// the member files of an annotation linker file.
//
// Records are plain values with defaults in their declarations; the file
// functions fill and read their fields directly.
#ifndef MORPHOLOGY_MORPH_RECORDS_H
#define MORPHOLOGY_MORPH_RECORDS_H

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace morph
{

struct RgbaColor {
    unsigned char r = 255;
    unsigned char g = 255;
    unsigned char b = 255;
    unsigned char a = 255;
};

// Head of every surface-object record.
struct BasicSurfObj {
    int32_t n = 0;
    RgbaColor color;
    bool visible = true;
    bool picked = false;
    QString name;
    QString comment;
};

// One node of a tree. Note the record order of the extras (1, 2, 3) is not
// their ESWC column order (9, 10, 8).
struct NeuronSWC : BasicSurfObj {
    int32_t type = 0;
    float x = 0, y = 0, z = 0;
    float radius = 0;
    int32_t parent = 0; // 0, not -1: a line without a 7th column gets parent 0
    int32_t extra1 = -1;
    float extra2 = 0;
    int32_t extra3 = -1;
    int32_t spare = 0;
};

// A whole tree. node_index maps a node number to the list position of the
// last node with that number; code that edits nodes rebuilds it.
struct NeuronTree : BasicSurfObj {
    QList<NeuronSWC> nodes;
    QHash<int, int> node_index;
    QString file_path;
    bool tree_flag = false;
};

// One cell of a point cloud.
struct CellAPO : BasicSurfObj {
    float x = 0, y = 0, z = 0;
    float intensity = 0;
    float sdev = 0;
    float pixmax = 0;
    float mass = 0;
    float volsize = 0;
    QString orderinfo;
};

// One landmark.
struct ImageMarker : BasicSurfObj {
    int32_t kind = 0;
    int32_t shape = 0;
    float x = 0, y = 0, z = 0;
    float radius = 0;
};

// The member files of an annotation linker file, by kind.
struct AnoMembers {
    QStringList raw_image_files;
    QStringList label_field_files;
    QStringList annotation_files;
    QStringList swc_files;
    QStringList point_cloud_files;
    QStringList surface_files;
};

} // namespace morph

#endif
