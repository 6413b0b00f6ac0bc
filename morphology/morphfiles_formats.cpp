// APO point clouds, marker landmark lists and ANO annotation linker files.
#include "morphology/morphfiles.h"

#include "morphology/kelo_notify.h"
#include "support/atomic_file.h"
#include "support/file_name.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// readLine buffer of the APO and marker readers: 1999 bytes of text and the
// terminating zero; a longer line is read in pieces, each a line of its own.
constexpr qint64 kLineBufferBytes = 2000;
// Every APO field is cut to this many characters before it is used.
constexpr int kMaxApoFieldChars = 99;
// Random draws are rand() % kRandomRange, so 0 to 254.
constexpr int kRandomRange = 255;
constexpr double kFullChannel = 255.0;

constexpr const char* kDebugRule = "-------------------------------------------------------";

// Colour channels keep the low 8 bits of the unsigned value (300 gives 44).
unsigned char to_channel(const QString& text)
{
    return static_cast<unsigned char>(text.trimmed().toUInt(nullptr, 10) & 0xFFu);
}

// Truncation toward zero without undefined behaviour: NaN and values outside
// the target range give the type's minimum, the value x86 produces for them.
long truncate_to_long(double v)
{
    if (!(v >= -0x1p63 && v < 0x1p63)) return LONG_MIN;
    return static_cast<long>(v);
}

int truncate_to_int(double v)
{
    if (!(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0)) return INT_MIN;
    return static_cast<int>(v);
}

// Three draws A, B, C in this order, scaled to a vector of length 255; red
// comes from the third draw and blue from the first.
RgbaColor random_colour()
{
    double a = std::rand() % kRandomRange;
    double b = std::rand() % kRandomRange;
    double c = std::rand() % kRandomRange;
    const double len = std::sqrt(a * a + b * b + c * c);
    if (len > 0) {
        a /= len;
        b /= len;
        c /= len;
    }
    RgbaColor colour;
    colour.r = static_cast<unsigned char>(kFullChannel * c);
    colour.g = static_cast<unsigned char>(kFullChannel * b);
    colour.b = static_cast<unsigned char>(kFullChannel * a);
    colour.a = 255;
    return colour;
}

// Reads one line piece into buf and returns the length of its text as a C
// string (up to a zero byte, as 8-bit text conversion takes it), or -1 on a
// read error.
qint64 read_line_piece(QFile& file, char (&buf)[kLineBufferBytes])
{
    const qint64 got = file.readLine(buf, kLineBufferBytes);
    if (got < 0) return got;
    return static_cast<qint64>(std::strlen(buf));
}

} // namespace

// ---------------------------------------------------------------- APO

QList<CellAPO> readAPO_file(const QString& filename)
{
    QList<CellAPO> cells;
    QFile file;
    if (!morph::open_for_reading(file, filename, QIODevice::ReadOnly | QIODevice::Text)) {
        kelo_msg(QString("open file [%1] failed!").arg(filename), true);
        return cells;
    }
    qDebug("%s", kDebugRule);
    int line_count = 0;
    char buf[kLineBufferBytes];
    while (!file.atEnd()) {
        const qint64 len = read_line_piece(file, buf);
        if (len < 0) break;
        qint64 start = 0;
        while (start < len && buf[start] == ' ') ++start;
        if (start < len && buf[start] == '#') continue;
        if (start == len || (start + 1 == len && buf[start] == '\n')) continue;

        ++line_count;
        CellAPO cell;
        QStringList fields = QString::fromLatin1(buf + start, static_cast<int>(len - start)).split(',');
        for (QString& field : fields) field = field.left(kMaxApoFieldChars);
        const int k = static_cast<int>(fields.size());
        if (k >= 1) cell.n = qt4_to_int(fields[0]);
        if (k >= 2) cell.orderinfo = fields[1];
        if (k >= 3) cell.name = fields[2];
        if (k >= 4) cell.comment = fields[3];
        if (k >= 5) cell.z = qt4_to_float(fields[4]);
        if (k >= 6) cell.x = qt4_to_float(fields[5]);
        if (k >= 7) cell.y = qt4_to_float(fields[6]);
        if (k >= 8) cell.pixmax = qt4_to_float(fields[7]);
        if (k >= 9) cell.intensity = qt4_to_float(fields[8]);
        if (k >= 10) cell.sdev = qt4_to_float(fields[9]);
        if (k >= 11) cell.volsize = qt4_to_float(fields[10]);
        if (k >= 12) cell.mass = qt4_to_float(fields[11]);
        if (k >= 16) cell.color.r = to_channel(fields[15]);
        if (k >= 17) cell.color.g = to_channel(fields[16]);
        if (k >= 18) cell.color.b = to_channel(fields[17]);

        // The order of the draws matters: intensity before colour.
        if (k <= 8) cell.intensity = static_cast<float>(std::rand() % kRandomRange);
        if (k <= 10) cell.volsize = 1;
        if (k <= 15) cell.color = random_colour();
        cell.color.a = 255;
        cell.visible = true;
        cells.append(cell);
    }
    qDebug("---------------------read %d lines, %d remained lines", line_count, static_cast<int>(cells.size()));
    return cells;
}

bool writeAPO_file(const QString& filename, const QList<CellAPO>& listCell)
{
    QString name;
    if (!kelo_choose_save_name(filename, "Select a APO (text, csv format) file to save the point cloud... ", ".apo",
                               "Kelo/Tarn point cloud (*.apo);;(*.*)", name))
        return false;

    const char* const failure = "Fail to save point cloud to file.";
    const auto writer = [&](FILE* fp) {
        bool ok = std::fprintf(fp, "##n,orderinfo,name,comment,z,x,y, pixmax,intensity,sdev,volsize,mass,,,, "
                                   "color_r,color_g,color_b\n") >= 0;
        for (const CellAPO& cell : listCell) {
            if (!ok) break;
            // Coordinates are written as whole numbers: add 0.5, truncate toward zero.
            ok = std::fprintf(fp, "%ld, %s, %s,%s, %ld,%ld,%ld, %5.3f,%5.3f,%5.3f,%5.3f,%5.3f,,,,%d,%d,%d\n",
                              static_cast<long>(cell.n), cell.orderinfo.toLocal8Bit().constData(),
                              cell.name.toLocal8Bit().constData(), cell.comment.toLocal8Bit().constData(),
                              truncate_to_long(cell.z + 0.5), truncate_to_long(cell.x + 0.5),
                              truncate_to_long(cell.y + 0.5), cell.pixmax, cell.intensity, cell.sdev, cell.volsize,
                              cell.mass, cell.color.r, cell.color.g, cell.color.b) >= 0;
        }
        return ok;
    };
    if (morph::write_file_atomically(morph::name_to_bytes(name).constData(), writer) != morph::WriteStatus::written) {
        kelo_msg(failure, true);
        return false;
    }
    kelo_msg(QString("done with saving file: %1").arg(name), false);
    return true;
}

// ---------------------------------------------------------------- marker

QList<ImageMarker> readMarker_file(const QString& filename)
{
    QList<ImageMarker> markers;
    QFile file;
    if (!morph::open_for_reading(file, filename, QIODevice::ReadOnly | QIODevice::Text)) {
        kelo_msg(QString("open file [%1] failed!").arg(filename), true);
        return markers;
    }
    char buf[kLineBufferBytes];
    while (!file.atEnd()) {
        const qint64 len = read_line_piece(file, buf);
        if (len < 0) break;
        // The very first character decides; no blanks are skipped before it.
        if (len == 0 || buf[0] == '#' || buf[0] == 'x' || buf[0] == 'X') continue;
        const QStringList fields = QString::fromLatin1(buf, static_cast<int>(len)).trimmed().split(',');
        const int k = static_cast<int>(fields.size());
        if (k < 3) continue;

        ImageMarker marker;
        marker.x = qt4_to_float(fields[0]);
        marker.y = qt4_to_float(fields[1]);
        marker.z = qt4_to_float(fields[2]);
        // The radius column is an integer: "2.5" reads as 0.
        marker.radius = k >= 4 ? static_cast<float>(qt4_to_int(fields[3])) : 0.0f;
        marker.shape = k >= 5 ? qt4_to_int(fields[4]) : 1;
        if (k >= 6) marker.name = QString::fromLatin1(fields[5].trimmed().toLocal8Bit());
        if (k >= 7) marker.comment = QString::fromLatin1(fields[6].trimmed().toLocal8Bit());

        // Every marker draws its colour, even when the file gives all channels.
        marker.color = random_colour();
        if (k >= 8) marker.color.r = to_channel(fields[7]);
        if (k >= 9) marker.color.g = to_channel(fields[8]);
        if (k >= 10) marker.color.b = to_channel(fields[9]);

        marker.kind = (marker.x == -1 || marker.y == -1 || marker.z == -1) ? 0 : 2;
        marker.visible = true;
        marker.picked = false;
        markers.append(marker);
    }
    return markers;
}

bool writeMarker_file(const QString& filename, const QList<ImageMarker>& listMarker)
{
    QString name;
    if (!kelo_choose_save_name(filename, "Select a MARKER (text, csv format) file to save the landmarks... ", ".marker",
                               "Kelo landmark file (*.marker);;(*.*)", name))
        return false;

    const char* const failure = "Could not open the file to save the landmarks.";
    const auto writer = [&](FILE* fp) {
        bool ok = std::fprintf(fp, "##x,y,z,radius,shape,name,comment, color_r,color_g,color_b\n") >= 0;
        for (const ImageMarker& marker : listMarker) {
            if (!ok) break;
            ok = std::fprintf(fp, "%5.3f, %5.3f, %5.3f, %d, %d, %s, %s, %d,%d,%d\n", marker.x, marker.y, marker.z,
                              truncate_to_int(marker.radius), marker.shape, marker.name.toLocal8Bit().constData(),
                              marker.comment.toLocal8Bit().constData(), marker.color.r, marker.color.g,
                              marker.color.b) >= 0;
        }
        return ok;
    };
    if (morph::write_file_atomically(morph::name_to_bytes(name).constData(), writer) != morph::WriteStatus::written) {
        kelo_msg(failure, true);
        return false;
    }
    kelo_msg(QString("done with saving file: %1").arg(name), false);
    return true;
}

// ---------------------------------------------------------------- ANO

namespace
{

struct AnoKeyword {
    const char* keyword;
    QStringList P_ObjectFileType::*list;
    const char* message;
};

// Matched in this order; the writer uses the keyword of the first row of
// each list, except SURFACE for surfaces.
const AnoKeyword kAnoKeywords[] = {
    {"GRAYIMG", &P_ObjectFileType::rawImageFiles, "\t--> push a raw image file [%s]\n"},
    {"RAWIMG", &P_ObjectFileType::rawImageFiles, "\t--> push a raw image file [%s]\n"},
    {"MASKIMG", &P_ObjectFileType::labelFieldFiles, "\t--> push a label field (mask) image file [%s]\n"},
    {"LABELFIELD", &P_ObjectFileType::labelFieldFiles, "\t--> push a label field (mask) image file [%s]\n"},
    {"ANOFILE", &P_ObjectFileType::annotationFiles, "\t--> push an annotation file (csv) [%s]\n"},
    {"SWCFILE", &P_ObjectFileType::swcFiles, "\t--> push a swc file [%s]\n"},
    {"NEURON", &P_ObjectFileType::swcFiles, "\t--> push a swc file [%s]\n"},
    {"APOFILE", &P_ObjectFileType::pointCloudFiles, "\t--> push a point cloud file [%s]\n"},
    {"POINTCLOUDFILE", &P_ObjectFileType::pointCloudFiles, "\t--> push a point cloud file [%s]\n"},
    {"SURFILE", &P_ObjectFileType::surfaceFiles, "\t--> push a surface file [%s]\n"},
    {"SURFACE", &P_ObjectFileType::surfaceFiles, "\t--> push a surface file [%s]\n"},
};

struct AnoWritten {
    QStringList P_ObjectFileType::*list;
    const char* format;
};

const AnoWritten kAnoWritten[] = {
    {&P_ObjectFileType::rawImageFiles, "GRAYIMG=%s\n"},   {&P_ObjectFileType::labelFieldFiles, "MASKIMG=%s\n"},
    {&P_ObjectFileType::annotationFiles, "ANOFILE=%s\n"}, {&P_ObjectFileType::swcFiles, "SWCFILE=%s\n"},
    {&P_ObjectFileType::pointCloudFiles, "APOFILE=%s\n"}, {&P_ObjectFileType::surfaceFiles, "SURFACE=%s\n"},
};

} // namespace

bool importKeywordString2FileType(QString ss, QString vv, QString basedir, P_ObjectFileType& cc)
{
    ss = ss.trimmed().toUpper();
    vv = vv.trimmed();
    if (ss.isEmpty() || vv.isEmpty()) {
        kelo_msg("Either the keyword string or the value string is empty. Do nothing.\n", true);
        return false;
    }

    // The names are data: only tested for existence, never expanded.
    QString candidate = basedir + vv;
    std::printf("Locating file under the basedir [%s]... \n", candidate.toLatin1().constData());
    if (!QDir().exists(candidate)) {
        candidate = vv;
        std::printf("!!! Did not find the file under the basedir. Re-Locating file using the directly supplied "
                    "name [%s]... \n",
                    candidate.toLatin1().constData());
        if (!QDir().exists(candidate)) {
            kelo_msg(QString("The specified file is not found. Do nothing.\n[%1]\n").arg(candidate), true);
            return false;
        }
    }

    for (const AnoKeyword& row : kAnoKeywords) {
        if (ss == QLatin1String(row.keyword)) {
            (cc.*row.list).append(candidate);
            std::printf(row.message, candidate.toLocal8Bit().constData());
            return true;
        }
    }
    std::printf("\t--> Unknown keyword [%s]. Do nothing.\n", ss.toLocal8Bit().constData());
    return false;
}

bool loadAnoFile(QString openFileNameLabel, P_ObjectFileType& cc)
{
    // The base folder keeps its trailing "/"; a bare name gives an empty one.
    QString basedir = openFileNameLabel;
    basedir.chop(openFileNameLabel.section('/', -1).length());

    QFile file;
    QByteArray bytes;
    if (morph::open_for_reading(file, openFileNameLabel, QIODevice::ReadOnly)) {
        bytes = file.readAll();
        file.close();
    }
    // The text ends at the first zero byte.
    const QString text = QString::fromLatin1(bytes.constData());
    if (text.isEmpty()) return false;

    int taken = 0;
    for (const QString& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#')) continue;
        // A "+=" entry first meets the "=" split as a keyword ending in "+",
        // which no row knows; the "+=" split then takes it.
        const QStringList parts = line.split('=');
        if (parts.size() == 2 &&
            importKeywordString2FileType(parts[0].trimmed().toUpper(), parts[1].trimmed(), basedir, cc)) {
            ++taken;
            continue;
        }
        const QStringList plus_parts = line.split("+=");
        if (plus_parts.size() == 2 &&
            importKeywordString2FileType(plus_parts[0].trimmed().toUpper(), plus_parts[1].trimmed(), basedir, cc))
            ++taken;
    }
    return taken > 0;
}

bool saveAnoFile(QString filename, const P_ObjectFileType& cc, const QStringList& commentStrList)
{
    const QString ano_folder = QFileInfo(filename).absolutePath();
    const char* const failure = "Fail to open file to write.";
    const auto writer = [&](FILE* fp) {
        bool ok = true;
        for (const QString& comment : commentStrList)
            ok = ok && std::fprintf(fp, "# %s\n", comment.toLocal8Bit().constData()) >= 0;
        for (const AnoWritten& row : kAnoWritten) {
            for (const QString& entry : cc.*row.list) {
                // Members beside the ANO file are written by their bare names.
                const QFileInfo info(entry);
                const QString written = info.absolutePath() == ano_folder ? info.fileName() : entry;
                ok = ok && std::fprintf(fp, row.format, written.toLocal8Bit().constData()) >= 0;
            }
        }
        return ok;
    };
    if (morph::write_file_atomically(morph::name_to_bytes(filename).constData(), writer) !=
        morph::WriteStatus::written) {
        kelo_msg(failure, true);
        return false;
    }
    return true;
}

bool saveAnoFile(QString filename, const P_ObjectFileType& cc)
{
    return saveAnoFile(filename, cc, QStringList());
}
