// APO point clouds.
#include "morphology/apo_file.h"

#include "morphology/csv_lines.h"
#include "morphology/file_messages.h"
#include "morphology/number_text.h"
#include "morphology/read_limits.h"
#include "support/atomic_file.h"
#include "support/file_name.h"

#include <QFile>
#include <QStringList>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace morph
{

namespace
{

// Every APO field is cut to this many characters before it is used.
constexpr int kMaxApoFieldChars = 99;
// Random intensities are rand() % kRandomRange, so 0 to 254.
constexpr int kRandomRange = 255;
// What one cell costs while a file is read: the record in the list, whose
// growth briefly holds it twice.
constexpr double kBytesPerReadCell = 2.0 * sizeof(CellAPO);

constexpr const char* kDebugRule = "-------------------------------------------------------";

// Truncation toward zero without undefined behaviour: NaN and values outside
// the target range give the type's minimum, the value x86 produces for them.
long truncate_to_long(double v)
{
    // The test is negated so that NaN, for which both comparisons are false, takes the LONG_MIN
    // branch. The bounds are those of a 64-bit long: -2^63 is allowed, 2^63 is one past the
    // largest value.
    if (!(v >= -0x1p63 && v < 0x1p63)) return LONG_MIN;
    return static_cast<long>(v);
}

} // namespace

QList<CellAPO> read_apo_file(const QString& filename, morph::RunContext& run)
{
    QList<CellAPO> cells;
    QFile file;
    // Text mode turns "\r\n" into "\n", so the blank-line test below needs to know only one line
    // ending.
    if (!morph::open_for_reading(file, filename, QIODevice::ReadOnly | QIODevice::Text)) {
        file_message(QString("open file [%1] failed!").arg(filename), true, run);
        return cells;
    }
    morph::debug(run, "%s\n", kDebugRule);
    int line_count = 0;
    morph::LinePiece piece;
    morph::RecordBudget budget(kBytesPerReadCell);
    while (!file.atEnd()) {
        const qint64 len = morph::read_line_piece(file, piece);
        // A read error ends the loop but keeps the cells read so far, unlike the two refusals
        // below, which return a fresh empty list so that no partial cloud is taken for a whole
        // one.
        if (len < 0) break;
        if (piece.too_long) {
            morph::refuse_long_line(filename, piece.line, run);
            return QList<CellAPO>();
        }
        if (piece.skipped) continue;
        const char* const buf = piece.text;
        // Only spaces count as leading blanks. start is also where the first field begins when the
        // line is split.
        qint64 start = 0;
        while (start < len && buf[start] == ' ') ++start;
        if (start < len && buf[start] == '#') {
            piece.skip_line = piece.first;
            continue;
        }
        // Covers a line of spaces alone and one of spaces and a newline: for "  \n", len is 3 and
        // start stops at 2.
        if (start == len || (start + 1 == len && buf[start] == '\n')) continue;
        // Asked before the cell is built, so the list does not grow past the budget.
        if (!budget.room_after(cells.size())) {
            morph::refuse_too_many_records(filename, piece.line, budget, run);
            return QList<CellAPO>();
        }

        ++line_count;
        CellAPO cell;
        QStringList fields = QString::fromLatin1(buf + start, static_cast<int>(len - start)).split(',');
        for (QString& field : fields) field = field.left(kMaxApoFieldChars);
        // The number of columns decides which members are filled; those beyond the end of a short
        // line keep their initial values unless the defaults below set them.
        const int k = static_cast<int>(fields.size());
        if (k >= 1) cell.n = qt4_to_int(fields[0]);
        if (k >= 2) cell.orderinfo = fields[1];
        if (k >= 3) cell.name = fields[2];
        if (k >= 4) cell.comment = fields[3];
        // The position columns come in the order z, x, y, here and in the writer.
        if (k >= 5) cell.z = qt4_to_float(fields[4]);
        if (k >= 6) cell.x = qt4_to_float(fields[5]);
        if (k >= 7) cell.y = qt4_to_float(fields[6]);
        if (k >= 8) cell.pixmax = qt4_to_float(fields[7]);
        if (k >= 9) cell.intensity = qt4_to_float(fields[8]);
        if (k >= 10) cell.sdev = qt4_to_float(fields[9]);
        if (k >= 11) cell.volsize = qt4_to_float(fields[10]);
        if (k >= 12) cell.mass = qt4_to_float(fields[11]);
        // Columns 13 to 15 are passed over. A line with 16 columns sets only red, and no random
        // colour is drawn for it.
        if (k >= 16) cell.color.r = morph::to_channel(fields[15]);
        if (k >= 17) cell.color.g = morph::to_channel(fields[16]);
        if (k >= 18) cell.color.b = morph::to_channel(fields[17]);

        // The order of the draws matters: intensity before colour.
        if (k <= 8) cell.intensity = static_cast<float>(std::rand() % kRandomRange);
        // The limits complement the column tests above: a line of 7 columns gets a random
        // intensity, volsize 1 and a random colour, one of 12 columns only the colour.
        if (k <= 10) cell.volsize = 1;
        if (k <= 15) cell.color = morph::random_colour();
        // Set after the colour has been assigned as a whole, so read and drawn colours both end
        // with alpha 255.
        cell.color.a = 255;
        cell.visible = true;
        cells.append(cell);
    }
    // The two numbers agree, since each counted line appends one cell; comments and blank lines
    // are in neither.
    morph::debug(run, "---------------------read %d lines, %d remained lines\n", line_count,
                 static_cast<int>(cells.size()));
    return cells;
}

bool write_apo_file(const QString& filename, const QList<CellAPO>& cells, morph::RunContext& run)
{
    const auto writer = [&](FILE* fp) {
        // The leading "##" makes the reader skip this line as a comment.
        bool ok = std::fprintf(fp, "##n,orderinfo,name,comment,z,x,y, pixmax,intensity,sdev,volsize,mass,,,, "
                                   "color_r,color_g,color_b\n") >= 0;
        // The four commas after mass leave columns 13 to 15 empty, which puts the colour in 16 to
        // 18, where the reader expects it. Rounding loses fractions: z 2.7 becomes 3.2, is written
        // as 3 and reads back as 3. Alpha and visible are not written, as the reader sets both
        // itself.
        for (const CellAPO& cell : cells) {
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
    return save_file_whole(filename, writer, "Fail to save point cloud to file.", run);
}

QList<CellAPO> read_apo_file(const QString& filename)
{
    // The context ends with the call, so an empty list is all the caller sees, whether the file
    // failed to open or held no cells.
    morph::RunContext run;
    return read_apo_file(filename, run);
}

bool write_apo_file(const QString& filename, const QList<CellAPO>& cells)
{
    morph::RunContext run;
    return write_apo_file(filename, cells, run);
}

} // namespace morph
