#include "Nadrel/Services/LastFM/LastFMConfiguration.hpp"

#include "Platform/Bundle/BundleInfo.hpp"
#include "Platform/Settings/Settings.hpp"

namespace nadrel {

LastFMConfiguration LastFMConfiguration::fromSettings(const Settings& settings) {
    LastFMConfiguration configuration;
    const auto orBuilt = [&](const char* key, std::string_view built) {
        auto value = settings.stringValue(key);
        return value && !value->empty() ? std::move(*value) : std::string(built);
    };
    configuration.apiKey = orBuilt(kAPIKeyKey, bundle::lastFMAPIKey());
    configuration.sharedSecret = orBuilt(kSharedSecretKey, bundle::lastFMSharedSecret());
    if (auto endpoint = settings.stringValue(kEndpointKey); endpoint && !endpoint->empty())
        configuration.endpointURL = std::move(*endpoint);
    if (auto page = settings.stringValue(kAuthorizationPageKey); page && !page->empty())
        configuration.authorizationPageURL = std::move(*page);
    return configuration;
}

}  // namespace nadrel
