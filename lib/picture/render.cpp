/*
 * Turns a Figure into PNG or SVG bytes and writes them to a file. write_picture plans a Frame from
 * the figure's box, has encode_picture build all the bytes in memory and only then touches the
 * file, so a failed encoding leaves the target alone. Both formats share paint, which draws the
 * layers and then, if asked, the borders, axis names, scale bar and legend at positions taken from
 * the Frame. A GuiSession has to exist before any painting starts and must outlast the painter.
 */
#include "picture/render.h"

#include "picture/palette.h"
#include "picture/picture_file.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace morph
{

namespace picture
{

namespace
{

constexpr const char kFontFamily[] = "DejaVu Sans";
// Soma discs are never smaller than this radius, so a soma shows.
constexpr double kMinDiscPx = 2.5;
constexpr QRgb kPanelBorder = 0xC8C8C8;
// Labels at full contrast on the white background.
constexpr QRgb kTextColour = 0x000000;
constexpr double kSwatchPx = 28;
constexpr double kSwatchWidthPx = 3;
constexpr double kTickPx = 5;

void drop_message(QtMsgType, const QMessageLogContext&, const QString&) {}

// A Qt GUI application for the length of one picture, when the process has
// none; QPainter needs one for fonts.
class GuiSession
{
  public:
    GuiSession()
    {
        // Qt allows one application object per process, so an existing console one cannot be
        // joined by a GUI one; app_ then stays null and usable() returns false.
        if (QCoreApplication::instance()) return;
        // The platform is the program's choice (off screen for the console tools).
        // Starting the platform complains about a missing XDG_RUNTIME_DIR,
        // which says nothing about the picture; the caller's own messages
        // flow again once it is up.
        const QtMessageHandler previous = qInstallMessageHandler(drop_message);
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
        qInstallMessageHandler(previous);
    }
    // The cast gives null both when there is no application and when there is one without GUI
    // support.
    bool usable() const { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

  private:
    // QGuiApplication keeps using argc and argv for as long as it lives, so they are members,
    // declared before app_ and therefore destroyed after it.
    int argc_ = 1;
    char name_[8] = "picture";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

bool start(GuiSession& gui, morph::RunContext& run)
{
    if (gui.usable()) return true;
    morph::complain(run, "ERROR: pictures need a Qt GUI application, and this process has a console one\n");
    return false;
}

QFont picture_font(const Frame& frame)
{
    QFont font(QString::fromLatin1(kFontFamily));
    // Pixels and not points, so that the text fits the planned rows whatever the device's
    // resolution; Qt refuses a size below 1.
    font.setPixelSize(std::max(1, int(frame.font_px)));
    return font;
}

void paint_layers(QPainter& p, const Figure& fig, const Frame& frame)
{
    for (const Panel& panel : frame.panels) {
        // The saved state ends this panel's clip at restore; otherwise it would still cut off what
        // is drawn after it.
        p.save();
        p.setClipRect(panel.rect);
        for (const Layer& layer : fig.layers) {
            for (const Polyline& line : layer.lines) {
                // One point makes no segment, and an empty line has no points[0] to start the path
                // from.
                if (line.points.size() < 2) continue;
                // With width_px 1.5 and width_units 2, a scale of 0.5 gives 1 px, so 1.5 is used;
                // a scale of 3 gives 6 px.
                const double w = std::max(line.width_px, line.width_units * frame.scale);
                p.setPen(QPen(line.color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                // one path per run, so that an SVG holds one element for it
                QPainterPath path(project(panel, frame.scale, line.points[0]));
                for (size_t i = 1; i < line.points.size(); ++i)
                    path.lineTo(project(panel, frame.scale, line.points[i]));
                p.drawPath(path);
            }
            p.setPen(Qt::NoPen);
            for (const Disc& d : layer.discs) {
                p.setBrush(d.color);
                const double r = std::max(kMinDiscPx, d.radius_units * frame.scale);
                p.drawEllipse(project(panel, frame.scale, d.centre), r, r);
            }
            // drawPath fills with the current brush, so a disc's colour left set would fill the
            // next layer's lines.
            p.setBrush(Qt::NoBrush);
        }
        p.restore();
    }
}

void paint_decorations(QPainter& p, const Figure& fig, const Frame& frame)
{
    p.setFont(picture_font(frame));
    const double row = frame.row_px;
    for (const Panel& panel : frame.panels) {
        p.setPen(QPen(QColor::fromRgb(kPanelBorder), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(panel.rect);
        p.setPen(QColor::fromRgb(kTextColour));
        const QRectF below(panel.rect.left(), panel.rect.bottom(), panel.rect.width(), row);
        p.drawText(below, Qt::AlignCenter, QString::fromLatin1(horizontal_axis_name(panel.view)));
        // The 1.4 font heights are the room plan_frame leaves beside each panel for this name;
        // change both together.
        const QRectF left(panel.rect.left() - frame.font_px * 1.4, panel.rect.top(), frame.font_px * 1.4,
                          panel.rect.height());
        p.drawText(left, Qt::AlignCenter, QString::fromLatin1(vertical_axis_name(panel.view)));
    }

    // the scale bar, then the legend to its right
    const double x0 = frame.panels.empty() ? 0 : frame.panels.front().rect.left();
    // Units times pixels per unit: a length of 50 at a scale of 2 makes a bar of 100 px.
    const double bar = frame.scale_bar_length * frame.scale;
    const double y = frame.footer_top + row / 2;
    p.setPen(QPen(QColor::fromRgb(kTextColour), 2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(x0, y), QPointF(x0 + bar, y));
    p.drawLine(QPointF(x0, y - kTickPx), QPointF(x0, y + kTickPx));
    p.drawLine(QPointF(x0 + bar, y - kTickPx), QPointF(x0 + bar, y + kTickPx));
    // A short bar can be narrower than its text, so the text gets at least ten font heights.
    p.drawText(QRectF(x0, y + kTickPx, std::max(bar, 10 * frame.font_px), row), Qt::AlignLeft | Qt::AlignTop,
               QString::number(frame.scale_bar_length, 'g', 6) + QStringLiteral(" (file units)"));

    // Clears the wider of the bar and its text box: with a 13 px font and an 80 px bar the legend
    // starts 130 + 39 = 169 px right of x0.
    const double lx = x0 + std::max(bar, 10 * frame.font_px) + 3 * frame.font_px;
    double ly = frame.footer_top;
    for (const LegendEntry& e : fig.legend) {
        const double cy = ly + row / 2;
        p.setPen(QPen(e.color, kSwatchWidthPx, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(lx, cy), QPointF(lx + kSwatchPx, cy));
        // the swatch carries the colour; the text is dark, at full contrast
        p.setPen(QColor::fromRgb(kTextColour));
        // A long line (a verdict's reason) ends in an ellipsis inside the
        // picture; the report holds it whole.
        const double tx = lx + kSwatchPx + frame.font_px / 2;
        // One font height stays free at the right edge; in a narrow picture the room stops at 0
        // instead of going negative.
        const double room = std::max(0.0, frame.width - tx - frame.font_px);
        p.drawText(QRectF(tx, ly, frame.width - tx, row), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(e.label, Qt::ElideRight, int(room)));
        ly += row;
    }
}

void paint(QPainter& p, const Figure& fig, const Frame& frame, bool decorations)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // The layers go first, so that panel borders are drawn over lines that reach the edge.
    paint_layers(p, fig, frame);
    if (decorations) paint_decorations(p, fig, frame);
}

// Only s is lowered, so tail must be given in lower case: "A.PNG" ends with ".png".
bool ends_with(const std::string& s, const char* tail)
{
    const size_t n = std::char_traits<char>::length(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

} // namespace

PictureFormat picture_format_of(const std::string& name)
{
    if (ends_with(name, ".png")) return PictureFormat::png;
    if (ends_with(name, ".svg")) return PictureFormat::svg;
    return PictureFormat::unknown;
}

void plan_figure_frame(const Figure& fig, const PictureOptions& options, Frame& frame)
{
    Box box;
    add_figure_to_box(fig, box);
    // The legend's size sets the number of footer rows, so the picture's height has a row for each
    // entry.
    plan_frame(box, options.views, options.width, int(fig.legend.size()), frame);
}

bool render_image(const Figure& fig, const Frame& frame, bool decorations, QImage& image, morph::RunContext& run)
{
    // Declared before the painter and so destroyed after it, when nothing is painting with the
    // application's fonts any more.
    GuiSession gui;
    if (!start(gui, run)) return false;
    image = QImage(frame.width, frame.height, QImage::Format_RGB32);
    // A failed allocation or an impossible size shows up as a null image, not as an exception.
    if (image.isNull()) {
        morph::complain(run, "ERROR: no memory for a picture of %d x %d pixels\n", frame.width, frame.height);
        return false;
    }
    // A new QImage has uninitialised pixels, and the figure covers only some of them.
    image.fill(background_colour());
    QPainter p(&image);
    paint(p, fig, frame, decorations);
    // Ended by hand because the destructor would drop the result.
    return p.end();
}

bool encode_picture(const Figure& fig, const Frame& frame, PictureFormat format, QByteArray& bytes,
                    morph::RunContext& run)
{
    bytes.clear();
    if (format == PictureFormat::png) {
        QImage image;
        if (!render_image(fig, frame, true, image, run)) return false;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            morph::complain(run, "ERROR: the picture could not be encoded as PNG\n");
            return false;
        }
        return true;
    }
    if (format != PictureFormat::svg) {
        morph::complain(run, "ERROR: a picture is written as .png or .svg\n");
        return false;
    }
    GuiSession gui;
    if (!start(gui, run)) return false;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    // With the size and the view box equal, one SVG unit is one frame pixel, so the layout serves
    // both formats unchanged.
    svg.setSize(QSize(frame.width, frame.height));
    svg.setViewBox(QRect(0, 0, frame.width, frame.height));
    QPainter p;
    if (!p.begin(&svg)) {
        morph::complain(run, "ERROR: the picture could not be started as SVG\n");
        return false;
    }
    // An SVG has no background of its own; without this rectangle the viewer's would show through.
    p.fillRect(QRectF(0, 0, frame.width, frame.height), background_colour());
    paint(p, fig, frame, true);
    // The generator completes its document when the painter ends, so bytes is not whole before
    // this call.
    return p.end();
}

bool write_picture(const Figure& fig, const PictureOptions& options, const std::string& name, morph::RunContext& run)
{
    Frame frame;
    plan_figure_frame(fig, options, frame);
    QByteArray bytes;
    std::string error;
    // A name with another extension is refused in here, before any file is created.
    if (!encode_picture(fig, frame, picture_format_of(name), bytes, run)) {
        // encode_picture has already reported the reason, so only the kind of failure is recorded.
        morph::fail(run, morph::Failure::output, morph::Stage::picture);
        return false;
    }
    if (!write_picture_file(name, bytes, error)) {
        morph::complain(run, "ERROR: %s: the picture could not be written: %s\n", name.c_str(), error.c_str());
        morph::fail(run, morph::Failure::output, morph::Stage::picture);
        return false;
    }
    return true;
}

} // namespace picture

} // namespace morph
