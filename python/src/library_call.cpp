#include "library_call.h"

namespace nmorph
{

void CollectingSink::add(bool progress, const char* text, size_t n)
{
    // Unbuffered streams hand over one call's text at a time: merge runs of
    // the same stream so Python sees whole lines.
    if (!pieces_.empty() && pieces_.back().first == progress)
        pieces_.back().second.append(text, n);
    else
        pieces_.emplace_back(progress, std::string(text, n));
}

std::string CollectingSink::text() const
{
    std::string all;
    for (const auto& piece : pieces_) all += piece.second;
    return all;
}

void CollectingSink::forward_to_python() const
{
    const py::module_ sys = py::module_::import("sys");
    for (const auto& piece : pieces_) {
        // File names in the text are the system's bytes, not always UTF-8.
        const py::str text = py::bytes(piece.second).attr("decode")("utf-8", "replace");
        sys.attr(piece.first ? "stdout" : "stderr").attr("write")(text);
    }
}

std::string last_line(const std::string& text)
{
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

} // namespace nmorph
