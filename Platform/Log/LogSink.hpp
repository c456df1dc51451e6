#pragma once

#include "Platform/Concurrency/Mutex.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel::log {

/// How much a line matters, as the unified log grades it. `standard` is its
/// default level, the one a line has unless its writer says otherwise.
enum class LogLevel { debug, info, standard, error, fault };

/// The journal priority of a level (syslog numbering: 7 debug .. 2 critical).
int journalPriority(LogLevel level) noexcept;
/// The word standard error shows for a level: "debug", "info", "default",
/// "error", "fault".
std::string_view levelWord(LogLevel level) noexcept;

/// One written line: the unified-log subsystem and category, the text
/// exactly as formatted (already redacted), and its level.
struct LogEntry {
    std::string subsystem;
    std::string category;
    std::string text;
    LogLevel level = LogLevel::standard;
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

/// Standard error (or another stream), one line per entry, for machines
/// without a journal: "subsystem/category level: text".
class StderrLogSink final : public LogSink {
public:
    explicit StderrLogSink(std::FILE* stream = stderr) : stream_(stream) {}
    void write(const LogEntry& entry) noexcept override;

private:
    std::FILE* stream_;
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

/// Whether `write` still has to hide credentials in the text.
enum class Redaction {
    apply,
    /// The writer redacted every piece of outside text itself, and its own
    /// fixed fields (such as "t=12ms") must stay readable.
    doneByWriter,
};

/// Writes one entry to the process-wide sink, after hiding credential
/// values and bearer tokens in the text (redactSecrets) unless the writer
/// has done so.
void write(std::string_view subsystem, std::string_view category, std::string_view text,
           LogLevel level = LogLevel::standard, Redaction redaction = Redaction::apply) noexcept;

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
