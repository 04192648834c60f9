/*
 * Checks at compile time that the main dialog's caption is the window title, and looks up style
 * flags and controls in the dialog templates.
 */
#include "ui/dialog_templates.h"

#include <stdexcept>
#include <string>

#include "ui/installer.h"

namespace vantrel::ui {

// Changing only one of the two captions stops the build.
static_assert(kMainDialog.caption == kMainWindowTitle, "the main window's caption is said in two places");

// Splits on '|' and trims spaces, so only whole flags match: "WS_BORDER | NOT WS_VISIBLE" holds
// "NOT WS_VISIBLE" but not "WS_VISIBLE".
bool has_style(std::string_view style, std::string_view flag) {
  while (!style.empty()) {
    const std::size_t bar = style.find('|');
    std::string_view part = style.substr(0, bar);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part == flag) return true;
    if (bar == std::string_view::npos) break;
    style.remove_prefix(bar + 1);
  }
  return false;
}

bool starts_visible(const ControlTemplate& control) { return !has_style(control.style, "NOT WS_VISIBLE"); }

const ControlTemplate& control(const DialogTemplate& dialog, int id, int nth) {
  int seen = 0;
  for (const ControlTemplate& candidate : dialog.controls) {
    // seen counts only controls with a matching id, so nth 1 returns the second of them.
    if (candidate.id == id && seen++ == nth) return candidate;
  }
  throw std::out_of_range("dialog " + std::to_string(dialog.id) + " (\"" + std::string(dialog.caption) +
                          "\") has no control " + std::to_string(id) + " number " + std::to_string(nth));
}

}  // namespace vantrel::ui
