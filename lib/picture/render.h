// Paints a figure with Qt's painter: PNG through a QImage, SVG through
// QSvgGenerator. No display is needed: without a Qt application a GUI one is
// made for the call on the offscreen platform (unless QT_QPA_PLATFORM says
// otherwise).
#ifndef PICTURE_RENDER_H
#define PICTURE_RENDER_H

#include "picture/figure.h"
#include "picture/layout.h"
#include "support/run_context.h"

#include <QByteArray>
#include <QImage>
#include <string>
#include <vector>

namespace morph
{

namespace picture
{

enum class PictureFormat { unknown, png, svg };

// By the name's extension, in any case: ".png" or ".svg".
PictureFormat picture_format_of(const std::string& name);

struct PictureOptions {
    std::vector<View> views = {View::xy, View::xz, View::yz};
    int width = 1200; // pixels
};

// Plans the frame that shows all of fig with its legend.
// Outputs: frame
void plan_figure_frame(const Figure& fig, const PictureOptions& options, Frame& frame);

// Paints fig into an image of the frame's size.
// Inputs:  decorations  false: only the layers (no borders, axis names,
//                       scale bar or legend), for comparing layers
// Outputs: image
// Returns: false, with "ERROR: ..." through run, when Qt cannot paint here
bool render_image(const Figure& fig, const Frame& frame, bool decorations, QImage& image, morph::RunContext& run);

// The picture file's bytes: PNG or SVG.
// Returns: false, with "ERROR: ..." through run, when Qt cannot paint here
//          or encode
bool encode_picture(const Figure& fig, const Frame& frame, PictureFormat format, QByteArray& bytes,
                    morph::RunContext& run);

// Plans, paints, encodes (by the name's extension) and writes the whole
// file, or nothing.
// Returns: false with "ERROR: <name>: ..." through run and the failure
//          kind output, when the picture was not written
bool write_picture(const Figure& fig, const PictureOptions& options, const std::string& name, morph::RunContext& run);

} // namespace picture

} // namespace morph

#endif
