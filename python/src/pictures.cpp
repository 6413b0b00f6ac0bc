// The pictures of the programs, drawn into PNG or SVG bytes for Python, which
// wraps them in an object that notebooks show inline.
#include "bindings.h"
#include "library_call.h"
#include "node_table.h"

#include "picture/render.h"
#include "picture/tree_pictures.h"
#include "support/run_settings.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nmorph
{
namespace
{

// Turns the Python settings into picture options. The draw functions call it first, so a wrong
// view or width is refused before a table is converted; both width limits are themselves allowed.
morph::picture::PictureOptions picture_options(const std::string& views, int width)
{
    morph::picture::PictureOptions options;
    if (!morph::picture::parse_views(views, options.views)) throw py::value_error("views must be xy, xz, yz or all");
    if (width < morph::picture::kMinWidth || width > morph::picture::kMaxWidth)
        throw py::value_error("width must be " + std::to_string(morph::picture::kMinWidth) + " to " +
                              std::to_string(morph::picture::kMaxWidth) + " pixels");
    options.width = width;
    return options;
}

// The match is exact and case sensitive: "PNG" is refused.
morph::picture::PictureFormat picture_format(const std::string& format)
{
    if (format == "png") return morph::picture::PictureFormat::png;
    if (format == "svg") return morph::picture::PictureFormat::svg;
    throw py::value_error("format must be png or svg");
}

// Goes through tree_from_array, so a bad shape or id raises ValueError here. Just the nodes are
// handed on; the tree's index is dropped. The name is read as UTF-8.
morph::picture::NamedTree named_tree(const std::string& name, const NodeArray& nodes)
{
    morph::NeuronTree tree;
    tree_from_array(nodes, tree);
    return {QString::fromStdString(name), tree.nodes};
}

// Plans, paints and encodes a figure. Painted in the calling thread (Qt's
// GUI objects belong to the thread that made them), with the GIL released.
py::bytes encode(const morph::picture::Figure& fig, const morph::picture::PictureOptions& options,
                 const std::string& format)
{
    // Checked before planning and painting, but after the caller has built its figure, so a wrong
    // table is reported ahead of a wrong format.
    const morph::picture::PictureFormat kind = picture_format(format);
    // Off screen, as the programs draw, unless the user chose a Qt platform.
    morph::choose_offscreen_platform();
    CollectingSink sink;
    morph::RunContext run;
    run.sink = &sink;
    QByteArray bytes;
    bool done = false;
    {
        // This scope uses no Python object and ends before raise_run_failure and py::bytes, which
        // both need the GIL. No worker thread is involved, so unlike call_engine it does not look
        // for Ctrl-C on the way.
        py::gil_scoped_release release;
        morph::picture::Frame frame;
        morph::picture::plan_figure_frame(fig, options, frame);
        done = morph::picture::encode_picture(fig, frame, kind, bytes, run);
    }
    if (!done) raise_run_failure(run, sink);
    // py::bytes copies the buffer, so the result outlives the QByteArray.
    return py::bytes(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// trees: a list of (name, node table) pairs.
py::bytes draw_trees(const py::list& trees, bool by_type, bool radius, const std::string& views, int width,
                     const std::string& format)
{
    const morph::picture::PictureOptions options = picture_options(views, width);
    std::vector<morph::picture::NamedTree> named;
    for (const py::handle& t : trees) {
        const py::tuple pair = py::cast<py::tuple>(t);
        // Keeps the list order. A refused table ends the whole call, so no figure is drawn with a
        // tree left out.
        named.push_back(named_tree(py::cast<std::string>(pair[0]), py::cast<NodeArray>(pair[1])));
    }
    morph::picture::Figure fig;
    morph::picture::overlay_figure(named, by_type, radius, fig);
    return encode(fig, options, format);
}

py::bytes draw_pruning(const std::string& name, const NodeArray& original, const NodeArray& kept,
                       const std::string& views, int width, const std::string& format)
{
    const morph::picture::PictureOptions options = picture_options(views, width);
    const morph::picture::NamedTree tree = named_tree(name, original);
    morph::NeuronTree kept_tree;
    // The kept table takes the same conversion as the original, so rows equal in both tables stay
    // equal after narrowing to float.
    tree_from_array(kept, kept_tree);
    morph::picture::Figure fig;
    CollectingSink sink;
    morph::RunContext run;
    run.sink = &sink;
    // A failure of the figure is raised as ValueError with the first error's line, whereas encode
    // chooses the exception by the run's failure kind. encode has a sink and a run of its own, so
    // messages from here do not reach it.
    if (!morph::picture::pruning_figure(tree, kept_tree.nodes, fig, run)) throw py::value_error(first_error_line(sink));
    return encode(fig, options, format);
}

py::bytes draw_registration(const std::string& fixed_name, const NodeArray& fixed, const std::string& moving_name,
                            const NodeArray& moving, const py::array_t<double, py::array::forcecast>& moved,
                            const py::array_t<int64_t, py::array::forcecast>& pairs, const std::string& verdict,
                            const std::string& similarity, const std::string& views, int width,
                            const std::string& format)
{
    const morph::picture::PictureOptions options = picture_options(views, width);
    const morph::picture::NamedTree fixed_tree = named_tree(fixed_name, fixed);
    const morph::picture::NamedTree moving_tree = named_tree(moving_name, moving);
    // unchecked<2>() does not check column indexes, so both widths must be settled before the
    // loops below; a two-column moved would otherwise be read past its row.
    if (moved.ndim() != 2 || moved.shape(1) != kPointColumns) throw py::value_error("moved must be an (n, 3) array");
    if (pairs.ndim() != 2 || pairs.shape(1) != 2) throw py::value_error("matches must be a (k, 2) array");
    std::vector<morph::picture::Point3> points;
    const auto m = moved.unchecked<2>();
    for (py::ssize_t i = 0; i < m.shape(0); ++i) points.push_back({m(i, 0), m(i, 1), m(i, 2)});
    std::vector<std::pair<int, int>> matched;
    // Each number is tested at 64 bits before it is narrowed, since a bare cast could turn
    // 4294967297 into 1 and name a real node. The pair (5, 4294967297) becomes (5, -1) and keeps
    // its place in the list.
    const auto p = pairs.unchecked<2>();
    // Pairs beyond the int range name no node; the figure skips them.
    for (py::ssize_t k = 0; k < p.shape(0); ++k)
        matched.push_back({p(k, 0) >= 0 && p(k, 0) <= INT32_MAX ? int(p(k, 0)) : -1,
                           p(k, 1) >= 0 && p(k, 1) <= INT32_MAX ? int(p(k, 1)) : -1});
    morph::picture::RegistrationCaption caption;
    caption.verdict = QString::fromStdString(verdict);
    caption.similarity = QString::fromStdString(similarity);
    morph::picture::Figure fig;
    CollectingSink sink;
    morph::RunContext run;
    run.sink = &sink;
    if (!morph::picture::registration_figure(fixed_tree, moving_tree, points, matched, fig, run, caption))
        throw py::value_error(first_error_line(sink));
    return encode(fig, options, format);
}

} // namespace

// No argument has a default here, so the Python caller must pass each one.
void add_pictures(py::module_& m)
{
    m.def("draw_trees", &draw_trees, py::arg("trees"), py::arg("by_type"), py::arg("radius"), py::arg("views"),
          py::arg("width"), py::arg("format"));
    m.def("draw_pruning", &draw_pruning, py::arg("name"), py::arg("original"), py::arg("kept"), py::arg("views"),
          py::arg("width"), py::arg("format"));
    // py::arg names go with the parameters by position, so their order must follow the C++
    // signature; matches is the parameter called pairs there.
    m.def("draw_registration", &draw_registration, py::arg("fixed_name"), py::arg("fixed"), py::arg("moving_name"),
          py::arg("moving"), py::arg("moved"), py::arg("matches"), py::arg("verdict"), py::arg("similarity"),
          py::arg("views"), py::arg("width"), py::arg("format"));
}

} // namespace nmorph
