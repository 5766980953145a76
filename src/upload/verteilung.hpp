// The schedule of a file's chunks, apart from how a chunk is sent: a fixed set of worker threads takes chunk
// numbers in ascending order from a shared list, the first failure stops the rest, and every accepted number
// is handed to the caller's thread, which records them and saves the record now and then.
#pragma once

#include <chrono>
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
// Saves every number taken so far; runs on the thread that called Verteile. The workers go on meanwhile.
using SichereFunc = std::function<void()>;

// The shortest time between the starts of two saves during a transfer: a disk's flush is slow, and a resume
// asks the server what it holds anyway, so a save lost to a crash costs at most a few chunks sent again.
inline constexpr std::chrono::milliseconds kSicherungsAbstand{250};

// Sends `nummern` on min(`arbeiter`, count) threads that live for this call; at most `arbeiter` chunks are in
// flight at any moment. The first failure cancels the transfer context (running sends end, waiting numbers
// are never started) and is returned; later failures are dropped. Without a failure the caller's context's
// reason is returned when it ended, else success.
//
// Accepted numbers go through `angenommen` as they come. `sichere` (may be empty) then records all of them
// at once, at most one save at a time and a new one no sooner than `abstand` after the previous one began;
// when the transfer ends for any reason, one last save takes whatever is left. Returns only after every
// worker has ended and every accepted number has been taken and saved.
[[nodiscard]] Status Verteile(const Context& ctx, std::span<const std::int64_t> nummern, int arbeiter,
                              const SendeFunc& sende, const AngenommenFunc& angenommen,
                              const SichereFunc& sichere = {},
                              std::chrono::nanoseconds abstand = kSicherungsAbstand);

}  // namespace dervo::upload
