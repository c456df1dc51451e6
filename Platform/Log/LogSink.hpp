#pragma once

#include "Platform/Concurrency/Mutex.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel::log {

/// One written line: the unified-log subsystem and category, and the text
/// exactly as formatted (already redacted by the caller).
struct LogEntry {
    std::string subsystem;
    std::string category;
    std::string text;
};

/// Where diagnostic lines go. Implementations are thread-safe and never throw.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogEntry& entry) noexcept = 0;
};

/// The systemd journal, with the subsystem and category as fields.
class JournalLogSink final : public LogSink {
public:
    /// Whether a journal socket is present on this machine.
    static bool isAvailable();
    void write(const LogEntry& entry) noexcept override;
};

/// Standard error, one line per entry, for machines without a journal.
class StderrLogSink final : public LogSink {
public:
    void write(const LogEntry& entry) noexcept override;
};

/// Keeps every entry in memory, for tests.
class CapturingLogSink final : public LogSink {
public:
    void write(const LogEntry& entry) noexcept override;
    std::vector<LogEntry> entries() const;
    /// The texts of the entries, in order.
    std::vector<std::string> lines() const;
    /// Texts of entries whose text contains `fragment`.
    std::vector<std::string> linesContaining(std::string_view fragment) const;
    void clear();

private:
    mutable Mutex mutex_;
    std::vector<LogEntry> entries_ GUARDED_BY(mutex_);
};

/// The process-wide sink: the journal when present, else standard error,
/// until replaced.
std::shared_ptr<LogSink> sink();
void setSink(std::shared_ptr<LogSink> sink);

/// Writes one entry to the process-wide sink.
void write(std::string_view subsystem, std::string_view category, std::string_view text) noexcept;

/// Installs a capturing sink for the lifetime of the object and restores the
/// previous sink afterwards.
class ScopedCapture {
public:
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;
    CapturingLogSink& sink() { return *capture_; }
    std::vector<std::string> lines() const { return capture_->lines(); }

private:
    std::shared_ptr<LogSink> previous_;
    std::shared_ptr<CapturingLogSink> capture_;
};

}  // namespace nadrel::log
