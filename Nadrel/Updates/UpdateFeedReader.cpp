/*
 * Downloads an update feed and its signature, and returns the parsed releases only when the
 * signature matches the configured key. The key and both addresses are tested before the first
 * request, so a bad setting costs no network traffic. Each download goes through fetch, which
 * turns transport failures and unexpected statuses into UpdateCheckError. The order in read
 * matters: the text must be verified before it is parsed.
 */
#include "Nadrel/Updates/UpdateFeedReader.hpp"

#include "Nadrel/Updates/UpdateCheckError.hpp"
#include "Platform/Crypto/Base64.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/Crypto/Ed25519.hpp"
#include "Platform/Http/HttpError.hpp"
#include "Platform/Url/Url.hpp"

#include <algorithm>

namespace nadrel {
namespace {

http::HttpSessionConfiguration updateSessionConfiguration(const UpdateFeedReader::Options& options) {
    // The size, time and redirect limits replace whatever the given session settings hold; the
    // other settings are kept.
    auto configuration = options.session;
    configuration.maxResponseBytes = options.maxFeedBytes;
    configuration.resourceTimeoutSeconds = options.timeoutSeconds;
    configuration.maxRedirects = 3;
    return configuration;
}

bool isUpdateLoopbackHost(const url::UrlComponents& components) {
    // The brackets of an IPv6 host are taken off first, so "[::1]" matches "::1".
    const auto host = components.hostWithoutBrackets();
    return host && (*host == "127.0.0.1" || *host == "::1" || *host == "localhost");
}

/// The address when it may carry the feed: https, or loopback http where allowed.
void checkUpdateAddress(std::string_view address, bool allowLoopbackHTTP) {
    const auto components = url::split(address);
    if (!components || !components->host || components->host->empty() || !url::isAcceptedByTransport(address)) {
        throw UpdateCheckError::insecureAddress();
    }
    if (components->scheme == "https") return;
    if (components->scheme == "http" && allowLoopbackHTTP && isUpdateLoopbackHost(*components)) return;
    throw UpdateCheckError::insecureAddress();
}

std::string_view trimUpdateSignature(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\r\n";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

// options_ is declared before session_ and so is initialised first; swapping the members would
// build the session from options not yet constructed.
UpdateFeedReader::UpdateFeedReader(Options options)
    : options_(std::move(options)),
      session_(std::make_unique<http::HttpSession>(updateSessionConfiguration(options_))) {}

UpdateFeedReader::~UpdateFeedReader() = default;

std::optional<std::string> UpdateFeedReader::signatureURL(std::string_view feedURL) {
    auto components = url::split(feedURL);
    if (!components) return std::nullopt;
    // Added to the path, not to the end of the address, so a query stays behind it: /feed.xml?a=1
    // becomes /feed.xml.sig?a=1.
    components->path += ".sig";
    return components->text();
}

std::string UpdateFeedReader::fetch(const std::string& address, std::stop_token stop) {
    http::HttpRequest request(address, options_.timeoutSeconds);
    http::HttpResponse response;
    try {
        response = session_->perform(request, stop);
    } catch (const http::HttpError& failure) {
        throw UpdateCheckError::transport(failure.codeNumber());
    }
    // Tested before the comparison with 200, which would otherwise report a redirect as
    // httpStatus.
    if (response.statusCode >= 300 && response.statusCode < 400) throw UpdateCheckError::redirected();
    if (response.statusCode != 200) throw UpdateCheckError::httpStatus(response.statusCode);
    return std::move(response.body);
}

UpdateFeed UpdateFeedReader::read(const UpdateFeedConfiguration& configuration, std::stop_token stop) {
    const auto keyBytes = crypto::base64Decode(configuration.publicKeyText);
    // The length must be settled before the copy below, which writes every decoded byte into the
    // fixed-size key without a bound of its own.
    if (!keyBytes || keyBytes->size() != 32) throw UpdateCheckError::badPublicKey();
    crypto::Ed25519PublicKey key{};
    std::copy(keyBytes->begin(), keyBytes->end(), key.begin());

    checkUpdateAddress(configuration.feedURL, options_.allowLoopbackHTTP);
    const auto signatureAddress = signatureURL(configuration.feedURL);
    if (!signatureAddress) throw UpdateCheckError::insecureAddress();
    checkUpdateAddress(*signatureAddress, options_.allowLoopbackHTTP);

    const std::string feedText = fetch(configuration.feedURL, stop);
    const std::string signatureText = fetch(*signatureAddress, stop);
    const auto signature = crypto::base64Decode(trimUpdateSignature(signatureText));
    // The tests run left to right, so verification sees only a decoded signature of 64 bytes. It
    // covers feedText exactly as received, the same string that is parsed afterwards.
    if (!signature || signature->size() != 64 ||
        !crypto::ed25519Verify(key, crypto::bytesOf(feedText), *signature)) {
        throw UpdateCheckError::badSignature();
    }
    // Only a feed signed with the build's key reaches the XML parser.
    return UpdateFeed::parse(feedText);
}

}  // namespace nadrel
