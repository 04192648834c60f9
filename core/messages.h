// The installer's fixed message texts, by number.
#pragma once

#include <string_view>

namespace vantrel {

enum class MessageId {
  UploadRequestFailed = 1,   // a request frame went out only in part
  ConfirmFailed = 2,         // a one-byte read delivered nothing
  UploadComplete = 3,        // the last block has gone out
  PortOpenFailed = 4,        // the chosen port cannot be opened
  ControllerRefused = 5,     // NAK
  NoResponse = 6,            // no answer within the deadline
};

std::string_view message_text(MessageId id);

inline constexpr std::string_view kCancelQuestion = "Do you want to cancel upload?";
inline constexpr std::string_view kHexOpenFailedFormat = "Failed to open HEX File %s";

}  // namespace vantrel
