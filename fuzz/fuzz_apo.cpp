// read_apo_file on arbitrary bytes, and the cells written back.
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
    // Short lines draw random intensities and colours: the same input gives
    // the same cells.
    srand(1);
    fuzzkit::ScratchDir dir;
    const std::string input = dir.file("input.apo");
    fuzzkit::write_bytes(input, data, size);

    const QList<morph::CellAPO> cells = morph::read_apo_file(QString::fromLocal8Bit(input.c_str()));
    for (const morph::CellAPO& cell : cells) fuzzkit::require(cell.color.a == 255, "every cell read is opaque");
    if (!cells.isEmpty())
        fuzzkit::require(morph::write_apo_file(QString::fromLocal8Bit(dir.file("out.apo").c_str()), cells),
                         "write_apo_file into a scratch folder");
    return 0;
}
