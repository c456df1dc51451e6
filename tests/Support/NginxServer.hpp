#pragma once

// A real nginx on a loopback port, serving one folder, for tests of the
// byte-range readers and downloads: it answers Range and If-Range the way
// a production web server does (ETag, 206, Content-Range, 416), which a
// hand-written peer would only imitate.
//
//   NginxServer server(folder);                 // serves folder at "/"
//   server.url("/media/a.flac")                 // "http://127.0.0.1:<port>/media/a.flac"
//   server.accessLog()                          // one line per request, see below
//
// Each access-log line reads
//   <method> <request uri> <status> <bytes sent> range=<Range> if-range=<If-Range> <name>=<value>...
// with one <name>=<value> for each header named in Options::loggedHeaders
// ("-" when a header is absent), so a test can check what was asked.

#include "tests/Platform/Keychain/ChildProcess.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nadrel::testing {

class NginxServer {
public:
    struct Options {
        /// Request headers to record in the access log, e.g. "X-Api-Key".
        std::vector<std::string> loggedHeaders = {};
        /// Extra directives inside the "location /" block, e.g. "limit_rate 64k;".
        std::string locationDirectives = {};
        /// Extra server-level blocks, e.g. another "location /slow/ { ... }".
        std::string serverDirectives = {};
    };

    explicit NginxServer(std::filesystem::path root) : NginxServer(std::move(root), Options{}) {}

    NginxServer(std::filesystem::path root, Options options) : root_(std::move(root)), options_(std::move(options)) {
        std::string pattern = (std::filesystem::temp_directory_path() / "nadrel-nginx-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("NginxServer: mkdtemp failed");
        prefix_ = pattern;
        // A port can be taken between our probe and nginx's bind; try a few.
        for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
            port_ = freeLoopbackPort();
            writeConfig();
            auto child = std::make_unique<ChildProcess>(
                std::vector<std::string>{nginxProgram(), "-p", prefix_.string() + "/", "-c", configPath().string(), "-e",
                                         (prefix_ / "error.log").string()},
                ChildProcess::Options{});
            if (child->started() && waitUntilListening()) process_ = std::move(child);
        }
        if (!process_) {
            std::ifstream errors(prefix_ / "error.log");
            std::stringstream text;
            text << errors.rdbuf();
            throw std::runtime_error("NginxServer: nginx did not start: " + text.str());
        }
    }

    ~NginxServer() {
        process_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(prefix_, ignored);
    }

    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    /// Whether nginx is installed (scripts/install-deps installs it).
    static bool available() { return !nginxProgram().empty() && std::filesystem::exists(nginxProgram()); }

    std::uint16_t port() const { return port_; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return baseURL() + path; }
    const std::filesystem::path& root() const { return root_; }

    /// Body bytes sent and requests served so far, by the access log.
    std::pair<long long, std::size_t> served() const {
        long long bytes = 0;
        const auto log = accessLog();
        for (const auto& line : log) {
            std::istringstream fields(line);
            std::string method, uri, status;
            long long sent = 0;
            fields >> method >> uri >> status >> sent;
            bytes += sent;
        }
        return {bytes, log.size()};
    }

    /// The access log so far, one entry per finished request. nginx writes
    /// an entry only after it has sent the reply, so a client can see a reply
    /// before its entry exists; a barrier request on a fresh connection, whose
    /// entry comes after every earlier one (nginx runs one process here),
    /// makes the log complete before it is read.
    std::vector<std::string> accessLog() const {
        const std::string barrier = "/.nadrel-log-barrier-" + std::to_string(++barriers_);
        sendBarrier(barrier);
        std::vector<std::string> lines;
        for (int attempt = 0; attempt < 400; ++attempt) {
            lines.clear();
            bool seen = false;
            std::ifstream log(prefix_ / "access.log");
            for (std::string line; std::getline(log, line);) {
                if (line.find("/.nadrel-log-barrier-") != std::string::npos) {
                    seen = seen || line.find(barrier + " ") != std::string::npos;
                    continue;
                }
                lines.push_back(line);
            }
            if (seen) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return lines;
    }

private:
    static std::string nginxProgram() {
        for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
            if (::access(candidate, X_OK) == 0) return candidate;
        }
        return {};
    }

    std::filesystem::path configPath() const { return prefix_ / "nginx.conf"; }

    static std::uint16_t freeLoopbackPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("NginxServer: socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            throw std::runtime_error("NginxServer: no free port");
        }
        ::close(fd);
        return ntohs(address.sin_port);
    }

    bool waitUntilListening() const {
        // Bounded: nginx binds within milliseconds or has failed.
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port_);
            const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (connected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void sendBarrier(const std::string& path) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] const auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char buffer[1024];
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        }
        ::close(fd);
    }

    static std::string variableName(const std::string& header) {
        std::string name = "$http_";
        for (char c : header) name += c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    }

    void writeConfig() const {
        std::string format = "'$request_method $request_uri $status $body_bytes_sent range=$http_range if-range=$http_if_range";
        for (const auto& header : options_.loggedHeaders) format += " " + header + "=" + variableName(header);
        format += "'";
        const auto p = prefix_.string();
        std::ofstream config(configPath());
        // One process, no privilege drop: the served folder belongs to the
        // test (mkdtemp, mode 0700), which the "nobody" worker could not read.
        config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
               << (::geteuid() == 0 ? "user root;\n" : "") << "pid " << p << "/nginx.pid;\n"
               << "error_log " << p << "/error.log;\n"
               << "events { worker_connections 256; }\n"
               << "http {\n"
               << "  types { audio/flac flac; audio/mpeg mp3; audio/wav wav; audio/ogg ogg opus; audio/mp4 m4a;\n"
               << "          audio/x-dsf dsf; audio/x-dff dff; image/jpeg jpg jpeg; image/png png; }\n"
               << "  default_type application/octet-stream;\n"
               << "  log_format nadrel " << format << ";\n"
               << "  access_log " << p << "/access.log nadrel;\n"
               << "  client_body_temp_path " << p << "/body;\n  proxy_temp_path " << p << "/proxy;\n"
               << "  fastcgi_temp_path " << p << "/fastcgi;\n  uwsgi_temp_path " << p << "/uwsgi;\n"
               << "  scgi_temp_path " << p << "/scgi;\n"
               << "  sendfile on;\n  keepalive_timeout 30;\n"
               << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root_.string() << ";\n"
               << options_.serverDirectives << "\n"
               << "    location / {\n" << options_.locationDirectives << "\n    }\n  }\n}\n";
    }

    std::filesystem::path root_;
    Options options_;
    std::filesystem::path prefix_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    mutable int barriers_ = 0;
};

}  // namespace nadrel::testing
