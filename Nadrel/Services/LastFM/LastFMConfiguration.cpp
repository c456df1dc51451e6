#include "Nadrel/Services/LastFM/LastFMConfiguration.hpp"

#include "Platform/Settings/Settings.hpp"

namespace nadrel {

LastFMConfiguration LastFMConfiguration::fromSettings(const Settings& settings) {
    LastFMConfiguration configuration;
    configuration.apiKey = settings.stringValue(kAPIKeyKey).value_or("");
    configuration.sharedSecret = settings.stringValue(kSharedSecretKey).value_or("");
    if (auto endpoint = settings.stringValue(kEndpointKey); endpoint && !endpoint->empty())
        configuration.endpointURL = std::move(*endpoint);
    if (auto page = settings.stringValue(kAuthorizationPageKey); page && !page->empty())
        configuration.authorizationPageURL = std::move(*page);
    return configuration;
}

}  // namespace nadrel
