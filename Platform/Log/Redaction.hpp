#pragma once

#include <string>
#include <string_view>

namespace nadrel {

/// Hides credential values in a diagnostic line. Two passes, matching
/// letters without regard to case:
///  1. "bearer" at a word boundary, white space, then a token of
///     [A-Za-z0-9._~+/=-] becomes "Bearer <redacted>";
///  2. a key word (authorization, cookie, password, token, authtoken,
///     sessionkey, sk, t, s, u; first that completes wins) at a word boundary,
///     optional white space, ":" or "=", optional white space, and a value up
///     to white space, "&", "," or ";" becomes the key word as written,
///     "=" and "<redacted>".
std::string redactSecrets(std::string_view text);

}  // namespace nadrel
