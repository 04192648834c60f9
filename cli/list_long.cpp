// vantrel-cli list --long / --json: the ports with what the system tells
// about each (platform/port_details.h).
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/port_details.h"

namespace vantrel::cli {

// Builds the text and the JSON in the same pass and returns the JSON, followed by a newline, when
// json is set; ordered_json keeps keys in the order they are inserted.
std::string list_long_text(const std::vector<std::pair<std::string, PortDetails>>& ports, bool json) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  std::string text;
  for (const auto& [name, d] : ports) {
    nlohmann::ordered_json port;
    port["port"] = name;
    // "device" is left out of the JSON when empty, while "links" is always written, possibly as an
    // empty array; the text omits the device line when the device equals the name.
    if (!d.device.empty()) port["device"] = d.device;
    port["links"] = d.links;
    text += name + "\n";
    if (!d.device.empty() && d.device != name) text += "  device: " + d.device + "\n";
    for (const std::string& link : d.links) text += "  link: " + link + "\n";
    if (d.usb) {
      const UsbDevice& u = *d.usb;
      nlohmann::ordered_json usb = nlohmann::ordered_json::object();
      const std::pair<const char*, const std::string*> fields[] = {
          {"vid", &u.vid},         {"pid", &u.pid},         {"serial", &u.serial},
          {"manufacturer", &u.manufacturer}, {"product", &u.product}, {"location", &u.location}};
      // Only non-empty USB fields reach the JSON object.
      for (const auto& [key, value] : fields) {
        if (!value->empty()) usb[key] = *value;
      }
      port["usb"] = usb;
      // The text always prints vid:pid, then only the parts that are known.
      text += "  usb: " + u.vid + ":" + u.pid;
      if (!u.serial.empty()) text += ", serial " + u.serial;
      if (!u.manufacturer.empty() || !u.product.empty()) {
        // Manufacturer and product are joined by a space only when both are set: "M" and "P" give
        // ", M P", and a lone "P" gives ", P".
        text += ", " + u.manufacturer + (u.manufacturer.empty() || u.product.empty() ? "" : " ") + u.product;
      }
      if (!u.location.empty()) text += ", location " + u.location;
      text += "\n";
    }
    all.push_back(port);
  }
  if (json) text = all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  return text;
}

int list_long(const std::vector<std::string>& names, bool json) {
  std::vector<std::pair<std::string, PortDetails>> ports;
  for (const std::string& name : names) ports.emplace_back(name, system_port_details(name));
  const std::string text = list_long_text(ports, json);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace vantrel::cli
