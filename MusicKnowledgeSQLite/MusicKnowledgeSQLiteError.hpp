#pragma once

#include "Platform/Errors/Error.hpp"

#include <string>

namespace nadrel::knowledge {

/// The failure of every knowledge-store operation. Equal when the case and,
/// for the cases with text, the text are equal.
class MusicKnowledgeSQLiteError final : public Error {
public:
    enum class Case {
        /// The file could not be opened or created; `detail` is its path.
        openFailed,
        /// SQLite refused a statement; `detail` is SQLite's message, or
        /// "unknown" when the connection is closed.
        sqlite,
        /// The generation named is missing or not in the state the operation needs.
        invalidGeneration,
        /// No generation is active, or the one named is not the active one.
        inactiveGeneration,
    };

    static MusicKnowledgeSQLiteError openFailed(std::string path);
    static MusicKnowledgeSQLiteError sqlite(std::string message);
    static MusicKnowledgeSQLiteError invalidGeneration();
    static MusicKnowledgeSQLiteError inactiveGeneration();

    Case errorCase() const noexcept { return case_; }
    /// The path (openFailed) or the SQLite message (sqlite); empty otherwise.
    const std::string& detail() const noexcept { return detail_; }

    bool operator==(const MusicKnowledgeSQLiteError& other) const noexcept {
        return case_ == other.case_ && detail_ == other.detail_;
    }

private:
    MusicKnowledgeSQLiteError(Case errorCase, std::string description, std::string detail);

    Case case_;
    std::string detail_;
};

}  // namespace nadrel::knowledge
