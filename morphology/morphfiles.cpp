// SWC and ESWC trees: reading and writing.
//
// The reader parses the whole file from one buffer instead of one QString per
// line, and the writers format into a buffer instead of one fprintf per
// field; both keep every byte of the line-by-line Qt behaviour (tests compare
// them with a straightforward QFile::readLine reader and with snprintf).
#include "morphology/morphfiles.h"

#include "morphology/kelo_notify.h"
#include "morphology/swc_diagnostics.h"
#include "support/atomic_file.h"
#include "support/file_name.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QString>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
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
// Columns of a plain SWC line: a node needs all of them to read as written.
constexpr int kSwcColumns = 7;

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

// Why a word that did not convert gave 0; only asked on the rare path.
uint32_t classify_failed_word(const char* b, const char* e, bool integer)
{
    while (b < e && (is_ascii_space(*b) || *b == ' ')) ++b;
    while (e > b && (is_ascii_space(e[-1]) || e[-1] == ' ')) --e;
    if (b < e && *b == '+') ++b; // from_chars takes no '+'
    // Words are cut to kMaxWordLength before they come here.
    char dotted[kMaxWordLength + 1];
    const size_t len = std::min<size_t>(size_t(e - b), kMaxWordLength);
    std::memcpy(dotted, b, len);
    bool beyond_double = false;
    const auto parses_as_real = [&beyond_double](const char* t, size_t n, double& d) {
        const auto res = std::from_chars(t, t + n, d, std::chars_format::general);
        beyond_double = res.ec == std::errc::result_out_of_range;
        return n > 0 && res.ptr == t + n && (res.ec == std::errc() || beyond_double);
    };
    double d = 0.0;
    if (std::memchr(dotted, ',', len)) {
        std::replace(dotted, dotted + len, ',', '.');
        if (parses_as_real(dotted, len, d)) return kFaultDecimalComma;
        std::memcpy(dotted, b, len);
    }
    if (!parses_as_real(dotted, len, d)) return kFaultNotANumber;
    // A finite real of ordinary size in an integer field is a real there;
    // anything else that parses (1e400, inf) is out of range.
    if (beyond_double) return kFaultOutOfRange;
    if (std::isnan(d)) return kFaultNotANumber;
    if (integer && std::isfinite(d) && std::fabs(d) <= double(INT32_MAX)) return kFaultNotAnInteger;
    return kFaultOutOfRange;
}

// For a word that the fast conversion took and turned into 0: whether that 0
// stands for a number beyond the field (the plain reader is left untouched,
// so the diagnostics ask again).
bool plain_number_beyond_range(const char* b, const char* e, bool integer)
{
    const char* p = b;
    if (p < e && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    while (p < e && ((*p >= '0' && *p <= '9') || *p == '.')) ++p;
    if (std::find_if(digits, p, [](char c) { return c >= '1' && c <= '9'; }) == p) return false; // a written 0
    if (integer) return true;
    double d = 0.0;
    const char* number = (b < e && *b == '+') ? b + 1 : b;
    while (e > number && is_ascii_space(e[-1])) --e;
    std::from_chars(number, e, d, std::chars_format::general);
    return d > double(FLT_MAX) || d < -double(FLT_MAX);
}

// The faults of one node line while it is parsed.
struct LineFaults {
    uint32_t faults = 0;
    int column = 0; // 1-based, first word that did not convert
    uint32_t word_fault = 0;
    int other_words = 0;
    const char* word_b = nullptr;
    const char* word_e = nullptr;
};

// Columns 8 to 10 are extras: a word there that does not convert is noted,
// not counted as a misread node.
void note_word(LineFaults& lf, int column, const char* b, const char* e, uint32_t why)
{
    if (column >= kSwcColumns) why = kFaultExtraColumn;
    lf.faults |= why;
    if (lf.column == 0) {
        lf.column = column + 1;
        lf.word_fault = why;
        lf.word_b = b;
        lf.word_e = e;
    } else if (column < kSwcColumns) {
        ++lf.other_words;
    }
}

void note_failed_word(LineFaults& lf, int column, const char* b, const char* e, bool integer)
{
    note_word(lf, column, b, e, classify_failed_word(b, e, integer));
}

// kDiag false: the plain reader, with no bookkeeping at all.
template <bool kDiag> int32_t word_to_int(const char* b, const char* e, int column, LineFaults& lf)
{
    int32_t v = 0;
    if (fast_word_to_int(b, e, v)) {
        if constexpr (kDiag) {
            if (v == 0 && plain_number_beyond_range(b, e, true)) note_word(lf, column, b, e, kFaultOutOfRange);
        }
        return v;
    }
    const QString word = QString::fromLatin1(b, e - b);
    if constexpr (kDiag) {
        // qt4_to_int's conversion, once, with its success flag.
        bool ok = false;
        const int32_t value = word.trimmed().toInt(&ok);
        if (!ok) note_failed_word(lf, column, b, e, true);
        return value;
    }
    return qt4_to_int(word);
}

template <bool kDiag> float word_to_float(const char* b, const char* e, int column, LineFaults& lf)
{
    float v = 0.0f;
    if (fast_word_to_float(b, e, v)) {
        if constexpr (kDiag) {
            if (v == 0 && plain_number_beyond_range(b, e, false)) note_word(lf, column, b, e, kFaultOutOfRange);
        }
        return v;
    }
    const QString word = QString::fromLatin1(b, e - b);
    if constexpr (kDiag) {
        // qt4_to_float's conversion, once, with its success flag.
        bool ok = false;
        const double d = word.trimmed().toDouble(&ok);
        if (!ok) {
            note_failed_word(lf, column, b, e, false);
            return 0.0f;
        }
        if (d > double(FLT_MAX) || d < -double(FLT_MAX)) note_failed_word(lf, column, b, e, false);
        return float_in_qt4_range(d);
    }
    return qt4_to_float(word);
}

// Fills the node's column (0-based) from one word [b, e).
template <bool kDiag> void set_column(NeuronSWC& s, int column, const char* b, const char* e, LineFaults& lf)
{
    if (e - b > kMaxWordLength) {
        e = b + kMaxWordLength;
        if constexpr (kDiag) {
            if (column < kSwcColumns) lf.faults |= kFaultWordCut;
        }
    }
    switch (column) {
    case 0: s.n = word_to_int<kDiag>(b, e, column, lf); break;
    case 1: s.type = word_to_int<kDiag>(b, e, column, lf); break;
    case 2: s.x = word_to_float<kDiag>(b, e, column, lf); break;
    case 3: s.y = word_to_float<kDiag>(b, e, column, lf); break;
    case 4: s.z = word_to_float<kDiag>(b, e, column, lf); break;
    case 5: s.radius = word_to_float<kDiag>(b, e, column, lf); break;
    case 6: s.parent = word_to_int<kDiag>(b, e, column, lf); break;
    case 7: s.extra3 = word_to_int<kDiag>(b, e, column, lf); break;
    case 8: s.extra1 = word_to_int<kDiag>(b, e, column, lf); break;
    case 9: s.extra2 = word_to_float<kDiag>(b, e, column, lf); break;
    default: break;
    }
}

// One node line [b, e), its line end (if any) already taken off. The line end
// belongs to the last word, where the conversions ignore it as white space;
// after a trailing blank it is a word of its own, which converts to 0.
template <bool kDiag> NeuronSWC parse_node_line(const char* b, const char* e, bool has_line_end, LineFaults& lf)
{
    NeuronSWC s;
    int column = 0;
    const char* p = b;
    while (column < kMaxColumns) {
        while (p < e && *p == ' ') ++p;
        if (p == e) break;
        const char* w = p;
        while (p < e && *p != ' ') ++p;
        set_column<kDiag>(s, column++, w, p, lf);
    }
    if constexpr (kDiag) {
        if (column < kSwcColumns) lf.faults |= kFaultTooFewFields;
        if ((lf.faults & kSwcMisreadFaults) && std::memchr(b, '\t', size_t(e - b))) lf.faults |= kFaultTabs;
    }
    if (column < kMaxColumns && has_line_end && e > b && e[-1] == ' ') {
        // Not a word of the file: whatever it gives is the reader's rule, not
        // a fault of the line.
        static const char kLineEnd[] = "\n";
        LineFaults ignored;
        set_column<false>(s, column, kLineEnd, kLineEnd + 1, ignored);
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

namespace
{

// Byte-level facts that the line loop does not see: marks at the start, NUL
// bytes, carriage returns that text mode keeps.
void scan_bytes(const QByteArray& data, SwcReadDiagnostics& diag)
{
    const auto* u = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype size = data.size();
    diag.file_bytes = size;
    diag.utf8_bom = size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF;
    diag.utf16_bom = size >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF));
    int line = 1;
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = u[i];
        if (c == '\n') {
            ++line;
        } else if (c == '\0') {
            ++diag.nul_bytes;
        } else if (c == '\r' && i + 1 < size && u[i + 1] != '\n') {
            if (diag.lone_cr == 0) diag.first_lone_cr_line = line;
            ++diag.lone_cr;
        }
    }
    diag.lines = size == 0 ? 0 : (u[size - 1] == '\n' ? line - 1 : line);
}

template <bool kDiag> NeuronTree read_swc(const QString& filename, SwcReadDiagnostics& diag)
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
    if constexpr (kDiag) {
        diag.opened = true;
        scan_bytes(data, diag);
    }
    const char* p = data.constData();
    const char* const end = p + data.size();

    int count = 0;
    QString nameText, commentText;
    QList<NeuronSWC> listNeuron;
    QHash<int, int> indexNeuron;
    [[maybe_unused]] int line = 1;
    [[maybe_unused]] bool in_long_line = false; // the previous piece ended without a line feed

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
        [[maybe_unused]] bool cut_at_nul = false;
        if (const void* nul = std::memchr(b, '\0', body_len)) {
            // Only a cut that drops something loses part of the line.
            cut_at_nul = static_cast<const char*>(nul) + 1 < e;
            e = static_cast<const char*>(nul);
            has_line_end = false;
        }
        [[maybe_unused]] const int piece_line = line;
        [[maybe_unused]] bool piece_of_long_line = false;
        if constexpr (kDiag) {
            piece_of_long_line = in_long_line || (!lf && p < end);
            in_long_line = !lf;
            if (lf) ++line;
        }

        while (b < e && *b == ' ') ++b;
        if (b == e) { // nothing left but (at most) the line end
            if constexpr (kDiag) ++diag.blank_lines;
            continue;
        }
        if (*b == '#') {
            if (starts_with(b, e, "#name "))
                nameText = QString::fromLatin1(b + 6, e - b - 6);
            else if (starts_with(b, e, "#comment "))
                commentText = QString::fromLatin1(b + 9, e - b - 9);
            if constexpr (kDiag) ++diag.comment_lines;
            continue;
        }

        ++count;
        LineFaults faults;
        listNeuron.append(parse_node_line<kDiag>(b, e, has_line_end, faults));
        indexNeuron.insert(listNeuron.last().n, int(listNeuron.size() - 1));
        if constexpr (kDiag) {
            if (cut_at_nul) faults.faults |= kFaultNulByte;
            if (piece_of_long_line) faults.faults |= kFaultLongLine;
            diag.node_lines.push_back(piece_line);
            if (faults.faults) {
                SwcLineIssue issue;
                issue.line = piece_line;
                issue.node = int(listNeuron.size() - 1);
                issue.faults = faults.faults;
                issue.column = faults.column;
                issue.word_fault = faults.word_fault;
                issue.other_words = faults.other_words;
                if (faults.word_b)
                    issue.word.assign(faults.word_b,
                                      std::min<size_t>(size_t(faults.word_e - faults.word_b), kSwcIssueWordMax));
                diag.issues.push_back(std::move(issue));
            }
        }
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

} // namespace

NeuronTree readSWC_file(const QString& filename)
{
    SwcReadDiagnostics unused;
    return read_swc<false>(filename, unused);
}

NeuronTree readSWC_file_diagnosed(const QString& filename, SwcReadDiagnostics& diag)
{
    diag = SwcReadDiagnostics();
    return read_swc<true>(filename, diag);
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
