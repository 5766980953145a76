// The request's header lines as libcurl takes them: exactly the caller's, with libcurl's own defaults
// removed.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "net/http.hpp"
#include "net/verbindungen.hpp"

namespace dervo::net {

// Header names compare without regard to case.
[[nodiscard]] bool GleicherName(std::string_view a, std::string_view b);

// One line per name (a later entry replaces an earlier one), plus empty entries that keep libcurl from adding
// Accept and Expect and, for a form-style body (`alsFormular`), Content-Type. Refuses names and values that
// would break the header block; the error names the header, never its value.
[[nodiscard]] Result<Slist> BaueKopfliste(const Kopfzeilen& kopfzeilen, bool alsFormular);

}  // namespace dervo::net
