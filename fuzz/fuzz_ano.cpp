// loadAnoFile on arbitrary bytes, in a scratch folder that holds a few member
// files for the entries to find (they are only looked up, never opened), and
// the collected lists saved again.
#include "fuzz/fuzz_support.h"

#include "morphology/morphfiles.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace
{

const char* const kMemberFiles[] = {"a.swc", "b.apo", "c.tif", "d.marker", "sub/e.swc"};

int entry_count(const morph::P_ObjectFileType& cc)
{
    return int(cc.rawImageFiles.size() + cc.labelFieldFiles.size() + cc.annotationFiles.size() + cc.swcFiles.size() +
               cc.pointCloudFiles.size() + cc.surfaceFiles.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzkit::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzkit::ScratchDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    for (const char* member : kMemberFiles) fuzzkit::write_bytes(dir.file(member), nullptr, 0);
    const std::string input = dir.file("set.ano");
    fuzzkit::write_bytes(input, data, size);

    morph::P_ObjectFileType cc;
    const bool loaded = morph::loadAnoFile(QString::fromLocal8Bit(input.c_str()), cc);
    fuzzkit::require(loaded == (entry_count(cc) > 0), "loadAnoFile is true exactly when it took an entry");
    if (loaded) {
        const QStringList comments = {QStringLiteral("written again")};
        fuzzkit::require(morph::saveAnoFile(QString::fromLocal8Bit(dir.file("out.ano").c_str()), cc, comments),
                         "saveAnoFile into a scratch folder");
    }
    return 0;
}
