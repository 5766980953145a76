// The schedule of a file's chunks, apart from how a chunk is sent: a fixed set of worker threads takes chunk
// numbers in ascending order from a shared list, the first failure stops the rest, and every accepted number
// is handed to the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/context.hpp"
#include "base/error.hpp"

namespace dervo::upload {

// Sends one chunk under the given (transfer) context.
using SendeFunc = std::function<Status(const Context&, std::int64_t nummer)>;
// Takes one accepted chunk number; runs on the thread that called Verteile, one number at a time.
using AngenommenFunc = std::function<void(std::int64_t nummer)>;

// Sends `nummern` on min(`arbeiter`, count) threads that live for this call; at most `arbeiter` chunks are in
// flight at any moment. The first failure cancels the transfer context (running sends end, waiting numbers
// are never started) and is returned; later failures are dropped. Without a failure the caller's context's
// reason is returned when it ended, else success. Returns only after every worker has ended and every
// accepted number has gone through `angenommen`.
[[nodiscard]] Status Verteile(const Context& ctx, std::span<const std::int64_t> nummern, int arbeiter,
                              const SendeFunc& sende, const AngenommenFunc& angenommen);

}  // namespace dervo::upload
