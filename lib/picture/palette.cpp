/*
 * Maps file indexes, SWC node types and the roles of a picture's parts to fixed colours, and node
 * types to names. The numbered lookups wrap differently: file_colour cycles through its whole
 * table, type_colour only through the tail of its own. The role colours are plain constants.
 */
#include "picture/palette.h"

namespace morph
{

namespace picture
{

namespace
{

// Okabe-Ito, ordered for a white background: yellow, the palest, comes last.
constexpr QRgb kFileColours[] = {0x0072B2, 0xD55E00, 0x009E73, 0xCC79A7, 0xE69F00, 0x56B4E9, 0x000000, 0xF0E442};
constexpr int kFileColourCount = int(sizeof kFileColours / sizeof kFileColours[0]);

// Types 1 to 7; others wrap around the last four.
constexpr QRgb kTypeColours[] = {0x000000, 0x0072B2, 0xD55E00, 0xCC79A7, 0x009E73, 0xE69F00, 0x56B4E9};
constexpr int kTypeColourCount = int(sizeof kTypeColours / sizeof kTypeColours[0]);
// An index into kTypeColours, not a type: entry 4 belongs to type 5, so types 1 to 4 share their
// colours with no higher type.
constexpr int kFirstWrappedType = 4;
constexpr QRgb kUnknownType = 0x999999;

} // namespace

QColor background_colour()
{
    // fromRgb ignores the alpha byte, which is 0 in these constants, and gives an opaque colour;
    // fromRgba would make it invisible.
    return QColor::fromRgb(QRgb(0xFFFFFF));
}

QColor file_colour(int i)
{
    // The second modulo lifts a negative remainder into range: -1 stays -1, then becomes 7, the
    // last entry, while 8 gives 0.
    return QColor::fromRgb(kFileColours[((i % kFileColourCount) + kFileColourCount) % kFileColourCount]);
}

QColor type_colour(int type)
{
    if (type <= 0) return QColor::fromRgb(kUnknownType);
    if (type <= kTypeColourCount) return QColor::fromRgb(kTypeColours[type - 1]);
    const int wrap = kTypeColourCount - kFirstWrappedType;
    // Type 8 gives index 4, type 10 index 6 and type 11 index 4 again.
    return QColor::fromRgb(kTypeColours[kFirstWrappedType + (type - kTypeColourCount - 1) % wrap]);
}

QString type_name(int type)
{
    switch (type) {
    case 1: return QStringLiteral("soma");
    case 2: return QStringLiteral("axon");
    case 3: return QStringLiteral("basal dendrite");
    case 4: return QStringLiteral("apical dendrite");
    default: return QStringLiteral("type %1").arg(type);
    }
}

QColor fixed_colour()
{
    return QColor::fromRgb(QRgb(0x9A9A9A));
}
QColor moving_colour()
{
    return QColor::fromRgb(QRgb(0xA6D8F5));
} // a pale sky blue
QColor moved_colour()
{
    return QColor::fromRgb(QRgb(0xD55E00));
} // vermillion
QColor pair_colour()
{
    return QColor::fromRgb(QRgb(0x0072B2));
}
QColor other_placement_colour()
{
    return QColor::fromRgb(QRgb(0xCC79A7));
} // reddish purple
QColor fixed_over_colour()
{
    return QColor::fromRgb(QRgb(0x1A1A1A));
}
QColor caption_colour()
{
    return QColor(Qt::transparent);
} // no swatch

QColor kept_colour()
{
    return QColor::fromRgb(QRgb(0x000000));
}
QColor deleted_colour()
{
    return QColor::fromRgb(QRgb(0xD55E00));
}

} // namespace picture

} // namespace morph
