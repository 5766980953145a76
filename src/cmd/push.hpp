// The push, `dervo FILE...`, and what the resume takes from it: the flags of a run that sends, the options
// they give, sending a push with its bars, and the link at its end.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "api/records.hpp"
#include "base/error.hpp"
#include "cli/command.hpp"
#include "upload/sende_optionen.hpp"
#include "upload/sendung.hpp"

namespace dervo::cmd {

// The push with the root's positional arguments.
[[nodiscard]] Status fuehrePushAus(cli::Command& c, const std::vector<std::string>& pfade);
// --expires, --burn and --name on the root alone, and the flags of every run that sends.
void registerPushFlags(cli::Command& root);
// --limit-rate, --retry-for and --json, which the push and resume share.
void RegistriereSendeFlags(cli::Command& c);

// How this run sends, from its flags: --quiet, --json, the bandwidth limit of --limit-rate for the whole run
// (none without the flag or with "none") and the time of --retry-for. An unusable rate or time is exit code
// 2, before anything is read or sent.
[[nodiscard]] Result<upload::SendeOptionen> LeseSendeOptionen(const cli::Command& c);

// Sends the push unless it already ended while being set up, with the bars on standard error unless quiet.
[[nodiscard]] upload::Ausgang Sende(cli::Command& c, std::variant<upload::Sendung, upload::Ausgang> sendung,
                                    const upload::SendeOptionen& optionen);

// The link (with --json the summary) on standard output; unless quiet, its validity and the burn note on
// standard error.
void gibLinkAus(cli::Command& c, const api::PushSummary& summary, const upload::SendeOptionen& optionen);

}  // namespace dervo::cmd
