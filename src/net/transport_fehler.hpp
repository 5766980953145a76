// Texts and errors for failed exchanges: `METHOD "URL": <what failed>` with the libcurl code as payload.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace dervo::net {

// What failed, as a short German fragment. `osFehler` is the errno of a failed connect (CURLINFO_OS_ERRNO)
// and `curlText` curl's own detail (CURLOPT_ERRORBUFFER), used only for codes without a text of their own.
[[nodiscard]] std::string BeschreibeCurlFehler(CURLcode code, long osFehler, std::string_view curlText);

// `wo` is the prefix `METHOD "URL"`.
[[nodiscard]] Error TransportFehlerAus(std::string_view wo, CURLcode code, std::string_view beschreibung);
// The context ended: the error wraps its reason so callers find ErrAbgebrochen / ErrFristAbgelaufen.
[[nodiscard]] Error KontextFehler(std::string_view wo, CURLcode code, const Error& grund);

}  // namespace dervo::net
