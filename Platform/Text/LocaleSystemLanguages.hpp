#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel::text {

/// The BCP 47 tag of a POSIX locale name: the codeset and modifier are
/// dropped and "_" becomes "-" ("zh_TW.UTF-8" gives "zh-TW", "pt_BR" gives
/// "pt-BR"). None for "C", "POSIX", an empty name or one that is not of the
/// form language[_Script][_REGION].
std::optional<std::string> languageTagFromPosixLocale(std::string_view name);

/// Reads one environment variable; none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

/// The user's preferred languages, most preferred first, as BCP 47 tags:
/// the entries of LANGUAGE (a colon-separated list), then the message locale
/// (LC_ALL, else LC_MESSAGES, else LANG, the first that is set and not
/// empty). Unusable entries are skipped and repeats dropped.
std::vector<std::string> preferredLanguagesFromEnvironment(const EnvironmentLookup& lookup);

/// preferredLanguagesFromEnvironment over this process's environment.
std::vector<std::string> systemPreferredLanguages();

}  // namespace nadrel::text
