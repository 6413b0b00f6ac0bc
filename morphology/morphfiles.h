// Morphology records and their files: SWC/ESWC trees, APO point clouds,
// marker landmarks and ANO annotation linker files.
//
// Records are plain values with defaults in their declarations; the file
// functions fill and read their fields directly.
#ifndef MORPHOLOGY_MORPHFILES_H
#define MORPHOLOGY_MORPHFILES_H

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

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
    int32_t parent = 0;  // 0, not -1: a line without a 7th column gets parent 0
    int32_t extra1 = -1;
    float extra2 = 0;
    int32_t extra3 = -1;
    int32_t spare = 0;
};

// A whole tree. indexNeuron maps a node number to the list position of the
// last node with that number; code that edits listNeuron rebuilds it.
struct NeuronTree : BasicSurfObj {
    QList<NeuronSWC> listNeuron;
    QHash<int, int> indexNeuron;
    QString filePath;
    bool treeFlag = false;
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
struct P_ObjectFileType {
    QStringList rawImageFiles;
    QStringList labelFieldFiles;
    QStringList annotationFiles;
    QStringList swcFiles;
    QStringList pointCloudFiles;
    QStringList surfaceFiles;
};

// SWC and ESWC trees. The reader accepts both; an empty listNeuron is its only
// failure signal. The writers return false when the file could not be opened
// or fully written, and when no name is given and no dialog can be shown.
NeuronTree readSWC_file(const QString& filename);
bool writeSWC_file(const QString& filename, const NeuronTree& nt);
bool writeESWC_file(const QString& filename, const NeuronTree& nt);

// Appends v formatted exactly as printf's "%<width>.<precision>f" does in the
// C locale ("nan", "-nan", "inf" included), without a printf call per field:
// the writers of large trees spend most of their time in printf otherwise.
void append_fixed(std::string& out, double v, int precision, int width = 0);

// The number conversions of the SWC reader, as Qt 4's QString::toInt and
// QString::toFloat behaved: white space (QChar::isSpace) around the number is
// accepted, anything else that does not convert gives 0, an int out of range
// gives 0, and a float whose magnitude exceeds the float maximum (infinity
// included) gives 0; "nan" stays NaN.
int32_t swc_word_to_int(const QString& word);
float swc_word_to_float(const QString& word);

// APO point clouds (comma-separated cells).
QList<CellAPO> readAPO_file(const QString& filename);
bool writeAPO_file(const QString& filename, const QList<CellAPO>& listCell);

// Marker landmark lists (comma-separated).
QList<ImageMarker> readMarker_file(const QString& filename);
bool writeMarker_file(const QString& filename, const QList<ImageMarker>& listMarker);

// ANO annotation linker files.
bool loadAnoFile(QString openFileNameLabel, P_ObjectFileType& cc);
bool importKeywordString2FileType(QString ss, QString vv, QString basedir, P_ObjectFileType& cc);
bool saveAnoFile(QString filename, const P_ObjectFileType& cc, const QStringList& commentStrList);
bool saveAnoFile(QString filename, const P_ObjectFileType& cc);

#endif
