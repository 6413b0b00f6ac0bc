// read_ano_file on arbitrary bytes, in a scratch folder that holds a few member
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

int entry_count(const morph::AnoMembers& cc)
{
    return int(cc.raw_image_files.size() + cc.label_field_files.size() + cc.annotation_files.size() +
               cc.swc_files.size() + cc.point_cloud_files.size() + cc.surface_files.size());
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

    morph::AnoMembers cc;
    const bool loaded = morph::read_ano_file(QString::fromLocal8Bit(input.c_str()), cc);
    fuzzkit::require(loaded == (entry_count(cc) > 0), "read_ano_file is true exactly when it took an entry");
    if (loaded) {
        const QStringList comments = {QStringLiteral("written again")};
        fuzzkit::require(morph::write_ano_file(QString::fromLocal8Bit(dir.file("out.ano").c_str()), cc, comments),
                         "write_ano_file into a scratch folder");
    }
    return 0;
}
