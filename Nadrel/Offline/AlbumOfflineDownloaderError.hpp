#pragma once

#include "Platform/Errors/Error.hpp"

namespace nadrel {

/// A failure of downloading an album for offline use. The album downloader
/// adopts it as its nested `DownloadError`.
class AlbumOfflineDownloaderError final : public Error {
public:
    enum class Case {
        invalidResponse,
        emptyFile,
        emptyAlbum,
        resumeRangeMismatch,
        incompleteBody,
        bodyTooLarge,
        storageFull,
        serverStoppedSending,
        notATrack
    };

    /// The reply was not HTTP or its status was outside 200 to 299.
    static AlbumOfflineDownloaderError invalidResponse() {
        return {Case::invalidResponse, "The server's reply to the download was not a success."};
    }
    /// The downloaded track file is empty or has no size.
    static AlbumOfflineDownloaderError emptyFile() {
        return {Case::emptyFile, "The downloaded track file is empty."};
    }
    /// The album has no tracks to download.
    static AlbumOfflineDownloaderError emptyAlbum() {
        return {Case::emptyAlbum, "The album has no tracks to download."};
    }
    /// The server resumed the transfer at another byte than asked for.
    static AlbumOfflineDownloaderError resumeRangeMismatch() {
        return {Case::resumeRangeMismatch, "The server resumed the download at the wrong position."};
    }
    /// The transfer ended with fewer or more bytes than announced.
    static AlbumOfflineDownloaderError incompleteBody() {
        return {Case::incompleteBody, "The downloaded track does not have the expected size."};
    }

    /// The server sent, or announced, more bytes than the track can have:
    /// its announced length, else its catalogue size plus a margin, else
    /// the ceiling for a track of unknown size.
    static AlbumOfflineDownloaderError bodyTooLarge() {
        return {Case::bodyTooLarge, "The server sent more data for the track than its size allows."};
    }

    /// The disk of the offline folder is full (or the file went past what
    /// it may hold); the staged tracks stay for a later resume.
    static AlbumOfflineDownloaderError storageFull() {
        return {Case::storageFull, "The disk that holds the downloads is full."};
    }

    /// The server stopped sending the track, or sent it too slowly to end.
    static AlbumOfflineDownloaderError serverStoppedSending() {
        return {Case::serverStoppedSending, "The server stopped sending the track."};
    }

    /// The server answered with a document (an error reply in JSON or XML,
    /// a web page) where the track's file was asked for.
    static AlbumOfflineDownloaderError notATrack() {
        return {Case::notATrack, "The server sent something other than the track."};
    }

    /// Whether the server's answer itself cannot be the track (an empty
    /// body, a document): asking again brings the same answer, so the
    /// album is not resumed by itself.
    bool isServerAnswerNotATrack() const noexcept { return case_ == Case::emptyFile || case_ == Case::notATrack; }

    Case errorCase() const noexcept { return case_; }

private:
    AlbumOfflineDownloaderError(Case errorCase, std::string description)
        : Error(std::move(description)), case_(errorCase) {}

    Case case_;
};

}  // namespace nadrel
