// treeview: draws SWC trees as three orthogonal projections in one PNG or
// SVG picture, each file in its own colour.
#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"
#include "picture/render.h"
#include "picture/tree_pictures.h"
#include "support/console.h"
#include "support/file_name.h"
#include "support/run_context.h"
#include "support/run_settings.h"

#include <QString>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

namespace
{

// These are the failure statuses that print_help lists; success is a plain 0 in run. A renumbering
// has to be carried into the help text by hand.
constexpr int kExitOption = 1;
constexpr int kExitInput = 2;
constexpr int kExitOutput = 3;

// The two %d are filled from the same constants that parse_width checks, so the printed range
// follows them. The default 1200 is plain text and does not follow a change of PictureOptions.
void print_help()
{
    std::printf("treeview: draws SWC trees in orthogonal projections, as a PNG or SVG picture.\n"
                "Usage: treeview FILE.swc... -o PICTURE.png|PICTURE.svg [options]\n"
                "Draws the trees as their parent-child segments in orthogonal projections side by side,\n"
                "all at one scale, each file in its own colour, with a scale bar and a legend.\n"
                "  -o, --output PICTURE  the picture to write; .png or .svg decides the format\n"
                "      --view V          xy, xz, yz or all (default all: xy, xz and yz)\n"
                "      --width PIXELS    picture width, %d to %d (default 1200)\n"
                "      --by-type         colour by node type instead of by file\n"
                "      --radius          lines as wide as the node radii\n"
                "      --quiet           only errors and warnings on standard error\n"
                "  -h, --help            this text\n"
                "      --version         the program's name and version\n"
                "Exit status: 0 picture written, 1 option error, 2 an input cannot be used,\n"
                "3 the picture cannot be written.\n",
                morph::picture::kMinWidth, morph::picture::kMaxWidth);
}

// Prints the message and hands back status 1, so run can refuse an option in a single return
// statement. Standard output is flushed first, which keeps text already printed ahead of the error
// when both streams go to one place.
int option_error(const std::string& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: %s (see treeview --help)\n", text.c_str());
    return kExitOption;
}

// Accepts a whole decimal number from kMinWidth to kMaxWidth, both included. On a refusal width
// keeps its value.
bool parse_width(const char* arg, int& width)
{
    // strtol reports overflow through errno but does not clear it on success, so it is zeroed
    // first. The test after the call also refuses text without digits (end == arg) and leftovers:
    // for 1200px, end stops at the p.
    errno = 0;
    char* end = nullptr;
    const long w = std::strtol(arg, &end, 10);
    if (errno != 0 || end == arg || *end != '\0' || w < morph::picture::kMinWidth || w > morph::picture::kMaxWidth)
        return false;
    // Narrowed after the range test, so a number too large for int is refused and not cut down to
    // one that might pass.
    width = int(w);
    return true;
}

std::string base_name(const std::string& path)
{
    // Cuts after the last slash: data/a/cell.swc gives cell.swc, and a name without a slash comes
    // back whole.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int run(int argc, char* argv[])
{
    // Values from 1000 up lie above the character codes, so a long-only option cannot be mistaken
    // for 'o', 'h', ':' or '?' in the switch below.
    enum { kView = 1000, kWidth, kByType, kRadius, kQuiet, kVersion };
    const option longs[] = {
        {"output", required_argument, nullptr, 'o'},
        {"view", required_argument, nullptr, kView},
        {"width", required_argument, nullptr, kWidth},
        {"by-type", no_argument, nullptr, kByType},
        {"radius", no_argument, nullptr, kRadius},
        {"quiet", no_argument, nullptr, kQuiet},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    morph::picture::PictureOptions options;
    bool by_type = false, radius_width = false, quiet = false;
    const char* output = nullptr;
    opterr = 0;
    int c;
    // The leading colon makes getopt_long return ':' for a missing value and '?' for an unknown
    // option, so the two get different messages. A repeated option overwrites the earlier value.
    while ((c = getopt_long(argc, argv, ":o:h", longs, nullptr)) != -1) {
        switch (c) {
        case 'o': output = optarg; break;
        case 'h': print_help(); return 0;
        case kVersion: return morph::print_version("treeview");
        case kView:
            if (!morph::picture::parse_views(optarg, options.views))
                return option_error("--view takes xy, xz, yz or all");
            break;
        case kWidth:
            if (!parse_width(optarg, options.width))
                return option_error("--width takes a whole number of pixels from " +
                                    std::to_string(morph::picture::kMinWidth) + " to " +
                                    std::to_string(morph::picture::kMaxWidth));
            break;
        case kByType: by_type = true; break;
        case kRadius: radius_width = true; break;
        case kQuiet: quiet = true; break;
        // optind already stands past the option, so the word before it is the one to name:
        // treeview a.swc -o reports that option -o needs a value.
        case ':': return option_error(std::string("option ") + argv[optind - 1] + " needs a value");
        default: return option_error("unknown option " + morph::refused_word(argc, argv));
        }
    }
    // By default getopt_long moves the words that are not options to the end, so the input files
    // are argv[optind] to argv[argc - 1] wherever they stood.
    if (optind >= argc) return option_error("no SWC file given");
    // output is null without -o and empty after --output=. The picture's name is checked before
    // the reading loop, so a bad one ends the run before a tree is loaded.
    if (!output || !*output) return option_error("no picture named: give -o PICTURE.png or -o PICTURE.svg");
    if (morph::picture::picture_format_of(output) == morph::picture::PictureFormat::unknown)
        return option_error(std::string(output) + ": the picture's name must end in .png or .svg");

    // Declared before context, which keeps its address, so that the sink is destroyed after it.
    morph::QuietSink quiet_sink(morph::stdio_sink());
    morph::RunContext context;
    if (quiet) context.sink = &quiet_sink;
    std::vector<morph::picture::NamedTree> trees;
    for (int i = optind; i < argc; ++i) {
        morph::SwcReadDiagnostics diag;
        const morph::NeuronTree tree = morph::read_swc_file_diagnosed(morph::name_from_bytes(argv[i]), diag, context);
        morph::print_swc_misread_warning(diag, morph::name_from_bytes(argv[i]), context);
        // One file without nodes ends the whole run with status 2 and no picture, even if earlier
        // files were read, because drawing starts after the loop.
        if (tree.nodes.isEmpty()) {
            std::fflush(stdout);
            std::fprintf(stderr, "ERROR: %s: no node could be read (is it an SWC file?)\n", argv[i]);
            return kExitInput;
        }
        trees.push_back({QString::fromLocal8Bit(base_name(argv[i]).c_str()), tree.nodes});
    }

    morph::picture::Figure fig;
    // Colouring and line width are settled in the figure; the views and the picture width stay in
    // options and are applied by write_picture.
    morph::picture::overlay_figure(trees, by_type, radius_width, fig);
    if (!morph::picture::write_picture(fig, options, output, context)) return kExitOutput;
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    morph::choose_offscreen_platform();
    static const morph::ConsoleTexts texts = {"treeview", nullptr,
                                              "ERROR: treeview stopped by an unexpected failure.\n", kExitOption};
    return morph::guarded_main(texts, [&]() { return run(argc, argv); });
}
