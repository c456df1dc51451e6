#include "Nadrel/Services/LastFM/LastFMWebService.hpp"

#include "Nadrel/Diagnostics/Digests.hpp"
#include "Nadrel/Services/LastFM/LastFMError.hpp"
#include "Platform/Http/HttpError.hpp"
#include "Platform/Http/UrlComponents.hpp"
#include "Platform/Settings/Settings.hpp"

namespace nadrel {

LastFMWebService::LastFMWebService(std::shared_ptr<http::HttpSession> session, const Settings& settings)
    : session_(std::move(session)), settings_(settings) {}

LastFMConfiguration LastFMWebService::configuration() const { return LastFMConfiguration::fromSettings(settings_); }

std::string LastFMWebService::signature(const Parameters& parameters, const std::string& sharedSecret) {
    // std::map keeps the names in byte order, the order the service signs in.
    std::string text;
    for (const auto& [name, value] : parameters) {
        if (name == "format") continue;
        text += name;
        text += value;
    }
    text += sharedSecret;
    return md5Hex(text);
}

std::string LastFMWebService::formBody(const Parameters& parameters) {
    std::string body;
    for (const auto& [name, value] : parameters) {
        if (!body.empty()) body += '&';
        body += http::percentEncode(name);
        body += '=';
        body += http::percentEncode(value);
    }
    return body;
}

json::Json LastFMWebService::signedPost(Parameters parameters, std::stop_token stop) const {
    const auto configuration = this->configuration();
    if (!configuration.hasCredentials()) throw LastFMError::notConfigured();
    parameters["api_key"] = configuration.apiKey;
    parameters["format"] = "json";
    parameters["api_sig"] = signature(parameters, configuration.sharedSecret);

    http::HttpRequest request(configuration.endpointURL, kTimeoutSeconds);
    request.setMethod("POST");
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setBody(formBody(parameters));
    const auto response = session_->perform(request, std::move(stop));

    if (response.statusCode < 200 || response.statusCode > 299)
        throw http::HttpError(http::URLErrorCode::badServerResponse);
    const auto reply = json::parse(response.body);
    if (!reply.is_object()) throw http::HttpError(http::URLErrorCode::cannotParseResponse);
    if (reply.empty()) return reply;
    const auto error = reply.find("error");
    if (error != reply.end() && error->is_number_integer()) {
        const auto message = reply.find("message");
        const auto code = error->is_number_unsigned()
                              ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                    error->get<std::uint64_t>(),
                                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
                              : error->get<std::int64_t>();
        throw LastFMError::service(code, message != reply.end() && message->is_string()
                                             ? message->get<std::string>()
                                             : std::string(LastFMError::kDefaultMessage));
    }
    return reply;
}

std::string LastFMWebService::requestToken(std::stop_token stop) const {
    const auto reply = signedPost({{"method", "auth.gettoken"}}, std::move(stop));
    const auto token = reply.find("token");
    if (token == reply.end() || !token->is_string() || token->get_ref<const std::string&>().empty())
        throw http::HttpError(http::URLErrorCode::cannotParseResponse);
    return token->get<std::string>();
}

LastFMSession LastFMWebService::fetchSession(const std::string& token, std::stop_token stop) const {
    const auto reply = signedPost({{"method", "auth.getsession"}, {"token", token}}, std::move(stop));
    const auto session = reply.find("session");
    if (session == reply.end() || !session->is_object())
        throw http::HttpError(http::URLErrorCode::cannotParseResponse);
    const auto key = session->find("key");
    const auto name = session->find("name");
    if (key == session->end() || !key->is_string() || name == session->end() || !name->is_string())
        throw http::HttpError(http::URLErrorCode::cannotParseResponse);
    return LastFMSession{key->get<std::string>(), name->get<std::string>()};
}

}  // namespace nadrel
