// Registration of one point set onto another through the registration
// library, with its report built by the library's own report code.
#include "bindings.h"
#include "library_call.h"
#include "node_table.h"

#include "run/registration_report.h"
#include "run/table_registration.h"
#include "search/registration.h"
#include "support/parallel.h"
#include "support/run_settings.h"

#include <newmat/newmat.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace nmorph
{
namespace
{

morph::Model model_from_name(const std::string& name)
{
    morph::Model model = morph::Model::affine;
    // c_str() ends at the first NUL, so without the find a name such as "rigid\0x" would be parsed
    // as rigid.
    if (name.find('\0') != std::string::npos || !morph::parse_model(name.c_str(), model))
        throw py::value_error("model must be \"affine\", \"similarity\" or \"rigid\", not \"" + name + "\"");
    return model;
}

// None: every point is matched (the library's 0).
int max_points_option(const py::handle& value)
{
    // This whole_number takes a Python value and gives an empty optional for None. The upper limit
    // keeps the cast to int exact.
    const std::optional<long long> max_points =
        whole_number(value, "max_points", morph::kMinSamplePoints, std::numeric_limits<int>::max());
    return max_points ? static_cast<int>(*max_points) : 0;
}

void set_seed(const py::handle& value, morph::RegistrationOptions& options)
{
    // With None the seed already in the options stays. The upper limit is that of uint32_t, so the
    // cast keeps the value.
    const std::optional<long long> seed = whole_number(value, "seed", 0, std::numeric_limits<uint32_t>::max());
    if (seed) options.seed = static_cast<unsigned int>(*seed);
}

// None: as the programs, MORPH_THREADS when it holds a count, else every core.
int threads_option(const py::handle& value)
{
    // A count given by the caller wins; the environment is asked just when there is none.
    const std::optional<long long> threads = whole_number(value, "threads", 1, morph::kMaxThreads);
    return threads ? static_cast<int>(*threads) : morph::environment_threads();
}

// Copies the matrix into an array with its own memory, so the result outlives the report.
py::array_t<double> array_from_matrix(const double m[4][4])
{
    py::array_t<double> out({4, 4});
    auto w = out.mutable_unchecked<2>();
    for (py::ssize_t r = 0; r < 4; ++r)
        for (py::ssize_t c = 0; c < 4; ++c) w(r, c) = m[r][c];
    return out;
}

// Returns (matrix, moved, matches, residuals, seed, report JSON text).
py::tuple register_sets(const NodeArray& fixed_table, const NodeArray& moving_table, bool refine,
                        const std::string& model, const py::object& max_points, bool mirror, const py::object& seed,
                        bool verbose, bool exact, const py::object& threads, bool local)
{
    // Serves as input and output: the options are set here, and register_tables fills in the
    // outcome read below.
    morph::RunReport report;
    report.options.refine = refine;
    report.options.model = model_from_name(model);
    report.options.mirror = mirror;
    report.options.max_points = max_points_option(max_points);
    report.options.exact = exact;
    // Runs after max_points and exact are stored, since it judges the two together; local and seed
    // are set later.
    if (morph::validate(report.options) == morph::OptionProblem::exact_with_max_points)
        throw py::value_error("exact and max_points cannot be given together");
    if (local && !refine) throw py::value_error("local refines: it needs refine=True");
    report.options.local = local;
    set_seed(seed, report.options);
    const int n_threads = threads_option(threads);

    morph::PointSet fixed, moving;
    morph::NeuronTree fixed_tree, moving_tree;
    // Each table is converted on its own, so a node table can meet a coordinate table; the tree of
    // a coordinate table stays empty.
    points_from_array(fixed_table, "fixed", fixed, fixed_tree);
    points_from_array(moving_table, "moving", moving, moving_tree);
    CollectingSink sink;
    morph::RunContext run;
    run.sink = &sink;
    run.threads = n_threads;
    std::string report_text;
    // The work runs without the GIL on another thread, so it touches no Python object: tables are
    // converted before it and arrays built after it. The locals it captures by reference still
    // exist throughout, because the worker is waited for even on Ctrl-C.
    call_engine(verbose, sink, run, [&] {
        try {
            // Node tables are sampled over their cables as treepair samples its trees;
            // coordinates have no links and are sampled in row order.
            morph::register_tables(fixed, fixed_tree, moving, moving_tree, true, run, report);
        } catch (const NEWMAT::BaseException&) {
            // newmat's exceptions are none of the standard ones.
            morph::complain(run, "ERROR: matrix library failure: %s\n", NEWMAT::BaseException::what());
            // Failure::internal is neither lack of memory nor refused input, so raise_run_failure
            // turns it into RuntimeError.
            morph::fail(run, morph::Failure::internal, morph::Stage::matching);
        }
        if (!report.registered) return;
        // Stored before report_json runs, so that the JSON is built from a report that already has
        // the messages.
        report.message = sink.messages();
        report_text = morph::report_json(report);
    });
    if (!report.registered) raise_run_failure(run, sink);

    const morph::RegistrationQuality& q = report.quality;
    // The k-th residual belongs to the k-th pair, so final_distances must be as long as
    // final_pairs. With no pairs the arrays have shapes (0, 2) and (0,).
    const py::ssize_t n_pairs = static_cast<py::ssize_t>(q.final_pairs.size());
    py::array_t<int64_t> matches({n_pairs, py::ssize_t(2)});
    py::array_t<double> residuals(n_pairs);
    auto m = matches.mutable_unchecked<2>();
    auto d = residuals.mutable_unchecked<1>();
    for (py::ssize_t k = 0; k < n_pairs; ++k) {
        m(k, 0) = q.final_pairs[static_cast<size_t>(k)].first;
        m(k, 1) = q.final_pairs[static_cast<size_t>(k)].second;
        d(k) = q.final_distances[static_cast<size_t>(k)];
    }
    return py::make_tuple(array_from_matrix(report.result.matrix), array_from_points(report.result.moved), matches,
                          residuals, report.result.seed, py::bytes(report_text));
}

} // namespace

// The arguments from verbose on have defaults. They can also be given by position, so a new one
// belongs at the end.
void add_registration(py::module_& m)
{
    m.def("register", &register_sets, py::arg("fixed"), py::arg("moving"), py::arg("refine"), py::arg("model"),
          py::arg("max_points"), py::arg("mirror"), py::arg("seed"), py::arg("verbose") = false,
          py::arg("exact") = false, py::arg("threads") = py::none(), py::arg("local") = false);
}

} // namespace nmorph
