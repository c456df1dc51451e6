#include "Platform/Log/LogSink.hpp"

#include "Platform/Log/Redaction.hpp"

#include <cstdio>
#include <mutex>
#include <sys/stat.h>

#include <systemd/sd-journal.h>

namespace nadrel::log {

int journalPriority(LogLevel level) noexcept {
    switch (level) {
    case LogLevel::debug: return 7;
    case LogLevel::info: return 6;
    case LogLevel::standard: return 5;  // notice
    case LogLevel::error: return 3;
    case LogLevel::fault: return 2;  // critical
    }
    return 5;
}

std::string_view levelWord(LogLevel level) noexcept {
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::standard: return "default";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
    }
    return "default";
}

bool JournalLogSink::isAvailable() {
    struct stat info {};
    return ::stat("/run/systemd/journal/socket", &info) == 0;
}

void JournalLogSink::write(const LogEntry& entry) noexcept {
    sd_journal_send("MESSAGE=%s", entry.text.c_str(), "PRIORITY=%d", journalPriority(entry.level),
                    "SYSLOG_IDENTIFIER=nadrel",
                    "NADREL_SUBSYSTEM=%s", entry.subsystem.c_str(), "NADREL_CATEGORY=%s", entry.category.c_str(),
                    nullptr);
}

void StderrLogSink::write(const LogEntry& entry) noexcept {
    const std::string_view word = levelWord(entry.level);
    std::fprintf(stream_, "%s/%s %.*s: %s\n", entry.subsystem.c_str(), entry.category.c_str(),
                 static_cast<int>(word.size()), word.data(), entry.text.c_str());
}

void CapturingLogSink::write(const LogEntry& entry) noexcept {
    try {
        MutexLock lock(mutex_);
        entries_.push_back(entry);
    } catch (...) {
        // Out of memory while capturing: drop the line, as a real log would.
    }
}

std::vector<LogEntry> CapturingLogSink::entries() const {
    MutexLock lock(mutex_);
    return entries_;
}

std::vector<std::string> CapturingLogSink::lines() const {
    MutexLock lock(mutex_);
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.text);
    return out;
}

std::vector<std::string> CapturingLogSink::linesContaining(std::string_view fragment) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
        if (line.find(fragment) != std::string::npos) out.push_back(std::move(line));
    }
    return out;
}

void CapturingLogSink::clear() {
    MutexLock lock(mutex_);
    entries_.clear();
}

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<LogSink>& sinkSlot() {
    static std::shared_ptr<LogSink> slot = JournalLogSink::isAvailable()
                                               ? std::shared_ptr<LogSink>(std::make_shared<JournalLogSink>())
                                               : std::shared_ptr<LogSink>(std::make_shared<StderrLogSink>());
    return slot;
}

}  // namespace

std::shared_ptr<LogSink> sink() {
    std::lock_guard lock(sinkMutex());
    return sinkSlot();
}

void setSink(std::shared_ptr<LogSink> replacement) {
    std::lock_guard lock(sinkMutex());
    sinkSlot() = replacement ? std::move(replacement) : std::make_shared<StderrLogSink>();
}

void write(std::string_view subsystem, std::string_view category, std::string_view text, LogLevel level,
           Redaction redaction) noexcept {
    try {
        std::string line = redaction == Redaction::apply ? redactSecrets(text) : std::string(text);
        sink()->write(LogEntry{std::string(subsystem), std::string(category), std::move(line), level});
    } catch (...) {
        // Logging never fails its caller.
    }
}

ScopedCapture::ScopedCapture() : previous_(log::sink()), capture_(std::make_shared<CapturingLogSink>()) {
    log::setSink(capture_);
}

ScopedCapture::~ScopedCapture() { log::setSink(previous_); }

}  // namespace nadrel::log
