// JSON for files and request bodies: the text layout our files use, a parser that never throws, and
// tolerant field readers (an absent or null member leaves the field as it is; a wrong type is an error).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/zeit.hpp"

namespace dervo {

using Json = nlohmann::ordered_json;

// Indented by two spaces, members in stored order, `<`, `>`, `&`, U+2028 and U+2029 escaped as \u…, so
// are all control characters (C0, DEL, C1), invalid UTF-8 replaced by U+FFFD, followed by exactly one line
// feed.
[[nodiscard]] std::string JsonText(const Json& wert);
// The same escaping without indentation and without a line feed (request bodies).
[[nodiscard]] std::string JsonKompakt(const Json& wert);
// Appends `text` as a JSON string with the same escaping, for writers that stream their JSON.
void HaengeJsonTextAn(std::string& aus, std::string_view text);

// A parsed value costs up to about a hundred bytes per value however short its text: a text with more values
// (and member names) than this is refused before anything is built.
inline constexpr std::size_t kMaxJsonWerte = 1u << 20;
// Members of one object are kept in order and looked up one by one, so the time to build an object grows
// with the square of its members: a wider object is refused. Our records have a dozen; files hold one per
// profile.
inline constexpr std::size_t kMaxJsonMitglieder = 1000;

// An upper bound on the values and member names of the first JSON value in `text`, counted without building
// anything: the figure that the parsers compare with kMaxJsonWerte. Counting stops once it is passed.
[[nodiscard]] std::size_t JsonWerteHoechstens(std::string_view text);

// Parses one JSON document. Errors are lower-case German fragments; nesting deeper than 512, more than
// kMaxJsonWerte values and objects of more than kMaxJsonMitglieder members are refused.
[[nodiscard]] Result<Json> ParseJson(std::string_view text);
// Parses the first JSON value of `text` and ignores what follows it (a stream decoder's view).
[[nodiscard]] Result<Json> ParseErstenJsonWert(std::string_view text);

// Field readers. `obj` must be an object or null (checked with PruefeObjekt).
[[nodiscard]] Status PruefeObjekt(const Json& obj);
[[nodiscard]] Status LeseText(const Json& obj, std::string_view key, std::string& ziel);
[[nodiscard]] Status LeseZahl(const Json& obj, std::string_view key, std::int64_t& ziel);
[[nodiscard]] Status LeseSchalter(const Json& obj, std::string_view key, bool& ziel);
[[nodiscard]] Status LeseZeit(const Json& obj, std::string_view key, Zeitpunkt& ziel);
[[nodiscard]] Status LeseZeit(const Json& obj, std::string_view key, std::optional<Zeitpunkt>& ziel);
[[nodiscard]] Status LeseZahlen(const Json& obj, std::string_view key, std::vector<std::int64_t>& ziel);

// Converts one JSON value (not a member) to a number or text, with the same type rules.
[[nodiscard]] Result<std::int64_t> AlsZahl(const Json& wert, std::string_view wo);
[[nodiscard]] Result<std::string> AlsText(const Json& wert, std::string_view wo);

}  // namespace dervo
