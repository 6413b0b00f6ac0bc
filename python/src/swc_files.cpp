// SWC files through the library's reader and its two writers.
#include "bindings.h"
#include "library_call.h"
#include "node_table.h"
#include "support/file_name.h"

#include "morphology/morphfiles.h"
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

py::tuple read_swc(const py::bytes& path, bool verbose)
{
    const QString name = morph::name_from_bytes(std::string(path).c_str());
    NeuronTree tree;
    CollectingSink sink;
    call_library(verbose, sink, [&](morph::RunContext& run) { tree = readSWC_file(name, run); });
    // An empty list is the reader's only failure signal, and also what a file
    // without nodes gives: only the failure prints the open message.
    const std::string said = sink.text();
    if (tree.listNeuron.isEmpty() && said.rfind(kOpenFailed, 0) == 0) throw py::value_error(last_line(said));
    // So does a file the reader refused: a line beyond its cap, more nodes than the memory budget.
    if (tree.listNeuron.isEmpty() && sink.messages().find("ERROR: ") != std::string::npos)
        throw py::value_error(first_error_line(sink.messages()));
    std::vector<std::string> comments;
    if (!tree.comment.isEmpty()) comments.push_back(tree.comment.toLocal8Bit().toStdString());
    return py::make_tuple(array_from_tree(tree), comments);
}

void write_swc(const py::bytes& path, const NodeArray& nodes, const std::vector<std::string>& comments,
               const std::string& name, const std::string& layout, bool verbose)
{
    const bool plain = layout == kPlainLayout;
    if (!plain && layout != kTreeLayout)
        throw py::value_error("layout must be \"tree\" or \"plain\", not \"" + layout + "\"");
    if (plain && (!comments.empty() || !name.empty()))
        throw py::value_error("the plain layout has no name or comment lines");
    const std::string file = path;
    // Without a name the tree writer would ask a save dialog.
    if (file.empty()) throw py::value_error("no file name given");

    NeuronTree tree;
    tree_from_array(nodes, tree);
    tree.name = QString::fromStdString(name);
    // The writer keeps one comment line.
    std::string comment;
    for (const std::string& line : comments) comment += (comment.empty() ? "" : " ") + line;
    tree.comment = QString::fromStdString(comment);

    bool written = false;
    CollectingSink sink;
    call_library(verbose, sink, [&](morph::RunContext& run) {
        written = plain ? export_listNeuron_2swc(tree.listNeuron, file.c_str(), run)
                        : writeSWC_file(morph::name_from_bytes(file.c_str()), tree, run);
    });
    if (!written) raise_os_error(last_line(sink.text()));
}

} // namespace

void add_swc_files(py::module_& m)
{
    m.def("read_swc", &read_swc, py::arg("path"), py::arg("verbose") = false);
    m.def("write_swc", &write_swc, py::arg("path"), py::arg("nodes"), py::arg("comments"), py::arg("name"),
          py::arg("layout"), py::arg("verbose") = false);
}

} // namespace nmorph
