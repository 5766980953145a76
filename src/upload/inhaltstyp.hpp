// Content types by file extension: our own table first, then the system's (/etc/mime.types).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace dervo::upload {

// Lower-case extension with its dot (".pdf") → content type.
using MimeTabelle = std::unordered_map<std::string, std::string>;

// Reads a table in the format of /etc/mime.types: per line a type and its extensions without dots; "#"
// starts a comment. A later line wins over an earlier one.
[[nodiscard]] MimeTabelle LeseMimeTypen(std::string_view inhalt);

// inhaltstyp with `system` in place of the system's table.
[[nodiscard]] std::string InhaltstypMit(std::string_view name, const MimeTabelle& system);

}  // namespace dervo::upload
