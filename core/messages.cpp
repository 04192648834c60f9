/*
 * Maps each MessageId to the fixed English text the installer shows.
 */
#include "core/messages.h"

namespace vantrel {

std::string_view message_text(MessageId id) {
  switch (id) {
    case MessageId::UploadRequestFailed: return "Failed to send upload request.";
    case MessageId::ConfirmFailed: return "Failed to confirm data upload.";
    case MessageId::UploadComplete: return "Program Successfully uploaded to the controler.";
    case MessageId::PortOpenFailed:
      return "Unable to open serial port, please make sure correct COM port is selected.";
    case MessageId::ControllerRefused:
      return "Error received from controller.  Verify the microcontroller is compatible.";
    case MessageId::NoResponse: return "No response from the controller.  Please check the connection.";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; it gives
  // an empty text.
  return {};
}

}  // namespace vantrel
