// Pieces shared by the fuzz targets: quiet runs and a scratch folder per input.
#ifndef FUZZ_FUZZ_SUPPORT_H
#define FUZZ_FUZZ_SUPPORT_H

#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzkit
{

inline void drop_qt_message(QtMsgType, const QMessageLogContext&, const QString&) {}

// The programs' progress chatter would dominate the run time: standard output
// goes to /dev/null and Qt's debug channel is dropped. Standard error stays,
// for the sanitizers' reports (scripts/fuzz.sh closes it for the targets'
// own lines with -close_fd_mask, which keeps libFuzzer's copy). A target
// runs the engine on one thread with a fixed RANSAC seed, given with its
// run, so that a finding replays.
inline void quiet_process()
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    qInstallMessageHandler(drop_qt_message);
}

// A fresh folder under the system's temporary folder, removed with what is in it.
class ScratchDir
{
  public:
    ScratchDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/morphfuzz.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void write_bytes(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
}

// Stops the run as a finding when an invariant does not hold.
inline void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace fuzzkit

#endif
