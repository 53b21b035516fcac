#pragma once
// The two synchronous commands of the wiring itself, as pure functions of the environment.

#include <functional>
#include <string>
#include <vector>

namespace lumadrift::app {

using EnvLookup = std::function<const char*(const char* name)>;

// The user's preferred locales as language tags, most preferred first, without duplicates: each
// ":"-separated entry of LANGUAGE, then LC_ALL, LC_MESSAGES and LANG; each value cut before its first
// "." or "@" with "_" turned into "-" ("de_DE.UTF-8" -> "de-DE"). Unset, empty or non-UTF-8 values
// add nothing.
std::vector<std::string> system_locales(const EnvLookup& env);

// Whether a Chrome, Chromium or Edge executable exists: the path in CHROME when that path exists,
// else the first known executable name found on PATH.
bool chrome_available(const EnvLookup& env);

}  // namespace lumadrift::app
