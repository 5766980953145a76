// The pieces of the push that the resume shares: sending a state's files, mapping an upload failure, building
// the state from the create answer, and printing the link.
#pragma once

#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "cli/command.hpp"
#include "config/store.hpp"
#include "upload/prepare.hpp"
#include "upload/state.hpp"
#include "upload/uploader.hpp"

namespace dervo::cmd {

// Sends every file of `state` that is not complete yet, one after another, each with its progress bar. A
// failure comes back as `unterbrochen` maps it; a file that changed under the upload ends the push for good
// (state and archives removed, exit code 1).
[[nodiscard]] Status uebertrage(cli::Command& c, api::Client& client, const config::Store& store,
                                upload::State& state);

// One file of the state with its progress bar; the upload's own error, unmapped.
[[nodiscard]] Status ladeDateiHoch(cli::Command& c, upload::Uploader& uploader, upload::State& state,
                                   std::size_t index);

// A file that changed under the upload: its bytes can never complete the push, so the state and the archives
// go, and the message says to send it anew (exit code 1). Nullopt for any other error.
[[nodiscard]] std::optional<Error> verwirfVeraendert(const Error& fehler, const config::Store& store,
                                                     const upload::State& state);

// "checksum_mismatch" and "quota_exceeded" stay as they are; anything else becomes exit code 4 with the
// resume hint.
[[nodiscard]] Error unterbrochen(const Error& fehler);

// The new state: targets and prepared files paired by position.
[[nodiscard]] upload::State zustandAus(const api::CreatePushResponse& antwort,
                                       const std::vector<upload::LocalFile>& dateien, std::string_view profil,
                                       std::string_view server);

// Resume: continues one push from its state; the label of its "Setze fort" line.
[[nodiscard]] Status setzeFort(cli::Command& c, const config::Store& store, upload::State& state);
[[nodiscard]] std::string beschreibung(const upload::State& state);

// The link on standard output; unless quiet, its validity and the burn note on standard error.
void gibLinkAus(cli::Command& c, const api::PushSummary& summary);

}  // namespace dervo::cmd
