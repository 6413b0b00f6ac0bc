// SWC files through the library's reader, its two writers and the file check.
#include "bindings.h"
#include "library_call.h"
#include "node_table.h"
#include "support/file_name.h"

#include "checking/swc_file_check.h"
#include "morphology/morphfiles.h"
#include "morphology/swc_header.h"
#include "stages/prune_branch.h"

#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace nmorph
{
namespace
{

// Layouts of write_swc: the one the tree writer gives (name and comment
// lines, three decimals) and the one the pruning and pre-processing
// programs write (the column header only, two decimals).
constexpr const char* kTreeLayout = "tree";
constexpr const char* kPlainLayout = "plain";
// How the reader's report of a file it could not open begins.
constexpr const char* kOpenFailed = "open file [";

[[noreturn]] void raise_os_error(const std::string& message)
{
    PyErr_SetString(PyExc_OSError, message.c_str());
    throw py::error_already_set();
}

py::tuple read_swc(const py::bytes& path, bool with_name, bool verbose)
{
    const std::string file = file_name(path);
    const QString name = morph::name_from_bytes(file.c_str());
    morph::NeuronTree tree;
    std::vector<std::string> comments;
    CollectingSink sink;
    morph::RunContext run;
    call_engine(verbose, sink, run, [&] {
        tree = morph::read_swc_file(name, run);
        comments = morph::read_swc_header_comments(name);
    });
    // An empty list is the reader's only failure signal, and also what a file
    // without nodes gives: only the failure prints the open message.
    const std::string said = sink.text();
    if (tree.nodes.isEmpty() && said.rfind(kOpenFailed, 0) == 0) throw py::value_error(last_line(said));
    // So does a file the reader refused: a line beyond its cap, more nodes than the memory budget.
    if (tree.nodes.isEmpty() && sink.first_error() != nullptr) throw py::value_error(first_error_line(sink));
    if (!with_name) return py::make_tuple(array_from_tree(tree), comments);
    return py::make_tuple(array_from_tree(tree), comments, py::bytes(tree.name.toLocal8Bit().toStdString()));
}

void write_swc(const py::bytes& path, const NodeArray& nodes, const std::vector<std::string>& comments,
               const std::string& name, const std::string& layout, bool verbose)
{
    const bool plain = layout == kPlainLayout;
    if (!plain && layout != kTreeLayout)
        throw py::value_error("layout must be \"tree\" or \"plain\", not \"" + layout + "\"");
    if (plain && (!comments.empty() || !name.empty()))
        throw py::value_error("the plain layout has no name or comment lines");
    const std::string file = file_name(path);
    // Without a name the tree writer would ask a save dialog.
    if (file.empty()) throw py::value_error("no file name given");
    // The writer would end the line at a NUL and the next line would start there.
    for (const std::string& text : comments)
        if (text.find('\0') != std::string::npos || text.find('\n') != std::string::npos)
            throw py::value_error("a comment holds a NUL or a line end");
    if (name.find('\0') != std::string::npos || name.find('\n') != std::string::npos)
        throw py::value_error("the name holds a NUL or a line end");

    morph::NeuronTree tree;
    tree_from_array(nodes, tree);
    tree.name = QString::fromStdString(name);
    tree.comment = morph::joined_comments(comments);

    bool written = false;
    CollectingSink sink;
    morph::RunContext run;
    call_engine(verbose, sink, run, [&] {
        written = plain ? morph::write_nodes_swc(tree.nodes, file.c_str(), run)
                        : morph::write_swc_file(morph::name_from_bytes(file.c_str()), tree, run);
    });
    if (!written) raise_os_error(last_line(sink.text()));
}

// Returns (readable, nodes, lines, errors, notes, findings, summary): each
// finding (severity, code, line, message), the summary line as swccheck
// prints it without the line end.
py::tuple check_swc(const py::bytes& path)
{
    const std::string file = file_name(path);
    morph::SwcFileReport report;
    CollectingSink sink;
    morph::RunContext run;
    call_engine(false, sink, run, [&] { morph::check_swc_file(file, report); });
    std::vector<py::tuple> findings;
    for (const morph::SwcFinding& f : report.result.findings)
        findings.push_back(py::make_tuple(morph::severity_word(f.severity), f.code, f.line, f.message));
    std::string text;
    morph::append_text_report(report, text);
    const morph::SwcCheckResult& r = report.result;
    return py::make_tuple(report.readable, r.nodes, r.lines, r.errors, r.notes, findings, py::bytes(last_line(text)));
}

} // namespace

void add_swc_files(py::module_& m)
{
    m.def("read_swc", &read_swc, py::arg("path"), py::arg("with_name") = false, py::arg("verbose") = false);
    m.def("write_swc", &write_swc, py::arg("path"), py::arg("nodes"), py::arg("comments"), py::arg("name"),
          py::arg("layout"), py::arg("verbose") = false);
    m.def("check_swc", &check_swc, py::arg("path"));
}

} // namespace nmorph
