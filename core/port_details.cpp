/*
 * Reads the USB vendor, product, serial number and interface flag out of Windows device instance
 * ids and hardware ids. It also picks, from a port's chain of ids, the one that stands for its USB
 * device. Small helpers split ids, fold ASCII case and check hex digits; usb_device_among calls
 * parse_usb_device_id on each id in turn.
 */
#include "core/port_details.h"

#include <algorithm>
#include <cctype>

namespace vantrel {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lower(c); });
  return out;
}

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The four hex digits after `key` ("VID_") at a field's start in `field`;
// empty when they are not there.
std::string hex4_after(std::string_view field, std::string_view key) {
  // The field must be exactly the key plus four characters: "vid_0403" passes, while "VID_04031"
  // or a shorter field gives empty.
  if (field.size() != key.size() + 4 || lower(field.substr(0, key.size())) != lower(key)) return {};
  const std::string_view digits = field.substr(key.size());
  return is_hex(digits) ? lower(digits) : std::string();
}

// Always yields at least one part: "a\b" gives "a" and "b", an empty text gives one empty part,
// and a trailing separator adds a final empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::optional<UsbDeviceId> parse_usb_device_id(std::string_view id) {
  // <enumerator>\<device>[\<instance>]: USB joins the device's fields with
  // '&' and puts the serial number in the instance; FTDI's bus joins them
  // with '+', the serial number third, and numbers its instances.
  const std::vector<std::string_view> parts = split(id, '\\');
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  const std::string enumerator = lower(parts[0]);
  // A '+' anywhere in the device part marks the FTDI bus form; otherwise the fields are split at
  // '&'.
  const char joiner = parts[1].find('+') != std::string_view::npos ? '+' : '&';
  const std::vector<std::string_view> fields = split(parts[1], joiner);

  UsbDeviceId result;
  std::size_t vid_at = fields.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The vendor field must have a field after it, and that field must be the product; a vendor
    // followed by a bad product ends the search, and the id is refused below.
    if (std::string vid = hex4_after(fields[i], "VID_"); !vid.empty() && i + 1 < fields.size()) {
      result.vid = std::move(vid);
      result.pid = hex4_after(fields[i + 1], "PID_");
      vid_at = i;
      break;
    }
  }
  if (result.vid.empty() || result.pid.empty()) return std::nullopt;
  // Interface markers count only after the vendor and product fields, as "MI_00" in
  // "VID_2341&PID_0043&MI_00".
  for (std::size_t i = vid_at + 2; i < fields.size(); ++i) {
    if (fields[i].size() == 5 && lower(fields[i].substr(0, 3)) == "mi_" && is_hex(fields[i].substr(3))) {
      result.is_interface = true;
    }
  }
  // "FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000" gives the serial "A1B2C3A" from the field after the
  // product, never from the numbered instance.
  if (joiner == '+') {
    if (vid_at + 2 < fields.size()) result.serial = std::string(fields[vid_at + 2]);
  } else if (enumerator == "usb" && parts.size() == 3 && !result.is_interface &&
             parts[2].find('&') == std::string_view::npos) {
    result.serial = std::string(parts[2]);
  }
  return result;
}

std::optional<UsbAncestor> usb_device_among(const std::vector<std::string>& instance_ids) {
  std::optional<UsbAncestor> nearest;
  for (std::size_t i = 0; i < instance_ids.size(); ++i) {
    std::optional<UsbDeviceId> id = parse_usb_device_id(instance_ids[i]);
    if (!id) continue;
    // The first id that USB enumerated itself and that is no interface returns at once; otherwise
    // the first id that parses at all is kept as the fallback.
    const bool usb_device = lower(std::string_view(instance_ids[i]).substr(0, 4)) == "usb\\" && !id->is_interface;
    if (usb_device) return UsbAncestor{i, std::move(*id)};
    if (!nearest) nearest = UsbAncestor{i, std::move(*id)};
  }
  return nearest;
}

}  // namespace vantrel
