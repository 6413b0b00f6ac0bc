// Every finding of swccheck. The line findings come from the reader's own
// diagnostics, so that they say exactly what the tools read.
#include "checking/swc_check.h"

#include "morphology/read_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace morph
{

namespace
{

// Most line numbers named in one summarizing message.
constexpr size_t kMaxListedLines = 10;

const char* const kColumnNames[] = {"id",     "type",   "x",        "y",        "z",
                                    "radius", "parent", "column 8", "column 9", "column 10"};

void add(SwcCheckResult& r, SwcSeverity severity, const char* code, int line, std::string message)
{
    r.findings.push_back(SwcFinding{severity, code, line, std::move(message)});
}

std::string quoted_word(const SwcLineIssue& issue)
{
    std::string out = "\"";
    for (unsigned char c : issue.word) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += char(c);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out + "\"";
}

std::string counted(long long count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

const char* word_reason(uint32_t fault)
{
    switch (fault) {
    case kFaultDecimalComma: return "has a decimal comma";
    case kFaultNotAnInteger: return "is no integer";
    case kFaultOutOfRange: return "is beyond the field's range";
    default: return "is no number";
    }
}

const char* word_code(uint32_t fault)
{
    switch (fault) {
    case kFaultDecimalComma: return "decimal-comma";
    case kFaultNotAnInteger: return "not-an-integer";
    case kFaultOutOfRange: return "number-out-of-range";
    default: return "not-a-number";
    }
}

// A summary of a note that many lines may share: its first line and a count.
struct Tally {
    int count = 0;
    int first_line = 0;
    void see(int line)
    {
        if (count++ == 0) first_line = line;
    }
};

// One error per node line that did not read as written; its code names the
// main cause, its message every one. Words after the seventh that are no
// numbers (often inline comments) only change the extra columns: one note.
void line_findings(const SwcReadDiagnostics& diag, SwcCheckResult& r)
{
    Tally extra;
    // The pieces of a line longer than the reader's buffer share its number:
    // the line is reported once, for its first piece.
    int last_reported = 0;
    for (const SwcLineIssue& issue : diag.issues) {
        const uint32_t f = issue.faults;
        if (f & kFaultExtraColumn) extra.see(issue.line);
        if (!(f & kSwcMisreadFaults) || issue.line == last_reported) continue;
        last_reported = issue.line;
        std::vector<std::string> why;
        const char* code = nullptr;
        const auto reason = [&](bool present, const char* c, const std::string& text) {
            if (!present) return;
            if (!code) code = c;
            why.push_back(text);
        };
        reason(f & kFaultNulByte, "nul-byte", "the line is cut at a NUL byte");
        reason(f & kFaultLongLine, "long-line", "the line is longer than 999 bytes and is read in pieces");
        reason(f & kFaultTabs, "tabs", "its fields are separated by tabs, but only blanks separate fields");
        const bool bad_word =
            issue.column > 0 && issue.column <= int(std::size(kColumnNames)) && issue.word_fault != kFaultExtraColumn;
        if (bad_word) {
            std::string text = std::string(kColumnNames[issue.column - 1]) + " " + quoted_word(issue) + " " +
                               word_reason(issue.word_fault) + " and reads as 0";
            if (issue.other_words > 0) text += " (and " + counted(issue.other_words, "more field", "more fields") + ")";
            reason(true, word_code(issue.word_fault), text);
        }
        reason(f & kFaultWordCut, "long-word", "a word longer than 99 characters is cut before it is read");
        reason(f & kFaultTooFewFields, "too-few-fields", "fewer than 7 fields; the missing ones take defaults");
        std::string message = "does not read as a node: ";
        for (size_t i = 0; i < why.size(); ++i) message += (i ? "; " : "") + why[i];
        add(r, SwcSeverity::Error, code, issue.line, message);
    }
    if (extra.count > 0)
        add(r, SwcSeverity::Note, "extra-column", extra.first_line,
            counted(extra.count, "line has", "lines have") +
                " words after the seventh field that are no numbers (inline comments?); they read as 0 in the extra "
                "columns");
}

// One byte in this many being NUL marks UTF-16 text (ASCII in UTF-16 is every
// other byte).
constexpr int64_t kUtf16NulShare = 4;

void byte_findings(const NeuronTree& tree, const SwcReadDiagnostics& diag, SwcCheckResult& r)
{
    if (diag.utf8_bom)
        add(r, SwcSeverity::Error, "byte-order-mark", 1,
            "the file starts with a UTF-8 byte-order mark, which the tools read as part of the first line");
    // A few NUL bytes are the lines' own finding (each cuts its line); text
    // that is a quarter NULs or more is UTF-16 without its mark.
    const bool mostly_nul = diag.nul_bytes > 0 && diag.nul_bytes * kUtf16NulShare >= diag.file_bytes;
    if (diag.utf16_bom || mostly_nul)
        add(r, SwcSeverity::Error, "utf-16", 1,
            diag.utf16_bom
                ? "the file is UTF-16 text; the tools read 8-bit text only"
                : counted(diag.nul_bytes, "NUL byte", "NUL bytes") + " (UTF-16 text?); the tools stop a line at one");
    // A carriage return changes what the tools read only where it stands for
    // a line end, before the text of a node line; inside a comment or at the
    // end of a line it changes nothing (a misread node line is its own error).
    if (diag.hiding_cr > 0)
        add(r, SwcSeverity::Error, "carriage-return", diag.first_hiding_cr_line,
            counted(diag.hiding_cr, "carriage return", "carriage returns") +
                " without a line feed; the tools do not end a line there");
    const int64_t stray_cr = diag.lone_cr - diag.hiding_cr;
    if (stray_cr > 0)
        add(r, SwcSeverity::Note, "stray-carriage-return", diag.first_lone_cr_line,
            counted(stray_cr, "carriage return", "carriage returns") +
                " without a line feed inside lines (comments, line ends); they change nothing the tools read");
    if (diag.stop == SwcReadStop::long_line)
        add(r, SwcSeverity::Error, "line-too-long", diag.stop_line,
            "the line is longer than " + std::to_string(morph::kMaxLineBytes) +
                " bytes, which no SWC line comes near; the tools refuse the file");
    else if (diag.stop == SwcReadStop::too_many_nodes)
        add(r, SwcSeverity::Error, "too-many-nodes", diag.stop_line,
            "more than " + std::to_string(diag.node_limit) +
                " nodes, more than the memory budget holds: " + diag.node_limit_origin + "; the tools refuse the file");
    else if (tree.nodes.isEmpty())
        add(r, SwcSeverity::Error, "no-nodes", 0, "no line reads as a node");
}

std::string line_list(const std::vector<int>& lines)
{
    std::string out;
    for (size_t i = 0; i < lines.size() && i < kMaxListedLines; ++i) out += (i ? ", " : "") + std::to_string(lines[i]);
    if (lines.size() > kMaxListedLines) out += ", ...";
    return out;
}

// The cycles among the parent links (parent: each node's parent, -1 for
// none), each reported once.
template <typename LineOf> void cycle_findings(const std::vector<int>& parent, const LineOf& line_of, SwcCheckResult& r)
{
    const int n = int(parent.size());
    // Each node has at most one parent, so a walk up either ends or runs
    // into a cycle; every node is walked over once.
    enum : char { kUnseen, kOnPath, kDone };
    std::vector<char> state(size_t(n), kUnseen);
    std::vector<int> path;
    for (int start = 0; start < n; ++start) {
        if (state[size_t(start)] != kUnseen) continue;
        path.clear();
        int i = start;
        while (i >= 0 && state[size_t(i)] == kUnseen) {
            state[size_t(i)] = kOnPath;
            path.push_back(i);
            i = parent[size_t(i)];
        }
        if (i >= 0 && state[size_t(i)] == kOnPath) {
            std::vector<int> lines;
            auto from = std::find(path.begin(), path.end(), i);
            for (auto it = from; it != path.end(); ++it) lines.push_back(line_of(*it));
            std::sort(lines.begin(), lines.end());
            add(r, SwcSeverity::Error, "cycle", lines.front(),
                "the nodes on lines " + line_list(lines) + " (" + std::to_string(lines.size()) +
                    " nodes) are each other's ancestors, so they have no root");
        }
        for (int k : path) state[size_t(k)] = kDone;
    }
}

// Whether all nodes of a tree of two or more lie at one position.
void one_position_finding(const QList<NeuronSWC>& list, SwcCheckResult& r)
{
    const int n = int(list.size());
    const NeuronSWC& a = list[0];
    bool one_place = true;
    for (int i = 1; i < n && one_place; ++i) one_place = list[i].x == a.x && list[i].y == a.y && list[i].z == a.z;
    if (one_place)
        add(r, SwcSeverity::Note, "one-position", 0,
            "all " + std::to_string(n) + " nodes are at one position; every length is 0");
}

void tree_findings(const NeuronTree& tree, const SwcReadDiagnostics& diag, SwcCheckResult& r)
{
    const QList<NeuronSWC>& list = tree.nodes;
    const int n = int(list.size());
    if (n == 0) return;
    const auto line_of = [&](int i) { return i < int(diag.node_lines.size()) ? diag.node_lines[size_t(i)] : 0; };

    // The tools look a parent up among the last node of each id.
    std::unordered_map<int32_t, int> last_of;
    last_of.reserve(size_t(n) * 2);
    std::unordered_map<int32_t, int> first_of;
    first_of.reserve(size_t(n) * 2);
    for (int i = 0; i < n; ++i) {
        const int32_t id = list[i].n;
        const auto first = first_of.emplace(id, i);
        if (!first.second)
            add(r, SwcSeverity::Error, "duplicate-id", line_of(i),
                "id " + std::to_string(id) + " is also on line " + std::to_string(line_of(first.first->second)) +
                    "; the tools take the later node as the parent");
        last_of[id] = i;
    }

    std::vector<int> parent(size_t(n), -1);
    std::vector<int> root_lines;
    Tally after_child, far, zero_radius, negative_radius, odd_type;
    int first_unsequential = -1;
    for (int i = 0; i < n; ++i) {
        const NeuronSWC& s = list[i];
        const int line = line_of(i);
        if (s.parent < 0) {
            root_lines.push_back(line);
        } else if (s.parent == s.n) {
            add(r, SwcSeverity::Error, "self-parent", line, "node " + std::to_string(s.n) + " is its own parent");
        } else {
            const auto it = last_of.find(s.parent);
            if (it == last_of.end()) {
                add(r, SwcSeverity::Error, "missing-parent", line,
                    "parent " + std::to_string(s.parent) +
                        " is no node's id; the tools attach the node to the first node (a root takes -1)");
            } else {
                parent[size_t(i)] = it->second;
                if (it->second > i) after_child.see(line);
            }
        }
        const bool finite = std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z) && std::isfinite(s.radius);
        if (!finite)
            add(r, SwcSeverity::Error, "non-finite-value", line,
                "a coordinate or the radius is not a finite number; every length through this node is lost");
        else if (std::fabs(s.x) > kSwcFarCoordinate || std::fabs(s.y) > kSwcFarCoordinate ||
                 std::fabs(s.z) > kSwcFarCoordinate)
            far.see(line);
        if (s.radius == 0) zero_radius.see(line);
        if (s.radius < 0) negative_radius.see(line);
        if (s.type < kSwcMinType || s.type > kSwcMaxType) odd_type.see(line);
        if (first_unsequential < 0 && s.n != i + 1) first_unsequential = i;
    }

    cycle_findings(parent, line_of, r);

    if (root_lines.size() > 1)
        add(r, SwcSeverity::Note, "several-roots", root_lines[1],
            std::to_string(root_lines.size()) + " roots (parent -1), on lines " + line_list(root_lines));
    if (after_child.count > 0)
        add(r, SwcSeverity::Note, "parent-after-child", after_child.first_line,
            (after_child.count == 1 ? std::string("1 node comes before its parent")
                                    : std::to_string(after_child.count) + " nodes come before their parent"));
    if (far.count > 0)
        add(r, SwcSeverity::Note, "far-coordinate", far.first_line,
            counted(far.count, "node lies", "nodes lie") + " farther than 1e6 from the origin on some axis");
    if (zero_radius.count > 0)
        add(r, SwcSeverity::Note, "zero-radius", zero_radius.first_line,
            counted(zero_radius.count, "node has", "nodes have") + " radius 0");
    if (negative_radius.count > 0)
        add(r, SwcSeverity::Note, "negative-radius", negative_radius.first_line,
            counted(negative_radius.count, "node has", "nodes have") + " a negative radius");
    if (odd_type.count > 0)
        add(r, SwcSeverity::Note, "type-out-of-range", odd_type.first_line,
            counted(odd_type.count, "node has", "nodes have") + " a type outside 0-7");
    if (first_unsequential >= 0)
        add(r, SwcSeverity::Note, "ids-not-sequential", line_of(first_unsequential),
            "ids are not 1, 2, 3, ... in file order: node " + std::to_string(first_unsequential + 1) + " has id " +
                std::to_string(list[first_unsequential].n));

    if (n > 1) one_position_finding(list, r);
}

} // namespace

void check_swc(const NeuronTree& tree, const SwcReadDiagnostics& diag, SwcCheckResult& result)
{
    result = SwcCheckResult();
    result.nodes = int(tree.nodes.size());
    result.lines = diag.lines;
    byte_findings(tree, diag, result);
    line_findings(diag, result);
    tree_findings(tree, diag, result);
    std::stable_sort(result.findings.begin(), result.findings.end(),
                     [](const SwcFinding& a, const SwcFinding& b) { return a.line < b.line; });
    for (const SwcFinding& f : result.findings) (f.severity == SwcSeverity::Error ? result.errors : result.notes)++;
}

} // namespace morph
