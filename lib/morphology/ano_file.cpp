// ANO annotation linker files.
#include "morphology/ano_file.h"

#include "morphology/file_messages.h"
#include "support/atomic_file.h"
#include "support/file_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace morph
{

namespace
{

// One accepted keyword, the list it feeds as a pointer to member, and the progress text. The
// keyword must be in upper case, because entries are upper-cased before they are compared, and the
// message is used as a format with exactly one %s for the file name.
struct AnoKeyword {
    const char* keyword;
    QStringList AnoMembers::*list;
    const char* message;
};

// Matched in this order; the writer uses the keyword of the first row of
// each list, except SURFACE for surfaces.
const AnoKeyword kAnoKeywords[] = {
    {"GRAYIMG", &AnoMembers::raw_image_files, "\t--> push a raw image file [%s]\n"},
    {"RAWIMG", &AnoMembers::raw_image_files, "\t--> push a raw image file [%s]\n"},
    {"MASKIMG", &AnoMembers::label_field_files, "\t--> push a label field (mask) image file [%s]\n"},
    {"LABELFIELD", &AnoMembers::label_field_files, "\t--> push a label field (mask) image file [%s]\n"},
    {"ANOFILE", &AnoMembers::annotation_files, "\t--> push an annotation file (csv) [%s]\n"},
    {"SWCFILE", &AnoMembers::swc_files, "\t--> push a swc file [%s]\n"},
    {"NEURON", &AnoMembers::swc_files, "\t--> push a swc file [%s]\n"},
    {"APOFILE", &AnoMembers::point_cloud_files, "\t--> push a point cloud file [%s]\n"},
    {"POINTCLOUDFILE", &AnoMembers::point_cloud_files, "\t--> push a point cloud file [%s]\n"},
    {"SURFILE", &AnoMembers::surface_files, "\t--> push a surface file [%s]\n"},
    {"SURFACE", &AnoMembers::surface_files, "\t--> push a surface file [%s]\n"},
};

// One output row: a list and the printf format of its entries, again with a single %s.
struct AnoWritten {
    QStringList AnoMembers::*list;
    const char* format;
};

// Row order is the order of the lists in the file. Each keyword here also stands in kAnoKeywords,
// so written entries can be read back; a new list needs a row in both tables. An entry read as
// RAWIMG is written as GRAYIMG, since both feed the same list.
const AnoWritten kAnoWritten[] = {
    {&AnoMembers::raw_image_files, "GRAYIMG=%s\n"},   {&AnoMembers::label_field_files, "MASKIMG=%s\n"},
    {&AnoMembers::annotation_files, "ANOFILE=%s\n"},  {&AnoMembers::swc_files, "SWCFILE=%s\n"},
    {&AnoMembers::point_cloud_files, "APOFILE=%s\n"}, {&AnoMembers::surface_files, "SURFACE=%s\n"},
};

} // namespace

bool add_ano_entry(QString ss, QString vv, QString basedir, AnoMembers& cc, morph::RunContext& run)
{
    // Only the keyword changes case; the value keeps its own, since file names may be
    // case-sensitive.
    ss = ss.trimmed().toUpper();
    vv = vv.trimmed();
    if (ss.isEmpty() || vv.isEmpty()) {
        file_message("Either the keyword string or the value string is empty. Do nothing.\n", true, run);
        return false;
    }

    // The names are data: only tested for existence, never expanded.
    QString candidate = basedir + vv;
    // The two strings are joined as they stand, so basedir must bring its own trailing slash:
    // "/data/" and "a.swc" give "/data/a.swc".
    morph::say(run, "Locating file under the basedir [%s]... \n", candidate.toLatin1().constData());
    if (!QDir().exists(candidate)) {
        candidate = vv;
        morph::say(run,
                   "!!! Did not find the file under the basedir. Re-Locating file using the directly supplied "
                   "name [%s]... \n",
                   candidate.toLatin1().constData());
        // This second try serves absolute names and names relative to the process's current
        // folder.
        if (!QDir().exists(candidate)) {
            file_message(QString("The specified file is not found. Do nothing.\n[%1]\n").arg(candidate), true, run);
            return false;
        }
    }

    // The keyword is looked up only after the file is found, so an entry wrong in both ways is
    // reported as a missing file. The name is appended in the form that was found, with the base
    // folder if that matched, and repeated entries are appended again.
    for (const AnoKeyword& row : kAnoKeywords) {
        if (ss == QLatin1String(row.keyword)) {
            (cc.*row.list).append(candidate);
            morph::say(run, row.message, candidate.toLocal8Bit().constData());
            return true;
        }
    }
    morph::say(run, "\t--> Unknown keyword [%s]. Do nothing.\n", ss.toLocal8Bit().constData());
    return false;
}

bool read_ano_file(QString ano_path, AnoMembers& cc, morph::RunContext& run)
{
    // The base folder keeps its trailing "/"; a bare name gives an empty one.
    QString basedir = ano_path;
    // For "/data/set.ano" the last section is "set.ano", so 7 characters go and "/data/" stays.
    basedir.chop(ano_path.section('/', -1).length());

    QFile file;
    QByteArray bytes;
    if (morph::open_for_reading(file, ano_path, QIODevice::ReadOnly)) {
        bytes = file.readAll();
        file.close();
    }
    // The text ends at the first zero byte.
    const QString text = QString::fromLatin1(bytes.constData());
    // A file that could not be opened leaves bytes empty, so it ends here just like an empty one.
    if (text.isEmpty()) return false;

    int taken = 0;
    // Lines are cut at the newline only; a carriage return left at the end of a value goes with
    // the trimming below.
    for (const QString& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#')) continue;
        // A "+=" entry first meets the "=" split as a keyword ending in "+",
        // which no row knows; the "+=" split then takes it.
        const QStringList parts = line.split('=');
        // Exactly two parts are required, so "SWCFILE=a=b.swc" makes three and is not taken, while
        // "SWCFILE+=a=b.swc" passes the second split with the value "a=b.swc".
        if (parts.size() == 2 && add_ano_entry(parts[0].trimmed().toUpper(), parts[1].trimmed(), basedir, cc, run)) {
            ++taken;
            continue;
        }
        // A refused plain "=" entry also gets here, but without "+=" it stays one part and is
        // dropped; reading goes on with the next line.
        const QStringList plus_parts = line.split("+=");
        if (plus_parts.size() == 2 &&
            add_ano_entry(plus_parts[0].trimmed().toUpper(), plus_parts[1].trimmed(), basedir, cc, run))
            ++taken;
    }
    // Refused entries do not fail the read as long as one other was taken.
    return taken > 0;
}

bool write_ano_file(QString filename, const AnoMembers& cc, const QStringList& comment_lines, morph::RunContext& run)
{
    // Made absolute so that it can be compared with the absolute folders of the members, even when
    // filename is relative.
    const QString ano_folder = QFileInfo(filename).absolutePath();
    const char* const failure = "Fail to open file to write.";
    const auto writer = [&](FILE* fp) {
        // Once a write fails, ok stays false and the && keeps later fprintf calls from running.
        bool ok = true;
        for (const QString& comment : comment_lines)
            ok = ok && std::fprintf(fp, "# %s\n", comment.toLocal8Bit().constData()) >= 0;
        for (const AnoWritten& row : kAnoWritten) {
            for (const QString& entry : cc.*row.list) {
                // Members beside the ANO file are written by their bare names.
                const QFileInfo info(entry);
                // For an ANO file in /data, "/data/a.swc" is written as "a.swc" and "/other/b.swc"
                // stays whole. The reader puts its own base folder back in front, so a folder
                // moved as a whole still resolves.
                const QString written = info.absolutePath() == ano_folder ? info.fileName() : entry;
                ok = ok && std::fprintf(fp, row.format, written.toLocal8Bit().constData()) >= 0;
            }
        }
        return ok;
    };
    // Any status other than written gives the same message and false.
    if (morph::write_file_atomically(morph::name_to_bytes(filename).constData(), writer) !=
        morph::WriteStatus::written) {
        file_message(failure, true, run);
        return false;
    }
    return true;
}

bool write_ano_file(QString filename, const AnoMembers& cc, morph::RunContext& run)
{
    return write_ano_file(filename, cc, QStringList(), run);
}

bool read_ano_file(QString ano_path, AnoMembers& cc)
{
    // This context and those of the short forms below live for one call, so the caller learns the
    // outcome only from the returned flag and the lists.
    morph::RunContext run;
    return read_ano_file(ano_path, cc, run);
}

bool add_ano_entry(QString ss, QString vv, QString basedir, AnoMembers& cc)
{
    morph::RunContext run;
    return add_ano_entry(ss, vv, basedir, cc, run);
}

bool write_ano_file(QString filename, const AnoMembers& cc, const QStringList& comment_lines)
{
    morph::RunContext run;
    return write_ano_file(filename, cc, comment_lines, run);
}

bool write_ano_file(QString filename, const AnoMembers& cc)
{
    morph::RunContext run;
    return write_ano_file(filename, cc, run);
}

} // namespace morph
