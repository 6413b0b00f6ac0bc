// The comment lines at the head of an SWC file (a NeuroMorpho file's
// provenance lines among them), which the tree reader keeps only one of.
#ifndef MORPHOLOGY_SWC_HEADER_H
#define MORPHOLOGY_SWC_HEADER_H

#include <QString>

#include <string>
#include <vector>

namespace morph
{

// The comments of the lines before the first node line: each line whose
// first character that is not a blank is "#", with the "#" marks and the
// blanks around the text removed, "#comment " lines by their text. Left out:
// "#name " lines (the tree's name), the column header the writers write, and
// comments without text.
// Inputs:  filename
// Returns: the comments in file order; none when the file cannot be read
std::vector<std::string> read_swc_header_comments(const QString& filename);

// The comments as the one "#comment" line the tree writer keeps: joined by
// one blank.
QString joined_comments(const std::vector<std::string>& comments);

} // namespace morph

#endif
