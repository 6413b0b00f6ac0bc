// The compiled half of the nmorph package; nmorph/__init__.py is the public
// face that turns tables and paths into what these functions take.
#include "bindings.h"

#include "support/version.h"

PYBIND11_MODULE(_nmorph, m)
{
    m.doc() =
        "Neuron morphology trees: SWC files, twig pruning, resampling, axis alignment, registration and pictures.";
    m.attr("__version__") = morph::program_version();
    nmorph::add_swc_files(m);
    nmorph::add_tree_stages(m);
    nmorph::add_registration(m);
    nmorph::add_transform(m);
    nmorph::add_pictures(m);
}
