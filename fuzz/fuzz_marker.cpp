// read_marker_file on arbitrary bytes, and the markers written and read back.
#include "fuzz/fuzz_support.h"

#include "morphology/morphfiles.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzkit::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every marker draws a random colour: the same input gives the same markers.
    srand(1);
    fuzzkit::ScratchDir dir;
    const std::string input = dir.file("input.marker");
    fuzzkit::write_bytes(input, data, size);

    const QList<morph::ImageMarker> markers = morph::read_marker_file(QString::fromLocal8Bit(input.c_str()));
    if (markers.isEmpty()) return 0;
    const QString out = QString::fromLocal8Bit(dir.file("out.marker").c_str());
    fuzzkit::require(morph::write_marker_file(out, markers), "write_marker_file into a scratch folder");
    // Each marker is one line of ten columns that starts with a number, and
    // its name and comment were trimmed on reading: none is lost or split.
    const QList<morph::ImageMarker> back = morph::read_marker_file(out);
    fuzzkit::require(back.size() == markers.size(), "a marker round trip keeps the marker count");
    return 0;
}
