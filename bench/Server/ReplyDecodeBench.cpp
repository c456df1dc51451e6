// Peak memory and time to decode the largest reply the client accepts
// (64 MiB, the transport's cap) as a getAlbumList2 page asked with size=500:
// once filled with empty objects, once with valid albums. "unbounded" is the
// plain path (whole document tree, then the typed decode); "bounded" is the
// client's reply decoding. Each run is its own process, so the peak resident
// size (ru_maxrss) belongs to that run alone.
//
//   ReplyDecodeBench            every case, one line each
//   ReplyDecodeBench <path> <content>   one case in this process
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Platform/Log/LogSink.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace nadrel {
namespace {

constexpr std::size_t kReplyBytes = 64u << 20;

std::string reply(bool validAlbums) {
    std::string body = R"({"subsonic-response":{"status":"ok","version":"1.16.1","albumList2":{"album":[)";
    const std::string empty = "{}";
    std::size_t index = 0;
    while (body.size() < kReplyBytes - 64) {
        if (index) body += ',';
        if (validAlbums) {
            const std::string id = std::to_string(index);
            body += R"({"id":"al-)" + id + R"(","name":"Album number )" + id +
                    R"(","artist":"Some Artist","artistId":"ar-)" + std::to_string(index % 5000) +
                    R"(","year":1999,"genre":"Jazz","coverArt":"al-)" + id +
                    R"(","songCount":12,"duration":2712,"created":"2026-01-02T03:04:05Z"})";
        } else {
            body += empty;
        }
        ++index;
    }
    body += "]}}}";
    return body;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

int runOne(bool bounded, bool validAlbums) {
    log::setSink(std::make_shared<log::CapturingLogSink>());
    const std::string body = reply(validAlbums);
    const long before = residentKiB();
    const auto start = std::chrono::steady_clock::now();
    std::string outcome;
    try {
        std::size_t albums = 0;
        if (bounded) {
            const auto decoded = NavidromeClient::decodeReply<AlbumListResponse>("getAlbumList2.view", body);
            albums = decoded.albumList2 && decoded.albumList2->album ? decoded.albumList2->album->size() : 0;
            // The page check of albumPage, asked with size=500.
            outcome = albums > 500 ? "refused (more albums than asked)" : "accepted";
        } else {
            const auto root = json::parse(body);
            const auto decoded = AlbumListResponse::decode(root.at("subsonic-response"));
            albums = decoded.albumList2 && decoded.albumList2->album ? decoded.albumList2->album->size() : 0;
            outcome = "accepted " + std::to_string(albums) + " albums";
        }
    } catch (const std::exception& error) {
        outcome = std::string("refused: ") + error.what();
        if (outcome.size() > 90) outcome.resize(90);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-9s %-13s reply %5.1f MiB  time %8.3f s  peak RSS %7.1f MiB (reply held: %5.1f MiB)  %s\n",
                bounded ? "bounded" : "unbounded", validAlbums ? "valid albums" : "empty objects",
                body.size() / 1048576.0, seconds, usage.ru_maxrss / 1024.0, before / 1024.0, outcome.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace
}  // namespace nadrel

int main(int argc, char** argv) {
    if (argc == 3) return nadrel::runOne(std::strcmp(argv[1], "bounded") == 0, std::strcmp(argv[2], "albums") == 0);
    for (const char* path : {"unbounded", "bounded"})
        for (const char* content : {"empty", "albums"}) {
            const pid_t child = fork();
            if (child == 0) {
                execl("/proc/self/exe", argv[0], path, content, static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            waitpid(child, &status, 0);
        }
    return 0;
}
