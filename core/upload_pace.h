// How fast an upload goes.
//
// The faithful pace takes one step of the upload per 100 ms timer tick, as
// the installer always has: a block costs two ticks (send, then the answer).
// The fast pace takes each step as soon as its cause is there (the answer
// has arrived, the previous step allows the next request or block), so the
// upload runs at the speed of the line and the controller. Everything else
// is the same in both: one frame in flight, the same deadlines, messages,
// status texts and cancel question. The faithful pace is the default
// everywhere; the fast one is asked for with `vantrel-cli upload --pace fast`
// or `UploadPace=fast` in the installation's settings.
#pragma once

#include <optional>
#include <string_view>

namespace vantrel {

enum class UploadPace {
  Faithful,  // one step per timer tick
  Fast,      // each step as soon as its cause is there
};

// "faithful" or "fast".
std::string_view pace_name(UploadPace pace);
// The pace of a name, without regard to case ("fast", "Fast", "faithful");
// nothing for any other text.
std::optional<UploadPace> pace_from_name(std::string_view name);

}  // namespace vantrel
