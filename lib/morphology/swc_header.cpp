/*
 * Collects the free-text comments from the "#" lines at the head of an SWC file and can join them
 * into one line. Reading stops at the first line that is neither blank nor a "#" line, so comments
 * among or after the nodes are not returned. A file that fails to open gives the same empty list
 * as one without comments.
 */
#include "morphology/swc_header.h"

#include "support/file_name.h"

#include <QFile>

#include <algorithm>

namespace morph
{

namespace
{

const char kBlanks[] = " \t\r\n";
// The column header of the tree writers and of the pruning writer.
const char kColumnHeader[] = "n,type,x,y,z,radius,parent";
const char kName[] = "name ";
const char kComment[] = "comment ";

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool starts_with(const std::string& text, const char* prefix)
{
    // A text shorter than the prefix compares unequal, so no length check is needed.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

} // namespace

std::vector<std::string> read_swc_header_comments(const QString& filename)
{
    std::vector<std::string> comments;
    QFile file;
    if (!morph::open_for_reading(file, filename, QIODevice::ReadOnly)) return comments;
    while (!file.atEnd()) {
        const QByteArray bytes = file.readLine();
        const std::string line(bytes.constData(), static_cast<size_t>(bytes.size()));
        const size_t first = line.find_first_not_of(" ");
        if (first == std::string::npos || line[first] == '\n' || line[first] == '\r') continue;
        if (line[first] != '#') break;
        // The reader takes "#name " and "#comment " only at the start of the text.
        const std::string raw = line.substr(first + 1);
        if (starts_with(raw, kName)) continue;
        // With nothing but "#" marks left, the search gives npos; min turns it into raw.size(),
        // which substr accepts. "## soma" gives raw "# soma", marks_end 1 and text "soma".
        const size_t marks_end = std::min(raw.find_first_not_of('#'), raw.size());
        const std::string text =
            trimmed(starts_with(raw, kComment) ? raw.substr(sizeof kComment - 1) : raw.substr(marks_end));
        // Only an exact match is dropped: "n, type, x" with spaces stays a comment.
        if (text.empty() || text == kColumnHeader) continue;
        comments.push_back(text);
    }
    return comments;
}

QString joined_comments(const std::vector<std::string>& comments)
{
    std::string line;
    for (const std::string& comment : comments) line += (line.empty() ? "" : " ") + comment;
    return QString::fromStdString(line);
}

} // namespace morph
