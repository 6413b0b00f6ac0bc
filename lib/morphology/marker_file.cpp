// Marker landmark lists.
#include "morphology/marker_file.h"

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

namespace morph
{

namespace
{

// What one marker costs while a file is read: the record in the list, whose
// growth briefly holds it twice.
constexpr double kBytesPerReadMarker = 2.0 * sizeof(ImageMarker);

// Truncation toward zero without undefined behaviour: NaN and values outside
// the int range give INT_MIN, the value x86 produces for them.
int truncate_to_int(double v)
{
    // The bounds lie one outside the int range and are exclusive, so 2147483647.5 still truncates
    // to INT_MAX. The test is negated because NaN fails both comparisons and so ends up at
    // INT_MIN.
    if (!(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0)) return INT_MIN;
    return static_cast<int>(v);
}

} // namespace

QList<ImageMarker> read_marker_file(const QString& filename, morph::RunContext& run)
{
    QList<ImageMarker> markers;
    QFile file;
    if (!morph::open_for_reading(file, filename, QIODevice::ReadOnly | QIODevice::Text)) {
        file_message(QString("open file [%1] failed!").arg(filename), true, run);
        return markers;
    }
    // Declared outside the loop, since it carries the line count and the skip flag from piece to
    // piece.
    morph::LinePiece piece;
    morph::RecordBudget budget(kBytesPerReadMarker);
    while (!file.atEnd()) {
        const qint64 len = morph::read_line_piece(file, piece);
        // A read error ends the loop, and the markers read so far are still returned.
        if (len < 0) break;
        // Tested before the skip, so an overlong comment line is refused too. The markers already
        // read are dropped with it.
        if (piece.too_long) {
            morph::refuse_long_line(filename, piece.line, run);
            return QList<ImageMarker>();
        }
        if (piece.skipped) continue;
        const char* const buf = piece.text;
        // The very first character decides; no blanks are skipped before it.
        if (len == 0 || buf[0] == '#' || buf[0] == 'x' || buf[0] == 'X') {
            // Only a first piece marks its whole line as skipped. A later piece that happens to
            // begin with '#' or 'x' is dropped alone, and the pieces after it are judged for
            // themselves.
            piece.skip_line = piece.first && len > 0;
            continue;
        }
        const QStringList fields = QString::fromLatin1(buf, static_cast<int>(len)).trimmed().split(',');
        const int k = static_cast<int>(fields.size());
        // A blank line ends here: trimmed to nothing, it splits into one empty field.
        if (k < 3) continue;
        // Asked only once a line is sure to become a marker, so comments and short lines never
        // count against the budget.
        if (!budget.room_after(markers.size())) {
            morph::refuse_too_many_records(filename, piece.line, budget, run);
            return QList<ImageMarker>();
        }

        ImageMarker marker;
        marker.x = qt4_to_float(fields[0]);
        marker.y = qt4_to_float(fields[1]);
        marker.z = qt4_to_float(fields[2]);
        // The radius column is an integer: "2.5" reads as 0.
        marker.radius = k >= 4 ? static_cast<float>(qt4_to_int(fields[3])) : 0.0f;
        // A missing column gives shape 1, but one that is present and does not convert gives 0.
        marker.shape = k >= 5 ? qt4_to_int(fields[4]) : 1;
        if (k >= 6) marker.name = QString::fromLatin1(fields[5].trimmed().toLocal8Bit());
        if (k >= 7) marker.comment = QString::fromLatin1(fields[6].trimmed().toLocal8Bit());

        // Every marker draws its colour, even when the file gives all channels.
        marker.color = morph::random_colour();
        // Each channel is replaced on its own: with 8 columns red comes from the file while green
        // and blue keep their random values.
        if (k >= 8) marker.color.r = morph::to_channel(fields[7]);
        if (k >= 9) marker.color.g = morph::to_channel(fields[8]);
        if (k >= 10) marker.color.b = morph::to_channel(fields[9]);

        // One coordinate of exactly -1 is enough for kind 0: (5, -1, 7) gives 0, (5, -1.5, 7)
        // gives 2.
        marker.kind = (marker.x == -1 || marker.y == -1 || marker.z == -1) ? 0 : 2;
        marker.visible = true;
        marker.picked = false;
        markers.append(marker);
    }
    return markers;
}

bool write_marker_file(const QString& filename, const QList<ImageMarker>& markers, morph::RunContext& run)
{
    const auto writer = [&](FILE* fp) {
        // The leading '#' makes read_marker_file skip this header when the file is read back.
        bool ok = std::fprintf(fp, "##x,y,z,radius,shape,name,comment, color_r,color_g,color_b\n") >= 0;
        for (const ImageMarker& marker : markers) {
            if (!ok) break;
            // The blanks after the commas do no harm on reading, where the fields are trimmed. A
            // radius of 2.7 is written as 2.
            ok = std::fprintf(fp, "%5.3f, %5.3f, %5.3f, %d, %d, %s, %s, %d,%d,%d\n", marker.x, marker.y, marker.z,
                              truncate_to_int(marker.radius), marker.shape, marker.name.toLocal8Bit().constData(),
                              marker.comment.toLocal8Bit().constData(), marker.color.r, marker.color.g,
                              marker.color.b) >= 0;
        }
        return ok;
    };
    return save_file_whole(filename, writer, "Could not open the file to save the landmarks.", run);
}

QList<ImageMarker> read_marker_file(const QString& filename)
{
    // The failure mark of a refusal stays in this local run, so a caller that must tell a refusal
    // from an empty list needs the other form.
    morph::RunContext run;
    return read_marker_file(filename, run);
}

bool write_marker_file(const QString& filename, const QList<ImageMarker>& markers)
{
    morph::RunContext run;
    return write_marker_file(filename, markers, run);
}

} // namespace morph
