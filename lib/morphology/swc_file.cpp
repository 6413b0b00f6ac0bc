// SWC and ESWC trees: reading and writing.
//
// The reader parses the file block by block instead of one QString per line,
// and the writers format into a buffer instead of one fprintf per field; both
// keep every byte of the line-by-line Qt behaviour (tests compare them with a
// straightforward QFile::readLine reader and with snprintf).
#include "morphology/swc_file.h"

#include "morphology/file_messages.h"
#include "morphology/number_text.h"
#include "morphology/read_limits.h"
#include "morphology/swc_precision.h"
#include "support/atomic_file.h"
#include "support/file_name.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace morph
{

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
// The file is read in blocks of this many bytes; a piece is never longer.
constexpr size_t kReadBlock = size_t(1) << 20;
// What one node costs while the tree is read: the record in the list (whose
// growth briefly holds it twice), its index entry and its line number.
constexpr double kBytesPerReadNode = 2.0 * sizeof(NeuronSWC) + 48.0;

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
        static constexpr char kLineEnd[] = "\n";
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

bool write_tree(const QString& filename, const NeuronTree& nt, SwcLayout layout, morph::RunContext& run)
{
    // The trees' files: three decimals, at least five characters a number.
    morph::SwcNumberFormat numbers{3, 5};
    numbers.significant = morph::tree_needs_significant_digits(nt.nodes, numbers.precision);
    const auto writer = [&](FILE* fp) {
        std::string header = "#name ";
        append_c_string(header, nt.name.trimmed().toLocal8Bit());
        header += "\n#comment ";
        append_c_string(header, nt.comment.trimmed().toLocal8Bit());
        header += "\n##n,type,x,y,z,radius,parent\n";
        return morph::write_swc_nodes(fp, std::move(header), nt.nodes, numbers, layout == SwcLayout::Enhanced);
    };
    return save_file_whole(filename, writer, "Could not open the file to save the neuron.", run);
}

// Byte-level facts that the line loop does not see, gathered block by block
// as the file is read: marks at the start, NUL bytes, and carriage returns
// that text mode keeps, with whether the text after one would read as a node
// line had it ended the line.
struct ByteScan {
    int line = 1;
    int64_t size = 0;
    unsigned char head[3] = {};
    unsigned char last = 0;
    bool cr_pending = false; // the last byte was a carriage return
    // Looking at the text after a lone carriage return of line cr_line:
    // blanks so far, or a sign.
    enum class AfterCr { none, blanks, sign } after_cr = AfterCr::none;
    int cr_line = 0;
};

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

void note_hidden_node(ByteScan& s, SwcReadDiagnostics& diag)
{
    if (diag.hiding_cr == 0) diag.first_hiding_cr_line = s.cr_line;
    ++diag.hiding_cr;
    s.after_cr = ByteScan::AfterCr::none;
}

void scan_block(const char* block, size_t n, ByteScan& s, SwcReadDiagnostics& diag)
{
    const auto* u = reinterpret_cast<const unsigned char*>(block);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = u[i];
        if (s.size < 3) s.head[s.size] = c;
        ++s.size;
        if (s.cr_pending) {
            s.cr_pending = false;
            if (c != '\n') {
                if (diag.lone_cr == 0) diag.first_lone_cr_line = s.line;
                ++diag.lone_cr;
                s.after_cr = ByteScan::AfterCr::blanks;
                s.cr_line = s.line;
            }
        }
        // A number after the blanks is what a node line starts with.
        if (s.after_cr == ByteScan::AfterCr::blanks) {
            if (is_digit(c))
                note_hidden_node(s, diag);
            else if (c == '+' || c == '-')
                s.after_cr = ByteScan::AfterCr::sign;
            else if (c != ' ')
                s.after_cr = ByteScan::AfterCr::none;
        } else if (s.after_cr == ByteScan::AfterCr::sign) {
            if (is_digit(c))
                note_hidden_node(s, diag);
            else
                s.after_cr = ByteScan::AfterCr::none;
        }
        if (c == '\n')
            ++s.line;
        else if (c == '\0')
            ++diag.nul_bytes;
        else if (c == '\r')
            s.cr_pending = true; // lone only if no line feed follows; a last one is not
        s.last = c;
    }
}

void finish_scan(const ByteScan& s, SwcReadDiagnostics& diag)
{
    diag.file_bytes = s.size;
    diag.utf8_bom = s.size >= 3 && s.head[0] == 0xEF && s.head[1] == 0xBB && s.head[2] == 0xBF;
    diag.utf16_bom =
        s.size >= 2 && ((s.head[0] == 0xFF && s.head[1] == 0xFE) || (s.head[0] == 0xFE && s.head[1] == 0xFF));
    diag.lines = s.size == 0 ? 0 : (s.last == '\n' ? s.line - 1 : s.line);
}

// The file's bytes, a block at a time, with the unread rest of the last
// block kept in front of the next.
struct BlockReader {
    QFile& file;
    std::vector<char> buf = std::vector<char>(kReadBlock);
    size_t begin = 0;
    size_t fill = 0;
    bool at_end = false;
};

// Makes at least want bytes available from begin, unless the file ends
// first; hands each new block to scan.
template <typename Scan> void top_up(BlockReader& r, size_t want, Scan&& scan)
{
    if (r.at_end || r.fill - r.begin >= want) return;
    std::memmove(r.buf.data(), r.buf.data() + r.begin, r.fill - r.begin);
    r.fill -= r.begin;
    r.begin = 0;
    while (r.fill < r.buf.size() && !r.at_end) {
        const qint64 got = r.file.read(r.buf.data() + r.fill, qint64(r.buf.size() - r.fill));
        if (got <= 0) {
            r.at_end = true;
        } else {
            scan(r.buf.data() + r.fill, size_t(got));
            r.fill += size_t(got);
        }
    }
}

// Where a read was given up, for the diagnostics; the byte facts cover what
// was read.
void give_up(SwcReadStop why, int line, int64_t limit, const ByteScan& scan, SwcReadDiagnostics& diag)
{
    finish_scan(scan, diag);
    diag.stop = why;
    diag.stop_line = line;
    diag.node_limit = limit;
    // No tree comes back, so no line became one of its nodes.
    diag.node_lines.clear();
    diag.issues.clear();
}

// One QIODevice::readLine: up to and including a line feed, at most
// kLinePieceMax bytes; its text as the text mode and an 8-bit string take it.
struct LinePiece {
    const char* b = nullptr;         // the text's start
    const char* e = nullptr;         // the text's end: before the line end, or at a zero byte
    const char* lf = nullptr;        // the line feed, if the piece holds one
    const char* piece_end = nullptr; // past the piece's last byte
    bool has_line_end = false;       // the text keeps its line end (no zero byte cut it)
    bool cut_at_nul = false;         // a zero byte cut something off
};

// Cuts the next piece from the reader's bytes, which must hold one.
LinePiece cut_piece(BlockReader& reader)
{
    LinePiece piece;
    const char* p = reader.buf.data() + reader.begin;
    const char* const end = reader.buf.data() + reader.fill;
    const size_t avail = std::min<size_t>(size_t(end - p), kLinePieceMax);
    piece.lf = static_cast<const char*>(std::memchr(p, '\n', avail));
    piece.piece_end = piece.lf ? piece.lf + 1 : p + avail;
    piece.b = p;
    reader.begin += size_t(piece.piece_end - p);

    // Text mode: one carriage return right before the line feed goes.
    piece.has_line_end = piece.lf != nullptr;
    piece.e = piece.lf ? piece.lf : piece.piece_end;
    if (piece.lf && piece.lf > piece.b && piece.lf[-1] == '\r') --piece.e;
    // The line is then taken as a zero-terminated 8-bit string.
    const size_t body_len = piece.e > piece.b ? size_t(piece.e - piece.b) : 0;
    if (const void* nul = std::memchr(piece.b, '\0', body_len)) {
        // Only a cut that drops something loses part of the line.
        piece.cut_at_nul = static_cast<const char*>(nul) + 1 < piece.e;
        piece.e = static_cast<const char*>(nul);
        piece.has_line_end = false;
    }
    return piece;
}

// A node line's place and, when it has any, its faults, for the diagnostics.
void note_node_line(int piece_line, int node, const LineFaults& faults, SwcReadDiagnostics& diag)
{
    diag.node_lines.push_back(piece_line);
    if (!faults.faults) return;
    SwcLineIssue issue;
    issue.line = piece_line;
    issue.node = node;
    issue.faults = faults.faults;
    issue.column = faults.column;
    issue.word_fault = faults.word_fault;
    issue.other_words = faults.other_words;
    if (faults.word_b)
        issue.word.assign(faults.word_b, std::min<size_t>(size_t(faults.word_e - faults.word_b), kSwcIssueWordMax));
    diag.issues.push_back(std::move(issue));
}

// The tree of the nodes read, named by the "#name " line or else by the file.
void fill_tree(const QString& filename, const QList<NeuronSWC>& nodes, const QHash<int, int>& node_index,
               QString& name_text, QString& comment_text, NeuronTree& nt)
{
    const QFileInfo info(filename);
    nt.n = 1;
    nt.file_path = info.absoluteFilePath();
    nt.nodes = nodes;
    nt.node_index = node_index;
    nt.color = RgbaColor{0, 0, 0, 0};
    nt.visible = true;
    // The texts were kept without their line end, which the tree's fields
    // would lose anyway.
    nt.name = name_text.remove('\n');
    if (nt.name.isEmpty()) nt.name = info.baseName();
    nt.comment = comment_text.remove('\n');
}

// The "#name " and "#comment " texts, and where the pieces stand in their
// line. A comment line is skipped whole, however many pieces it takes: its
// later pieces are no nodes. A "#name " or "#comment " line's text goes on
// in them, up to a zero byte.
struct LineTexts {
    QString name, comment;
    bool line_has_text = false; // a piece of this line held more than blanks
    bool in_comment = false;    // the pieces until the line feed are a comment's
    QString* comment_text = nullptr;
};

enum class PieceKind { comment_rest, blank, comment, node };

// What a piece is; a node's text starts at b, past its leading blanks.
PieceKind classify_piece(const LinePiece& piece, const char*& b, LineTexts& texts)
{
    const char* const lf = piece.lf;
    const char* const e = piece.e;
    // The text stopped at a zero byte: the rest of the line adds none.
    const bool cut_at_zero = e < piece.piece_end && *e == '\0';
    if (texts.in_comment) {
        if (texts.comment_text) texts.comment_text->append(QString::fromLatin1(b, e - b));
        if (cut_at_zero) texts.comment_text = nullptr;
        texts.in_comment = lf == nullptr;
        return PieceKind::comment_rest;
    }
    const bool starts_text = !texts.line_has_text;
    texts.line_has_text = lf == nullptr;

    while (b < e && *b == ' ') ++b;
    if (b == e) { // nothing left but (at most) the line end
        if (starts_text) texts.line_has_text = false;
        return PieceKind::blank;
    }
    if (*b == '#') {
        const int prefix = starts_with(b, e, "#name ") ? 6 : starts_with(b, e, "#comment ") ? 9 : 0;
        QString* text = prefix == 6 ? &texts.name : prefix == 9 ? &texts.comment : nullptr;
        if (text) *text = QString::fromLatin1(b + prefix, e - b - prefix);
        // A '#' piece inside a node line stays a piece of its own.
        if (starts_text && !lf) {
            texts.in_comment = true;
            texts.comment_text = cut_at_zero ? nullptr : text;
        }
        return PieceKind::comment;
    }
    return PieceKind::node;
}

template <bool kDiag> NeuronTree read_swc(const QString& filename, SwcReadDiagnostics& diag, morph::RunContext& run)
{
    NeuronTree nt;
    QFile qf;
    // Opened as binary: the text mode's line-end rule is applied per piece
    // below, the way Qt 4 did it.
    if (!morph::open_for_reading(qf, filename, QIODevice::ReadOnly)) {
        file_message(QString("open file [%1] failed!").arg(filename), true, run);
        return nt;
    }
    morph::debug(run, "-------------------------------------------------------\n");
    if constexpr (kDiag) diag.opened = true;

    ByteScan scan;
    BlockReader reader{qf};
    const auto scan_new = [&](const char* block, size_t n) {
        if constexpr (kDiag) scan_block(block, n, scan, diag);
    };
    morph::RecordBudget budget(kBytesPerReadNode);

    int count = 0;
    LineTexts texts;
    QList<NeuronSWC> nodes;
    QHash<int, int> node_index;
    int line = 1;
    int64_t line_bytes = 0;                     // of the current line so far, its line end not counted
    [[maybe_unused]] bool in_long_line = false; // the previous piece ended without a line feed

    for (;;) {
        top_up(reader, kLinePieceMax, scan_new);
        if (reader.begin == reader.fill) break;
        const LinePiece piece = cut_piece(reader);
        const char* const lf = piece.lf;
        const char* const piece_end = piece.piece_end;
        const char* b = piece.b;
        const char* const e = piece.e;
        const bool has_line_end = piece.has_line_end;
        [[maybe_unused]] const bool cut_at_nul = piece.cut_at_nul;

        line_bytes += (lf ? lf : piece_end) - b;
        if (line_bytes > morph::kMaxLineBytes) {
            refuse_long_line(filename, line, run);
            if constexpr (kDiag) give_up(SwcReadStop::long_line, line, 0, scan, diag);
            return NeuronTree();
        }
        const int piece_line = line;
        if (lf) {
            line_bytes = 0;
            ++line;
        }

        [[maybe_unused]] bool piece_of_long_line = false;
        if constexpr (kDiag) {
            piece_of_long_line = in_long_line || (!lf && reader.begin < reader.fill);
            in_long_line = !lf;
        }

        const PieceKind kind = classify_piece(piece, b, texts);
        if (kind != PieceKind::node) {
            if constexpr (kDiag) {
                if (kind == PieceKind::blank) ++diag.blank_lines;
                if (kind == PieceKind::comment) ++diag.comment_lines;
            }
            continue;
        }

        if (!budget.room_after(nodes.size())) {
            morph::refuse_too_many_records(filename, piece_line, budget, run);
            if constexpr (kDiag) {
                give_up(SwcReadStop::too_many_nodes, piece_line, budget.limit, scan, diag);
                diag.node_limit_origin = budget.origin;
            }
            return NeuronTree();
        }
        ++count;
        LineFaults faults;
        nodes.append(parse_node_line<kDiag>(b, e, has_line_end, faults));
        node_index.insert(nodes.last().n, int(nodes.size() - 1));
        if constexpr (kDiag) {
            if (cut_at_nul) faults.faults |= kFaultNulByte;
            if (piece_of_long_line) faults.faults |= kFaultLongLine;
            note_node_line(piece_line, int(nodes.size() - 1), faults, diag);
        }
    }
    qf.close();
    if constexpr (kDiag) finish_scan(scan, diag);

    morph::debug(run, "---------------------read %d lines, %d remained lines\n", count, int(nodes.size()));

    if (!nodes.isEmpty()) fill_tree(filename, nodes, node_index, texts.name, texts.comment, nt);
    return nt;
}

} // namespace

NeuronTree read_swc_file(const QString& filename, morph::RunContext& run)
{
    SwcReadDiagnostics unused;
    return read_swc<false>(filename, unused, run);
}

NeuronTree read_swc_file_diagnosed(const QString& filename, SwcReadDiagnostics& diag, morph::RunContext& run)
{
    diag = SwcReadDiagnostics();
    return read_swc<true>(filename, diag, run);
}

bool write_swc_file(const QString& filename, const NeuronTree& nt, morph::RunContext& run)
{
    return write_tree(filename, nt, SwcLayout::Plain, run);
}

bool write_eswc_file(const QString& filename, const NeuronTree& nt, morph::RunContext& run)
{
    return write_tree(filename, nt, SwcLayout::Enhanced, run);
}

NeuronTree read_swc_file(const QString& filename)
{
    morph::RunContext run;
    return read_swc_file(filename, run);
}

NeuronTree read_swc_file_diagnosed(const QString& filename, SwcReadDiagnostics& diag)
{
    morph::RunContext run;
    return read_swc_file_diagnosed(filename, diag, run);
}

bool write_swc_file(const QString& filename, const NeuronTree& nt)
{
    morph::RunContext run;
    return write_swc_file(filename, nt, run);
}

bool write_eswc_file(const QString& filename, const NeuronTree& nt)
{
    morph::RunContext run;
    return write_eswc_file(filename, nt, run);
}

void append_swc_columns(std::string& out, const SwcRow& row, const SwcNumberFormat& position,
                        const SwcNumberFormat& radius)
{
    append_integer(out, row.n);
    out += ' ';
    append_integer(out, row.type);
    for (double v : {row.x, row.y, row.z}) {
        out += ' ';
        append_tree_real(out, v, position.significant, position.precision, position.width);
    }
    out += ' ';
    append_tree_real(out, row.radius, radius.significant, radius.precision, radius.width);
    out += ' ';
    append_integer(out, row.parent);
}

bool write_swc_nodes(FILE* fp, std::string header, const QList<NeuronSWC>& nodes, const SwcNumberFormat& numbers,
                     bool enhanced)
{
    std::string out = std::move(header);
    out.reserve(kWriteBlock + 1024);
    for (const NeuronSWC& s : nodes) {
        // float to double is exact: the digits are the float's.
        const SwcRow row{long(s.n),   long(s.type),     double(s.x),   double(s.y),
                         double(s.z), double(s.radius), long(s.parent)};
        append_swc_columns(out, row, numbers, numbers);
        if (enhanced) {
            out += ' ';
            append_integer(out, long(s.extra3));
            out += ' ';
            append_integer(out, long(s.extra1));
            out += ' ';
            append_tree_real(out, double(s.extra2), numbers.significant, numbers.precision, numbers.width);
        }
        out += '\n';
        if (!write_block(out, fp, false)) return false;
    }
    return write_block(out, fp, true);
}

} // namespace morph
