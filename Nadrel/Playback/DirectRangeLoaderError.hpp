#pragma once

#include "Platform/Errors/Error.hpp"

namespace nadrel {

/// Why the byte-range loader finished a read without data when there was
/// no transport error to pass on.
class DirectRangeLoaderError final : public Error {
public:
    enum class Case {
        /// The read asked for a negative offset or fewer than one byte.
        invalidRange,
        /// The server's answer broke the range rules: not 206, no readable
        /// Content-Range, another start, or more bytes than asked.
        invalidResponse,
        /// The transfer ended without error before the whole range arrived.
        incompleteResponse,
    };

    static DirectRangeLoaderError invalidRange() {
        return DirectRangeLoaderError(Case::invalidRange, "The player asked for an invalid byte range.");
    }
    static DirectRangeLoaderError invalidResponse() {
        return DirectRangeLoaderError(Case::invalidResponse, "The server did not answer with the requested byte range.");
    }
    static DirectRangeLoaderError incompleteResponse() {
        return DirectRangeLoaderError(Case::incompleteResponse,
                                      "The server ended the byte range before all of it arrived.");
    }

    Case errorCase() const noexcept { return case_; }

private:
    DirectRangeLoaderError(Case errorCase, const char* description) : Error(description), case_(errorCase) {}
    Case case_;
};

}  // namespace nadrel
