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
    int32_t parent = 0; // 0, not -1: a line without a 7th column gets parent 0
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
// The same read (the same tree and messages), reporting what it did with each
// line; see swc_diagnostics.h.
// Outputs: diag  replaced
struct SwcReadDiagnostics;
NeuronTree readSWC_file_diagnosed(const QString& filename, SwcReadDiagnostics& diag);
bool writeSWC_file(const QString& filename, const NeuronTree& nt);
bool writeESWC_file(const QString& filename, const NeuronTree& nt);

// Appends v formatted exactly as printf's "%<width>.<precision>f" does in the
// C locale ("nan", "-nan", "inf" included), without a printf call per field:
// the writers of large trees spend most of their time in printf otherwise.
void append_fixed(std::string& out, double v, int precision, int width = 0);

// The number conversions of the readers, as Qt 4's QString::toInt and
// QString::toFloat behaved: white space (QChar::isSpace) around the number is
// accepted, anything else that does not convert gives 0, an int out of range
// gives 0, and a float whose magnitude exceeds the float maximum (infinity
// included) gives 0; "nan" stays NaN.
int32_t qt4_to_int(const QString& word);
float qt4_to_float(const QString& word);

// Reads an APO point cloud: one cell per comma-separated line; "#" lines
// (after leading blanks) and blank lines are skipped. Short lines draw a
// random intensity (at most 8 columns) and then a random colour (at most 15)
// from rand(), which is never seeded here.
// Inputs:  filename
// Returns: the cells in file order; empty when the file failed to open
//          ("open file [...] failed!") or held no cell
QList<CellAPO> readAPO_file(const QString& filename);

// Writes an APO point cloud with its header line; coordinates rounded to
// whole numbers (add 0.5, truncate toward zero).
// Inputs:  filename  blank: a save dialog, or, without a GUI, a cancel;
//          listCell
// Returns: false, with "Fail to save point cloud to file.", when the file
//          could not be opened or fully written
bool writeAPO_file(const QString& filename, const QList<CellAPO>& listCell);

// Reads a marker landmark list: lines beginning "#", "x" or "X", empty lines
// and lines of fewer than 3 comma-separated columns are skipped. Every marker
// draws a random colour from rand(); colour columns then override it.
// Inputs:  filename
// Returns: the markers in file order; empty when the file failed to open or
//          held none
QList<ImageMarker> readMarker_file(const QString& filename);

// Writes a marker list with its header line; radii truncated to integers.
// Inputs:  filename  blank: a save dialog, or, without a GUI, a cancel;
//          listMarker
// Returns: false, with "Could not open the file to save the landmarks.", when
//          the file could not be opened or fully written
bool writeMarker_file(const QString& filename, const QList<ImageMarker>& listMarker);

// Reads an annotation linker file: "keyword=value" or "keyword+=value"
// entries, each looked up first under the file's own folder, then as given.
// Inputs:  openFileNameLabel  the ANO file
// Outputs: cc  the found member files appended to their lists
// Returns: true when at least one entry was taken
bool loadAnoFile(QString openFileNameLabel, P_ObjectFileType& cc);

// Takes one ANO entry: the keyword (any case) names the list, the value the
// file, tried as basedir + value, then as value alone. Names are only tested
// for existence, never expanded or run.
// Outputs: cc  the found name appended to the keyword's list
// Returns: false (with a message on standard output) for an empty keyword or
//          value, a missing file or an unknown keyword
bool importKeywordString2FileType(QString ss, QString vv, QString basedir, P_ObjectFileType& cc);

// Writes an annotation linker file: "# " comment lines, then the lists in
// their order, members in the ANO file's own folder by their bare names.
// Inputs:  filename; cc; commentStrList (none for the short form)
// Returns: false, with "Fail to open file to write.", when the file could not
//          be opened or fully written
bool saveAnoFile(QString filename, const P_ObjectFileType& cc, const QStringList& commentStrList);
bool saveAnoFile(QString filename, const P_ObjectFileType& cc);

#endif
