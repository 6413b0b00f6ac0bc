// SWC and ESWC trees: reading and writing.
//
// The reader parses the whole file from one buffer instead of one QString per
// line, and the writers format into a buffer instead of one fprintf per
// field; both keep every byte of the line-by-line Qt behaviour (tests compare
// them with a straightforward QFile::readLine reader and with snprintf).
#include "morphology/morphfiles.h"

#include "morphology/kelo_notify.h"
#include "support/atomic_file.h"
#include "support/file_name.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QString>

#include <cfloat>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace
{

// QIODevice::readLine into a buffer of this many bytes reads at most one byte
// less; a longer line comes in pieces, each taken as a line of its own.
constexpr int kLineBufferSize = 1000;
constexpr int kLinePieceMax = kLineBufferSize - 1;
// Each word is cut to this many characters before it is converted.
constexpr int kMaxWordLength = 99;
// Columns of an ESWC line; later words are ignored.
constexpr int kMaxColumns = 10;

bool is_ascii_space(char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The plain decimal integer ("[+-]digits", then ASCII white space) the way
// QString::toInt reads it; false for anything else, which the caller hands to
// Qt itself.
bool fast_word_to_int(const char* b, const char* e, int32_t& out)
{
    const char* p = b;
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char* digits = p;
    int64_t value = 0;
    bool too_big = false;
    constexpr int64_t kBeyondInt32 = int64_t(1) << 32;
    while (p < e && *p >= '0' && *p <= '9') {
        if (!too_big) {
            value = value * 10 + (*p - '0');
            too_big = value >= kBeyondInt32;
        }
        ++p;
    }
    if (p == digits) return false;
    while (p < e && is_ascii_space(*p)) ++p;
    if (p != e) return false;
    if (negative) value = -value;
    out = (too_big || value > INT32_MAX || value < INT32_MIN) ? 0 : int32_t(value);
    return true;
}

// Qt 4's QString::toFloat on a double that converted: 0 beyond the float
// range (infinity included); NaN passes, since its comparisons are false.
float float_in_qt4_range(double d)
{
    if (d > double(FLT_MAX) || d < -double(FLT_MAX)) return 0.0f;
    return float(d);
}

// The plain decimal real ("[+-]digits[.digits][e[+-]digits]", then ASCII white
// space); false for anything else, including values that overflow or underflow
// a double, which the caller hands to Qt itself.
bool fast_word_to_float(const char* b, const char* e, float& out)
{
    const char* p = b;
    if (p < e && (*p == '+' || *p == '-')) ++p;
    const char* number = (p > b && *b == '+') ? p : b; // from_chars takes no '+'
    int digits = 0;
    while (p < e && *p >= '0' && *p <= '9') {
        ++p;
        ++digits;
    }
    if (p < e && *p == '.') {
        ++p;
        while (p < e && *p >= '0' && *p <= '9') {
            ++p;
            ++digits;
        }
    }
    if (digits == 0) return false;
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < e && (*p == '+' || *p == '-')) ++p;
        const char* exp_digits = p;
        while (p < e && *p >= '0' && *p <= '9') ++p;
        if (p == exp_digits) return false;
    }
    const char* number_end = p;
    while (p < e && is_ascii_space(*p)) ++p;
    if (p != e) return false;
    double d = 0.0;
    const auto res = std::from_chars(number, number_end, d, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != number_end) return false;
    out = float_in_qt4_range(d);
    return true;
}

int32_t word_to_int(const char* b, const char* e)
{
    int32_t v = 0;
    if (fast_word_to_int(b, e, v)) return v;
    return qt4_to_int(QString::fromLatin1(b, e - b));
}

float word_to_float(const char* b, const char* e)
{
    float v = 0.0f;
    if (fast_word_to_float(b, e, v)) return v;
    return qt4_to_float(QString::fromLatin1(b, e - b));
}

// Fills the node's column (0-based) from one word [b, e).
void set_column(NeuronSWC& s, int column, const char* b, const char* e)
{
    if (e - b > kMaxWordLength) e = b + kMaxWordLength;
    switch (column) {
    case 0: s.n = word_to_int(b, e); break;
    case 1: s.type = word_to_int(b, e); break;
    case 2: s.x = word_to_float(b, e); break;
    case 3: s.y = word_to_float(b, e); break;
    case 4: s.z = word_to_float(b, e); break;
    case 5: s.radius = word_to_float(b, e); break;
    case 6: s.parent = word_to_int(b, e); break;
    case 7: s.extra3 = word_to_int(b, e); break;
    case 8: s.extra1 = word_to_int(b, e); break;
    case 9: s.extra2 = word_to_float(b, e); break;
    default: break;
    }
}

// One node line [b, e), its line end (if any) already taken off. The line end
// belongs to the last word, where the conversions ignore it as white space;
// after a trailing blank it is a word of its own, which converts to 0.
NeuronSWC parse_node_line(const char* b, const char* e, bool has_line_end)
{
    NeuronSWC s;
    int column = 0;
    const char* p = b;
    while (column < kMaxColumns) {
        while (p < e && *p == ' ') ++p;
        if (p == e) break;
        const char* w = p;
        while (p < e && *p != ' ') ++p;
        set_column(s, column++, w, p);
    }
    if (column < kMaxColumns && has_line_end && e > b && e[-1] == ' ') {
        static const char kLineEnd[] = "\n";
        set_column(s, column, kLineEnd, kLineEnd + 1);
    }
    return s;
}

bool starts_with(const char* b, const char* e, const char* prefix)
{
    const size_t len = std::strlen(prefix);
    return size_t(e - b) >= len && std::memcmp(b, prefix, len) == 0;
}

void append_integer(std::string& out, long v)
{
    char tmp[32];
    const auto res = std::to_chars(tmp, tmp + sizeof tmp, v);
    out.append(tmp, res.ptr);
}

// Appends the 8-bit text as printf's "%s" would print it (up to a NUL).
void append_c_string(std::string& out, const QByteArray& bytes)
{
    out.append(bytes.constData(), std::strlen(bytes.constData()));
}

enum class SwcLayout { Plain, Enhanced };

struct WriterTexts {
    const char* caption;
    const char* proposed_name;
    const char* filter;
};

bool write_tree(const QString& filename, const NeuronTree& nt, SwcLayout layout, const WriterTexts& texts)
{
    QString curFile;
    if (!kelo_choose_save_name(filename, texts.caption, texts.proposed_name, texts.filter, curFile)) return false;

    const auto writer = [&](FILE* fp) {
        std::string out;
        out.reserve(morph::kWriteBlock + 1024);
        out += "#name ";
        append_c_string(out, nt.name.trimmed().toLocal8Bit());
        out += "\n#comment ";
        append_c_string(out, nt.comment.trimmed().toLocal8Bit());
        out += "\n##n,type,x,y,z,radius,parent\n";
        for (const NeuronSWC& s : nt.listNeuron) {
            append_integer(out, long(s.n));
            out += ' ';
            append_integer(out, long(s.type));
            for (float v : {s.x, s.y, s.z, s.radius}) {
                out += ' ';
                append_fixed(out, double(v), 3, 5);
            }
            out += ' ';
            append_integer(out, long(s.parent));
            if (layout == SwcLayout::Enhanced) {
                out += ' ';
                append_integer(out, long(s.extra3));
                out += ' ';
                append_integer(out, long(s.extra1));
                out += ' ';
                append_fixed(out, double(s.extra2), 3, 5);
            }
            out += '\n';
            if (!morph::write_block(out, fp, false)) return false;
        }
        return morph::write_block(out, fp, true);
    };
    if (morph::write_file_atomically(morph::name_to_bytes(curFile).constData(), writer) !=
        morph::WriteStatus::written) {
        kelo_msg("Could not open the file to save the neuron.", true);
        return false;
    }
    kelo_msg(QString("done with saving file: ") + curFile, false);
    return true;
}

} // namespace

void append_fixed(std::string& out, double v, int precision, int width)
{
    // Room for the largest double in fixed notation (309 digits) and more.
    char tmp[512];
    const auto res = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, precision);
    const int len = int(res.ptr - tmp);
    if (len < width) out.append(size_t(width - len), ' ');
    out.append(tmp, res.ptr);
}

int32_t qt4_to_int(const QString& word)
{
    // Qt 6's toInt accepts ASCII white space only; Qt 4 trimmed every
    // QChar::isSpace character (no-break space included) first.
    return word.trimmed().toInt();
}

float qt4_to_float(const QString& word)
{
    bool ok = false;
    const double d = word.trimmed().toDouble(&ok);
    if (!ok) return 0.0f;
    return float_in_qt4_range(d);
}

NeuronTree readSWC_file(const QString& filename)
{
    NeuronTree nt;
    QFile qf;
    // Opened as binary: the text mode's line-end rule is applied per piece
    // below, the way Qt 4 did it.
    if (!morph::open_for_reading(qf, filename, QIODevice::ReadOnly)) {
        kelo_msg(QString("open file [%1] failed!").arg(filename), true);
        return nt;
    }
    qDebug("-------------------------------------------------------");

    const QByteArray data = qf.readAll();
    qf.close();
    const char* p = data.constData();
    const char* const end = p + data.size();

    int count = 0;
    QString nameText, commentText;
    QList<NeuronSWC> listNeuron;
    QHash<int, int> indexNeuron;

    while (p < end) {
        // One QIODevice::readLine: up to and including a line feed, at most
        // kLinePieceMax bytes.
        const size_t avail = std::min<size_t>(size_t(end - p), kLinePieceMax);
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', avail));
        const char* const piece_end = lf ? lf + 1 : p + avail;
        const char* b = p;
        p = piece_end;

        // Text mode: one carriage return right before the line feed goes.
        bool has_line_end = lf != nullptr;
        const char* e = lf ? lf : piece_end;
        if (lf && lf > b && lf[-1] == '\r') --e;
        // The line is then taken as a zero-terminated 8-bit string.
        const size_t body_len = e > b ? size_t(e - b) : 0;
        if (const void* nul = std::memchr(b, '\0', body_len)) {
            e = static_cast<const char*>(nul);
            has_line_end = false;
        }

        while (b < e && *b == ' ') ++b;
        if (b == e) continue; // nothing left but (at most) the line end
        if (*b == '#') {
            if (starts_with(b, e, "#name "))
                nameText = QString::fromLatin1(b + 6, e - b - 6);
            else if (starts_with(b, e, "#comment "))
                commentText = QString::fromLatin1(b + 9, e - b - 9);
            continue;
        }

        ++count;
        listNeuron.append(parse_node_line(b, e, has_line_end));
        indexNeuron.insert(listNeuron.last().n, int(listNeuron.size() - 1));
    }

    qDebug("---------------------read %d lines, %d remained lines", count, int(listNeuron.size()));

    if (!listNeuron.isEmpty()) {
        const QFileInfo info(filename);
        nt.n = 1;
        nt.filePath = info.absoluteFilePath();
        nt.listNeuron = listNeuron;
        nt.indexNeuron = indexNeuron;
        nt.color = RgbaColor{0, 0, 0, 0};
        nt.visible = true;
        // The texts were kept without their line end, which the tree's fields
        // would lose anyway.
        nt.name = nameText.remove('\n');
        if (nt.name.isEmpty()) nt.name = info.baseName();
        nt.comment = commentText.remove('\n');
    }
    return nt;
}

bool writeSWC_file(const QString& filename, const NeuronTree& nt)
{
    static const WriterTexts kTexts = {"Select a SWC file to save the neuronal or relational data... ", ".swc",
                                       "Neuron structure file (*.swc);;(*.*)"};
    return write_tree(filename, nt, SwcLayout::Plain, kTexts);
}

bool writeESWC_file(const QString& filename, const NeuronTree& nt)
{
    static const WriterTexts kTexts = {"Select a ESWC (enhanced SWC) file to save the neuronal or relational data... ",
                                       ".eswc", "Enhanced Neuron structure file (*.eswc);;(*.*)"};
    return write_tree(filename, nt, SwcLayout::Enhanced, kTexts);
}
