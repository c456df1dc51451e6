#include "Platform/Files/AtomicFile.hpp"

#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Files/FileDescriptor.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace nadrel::files {

FileError::FileError(std::string operation, const std::filesystem::path& path, int code)
    : Error(operation + " failed for " + path.string() + ": " + std::strerror(code)), path_(path), code_(code) {}

void writeAtomically(const std::filesystem::path& path, std::string_view bytes) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const auto temporary = folder / ("." + path.filename().string() + "." + Uuid::random().compactString() + ".tmp");

    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw FileError("create", temporary, errno);
    auto fail = [&](const char* operation) {
        const int code = errno;
        ::unlink(temporary.c_str());
        throw FileError(operation, temporary, code);
    };
    if (!writeAll(fd.get(), bytes)) fail("write");
    if (::fsync(fd.get()) != 0) fail("fsync");
    if (::close(fd.release()) != 0) fail("close");
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("rename");

    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(content).str();
}

std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    auto target = path;
    target += ".damaged-" + Uuid::random().toString();
    std::filesystem::rename(path, target, error);
    if (error) return std::nullopt;
    return target;
}

void ensureDirectory(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) throw FileError("create folder", path, error.value());
    if (!std::filesystem::is_directory(path, error)) throw FileError("create folder", path, ENOTDIR);
}

}  // namespace nadrel::files
