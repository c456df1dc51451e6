/*
 * Gives each failure case of an update check a fixed English sentence, which the constructor hands
 * to the base Error while the case and its numeric code are kept beside it.
 */
#include "Nadrel/Updates/UpdateCheckError.hpp"

namespace nadrel {
namespace {

std::string updateCheckDescription(UpdateCheckError::Case errorCase) {
    using Case = UpdateCheckError::Case;
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a case added without a text.
    switch (errorCase) {
        case Case::notConfigured: return "Update checking isn\u2019t configured in this build.";
        case Case::insecureAddress: return "The update feed address is not a secure address.";
        case Case::redirected: return "The update feed redirected to another address.";
        case Case::httpStatus: return "The update feed answered with an unexpected status.";
        case Case::transport: return "The update feed could not be fetched.";
        case Case::badSignature: return "The update feed's signature is not valid.";
        case Case::badPublicKey: return "The update public key is not a valid Ed25519 key.";
        case Case::malformedFeed: return "The update feed could not be read.";
    }
    // Reached only by a value outside the enumerators; without it the function could run off its
    // end.
    return "The update check failed.";
}

}  // namespace

UpdateCheckError::UpdateCheckError(Case errorCase, int code)
    : Error(updateCheckDescription(errorCase)), case_(errorCase), code_(code) {}

}  // namespace nadrel
