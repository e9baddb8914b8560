#include "markup.h"

#include <chrono>

#include "xml_text.h"

namespace server {
namespace {

// *IDN?'s four fields: manufacturer, model, serial number (the device name), firmware.
std::vector<std::string> identity_fields(InstrumentLinks& links) {
  std::vector<std::string> fields(1);
  for (const char c : links.identity()) {
    if (c == ',' && fields.size() < 4)
      fields.emplace_back();
    else
      fields.back() += c;
  }
  fields.resize(4);
  return fields;
}

std::string url_host(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string status_of(InstrumentLinks& links) {
  const auto link = links.open_link("HTTP", "the welcome page");
  if (!link) return "busy: every link is taken";
  const Execution asked = links.execute(*link, "SYST:STAT?;OUTP?", std::chrono::milliseconds(0));
  links.close_link(*link);
  if (asked.result == ExecuteResult::locked) return "locked by a link";
  if (asked.result != ExecuteResult::done) return "its worker is being started again";
  const std::string reply = asked.reply.substr(0, asked.reply.find('\n'));
  const auto separator = reply.find(';');
  if (separator == std::string::npos) return "no answer";
  return "status byte " + reply.substr(0, separator) + ", output " +
         (reply.substr(separator + 1) == "1" ? "on" : "off");
}

}  // namespace

std::string escaped(std::string_view text) {
  std::string printable(text);
  for (char& c : printable) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) c = '?';
  }
  return ondactl::xml_escaped(printable);
}

std::vector<std::string> visa_strings(const ServedInstrument& instrument, const std::string& host) {
  const std::string address = url_host(host);
  std::vector<std::string> strings = {"TCPIP::" + address +
                                      "::" + std::to_string(instrument.scpi_port) + "::SOCKET"};
  if (instrument.index == 0) strings.push_back("TCPIP::" + address + "::INSTR");
  strings.push_back("TCPIP::" + address + "::inst" + std::to_string(instrument.index) + "::INSTR");
  return strings;
}

std::string lxi_identification(const ServedInstrument& instrument,
                               const std::vector<ServedInstrument>& all, const std::string& host,
                               std::uint16_t http_port) {
  const std::vector<std::string> fields = identity_fields(instrument.links);
  const std::string base = "http://" + url_host(host) + ":" + std::to_string(http_port);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<LXIDevice xmlns=\"http://www.lxistandard.org/InstrumentIdentification/1.0\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
      "  <Manufacturer>" +
      escaped(fields[0]) +
      "</Manufacturer>\n"
      "  <Model>" +
      escaped(fields[1]) +
      "</Model>\n"
      "  <SerialNumber>" +
      escaped(fields[2]) +
      "</SerialNumber>\n"
      "  <FirmwareRevision>" +
      escaped(fields[3]) +
      "</FirmwareRevision>\n"
      "  <ManufacturerDescription>Function generator served by "
      "ondaro-server</ManufacturerDescription>\n"
      "  <HomepageURL>" +
      escaped(base) +
      "/</HomepageURL>\n"
      "  <DriverURL>" +
      escaped(base) +
      "/</DriverURL>\n"
      "  <UserDescription>" +
      escaped(instrument.device) +
      "</UserDescription>\n"
      "  <IdentificationURL>" +
      escaped(base) +
      "/lxi/identification</IdentificationURL>\n"
      "  <Interface xsi:type=\"NetworkInformation\" InterfaceType=\"LXI\" IPType=\"" +
      std::string(host.find(':') != std::string::npos ? "IPv6" : "IPv4") +
      "\" InterfaceName=\"ondaro-server\">\n";
  for (const ServedInstrument& served : all) {
    for (const std::string& visa : visa_strings(served, host)) {
      xml += "    <InstrumentAddressString>" + escaped(visa) + "</InstrumentAddressString>\n";
    }
  }
  xml += "    <Hostname>" + escaped(host) +
         "</Hostname>\n"
         "  </Interface>\n"
         "  <Domain>0</Domain>\n"
         "  <LXIVersion>1.5</LXIVersion>\n"
         "</LXIDevice>\n";
  return xml;
}

std::string welcome_page(std::vector<ServedInstrument>& instruments, const std::string& host,
                         std::uint16_t http_port, const std::vector<std::string>& listening) {
  std::string addresses;
  for (const std::string& address : listening)
    addresses += (addresses.empty() ? "" : ", ") + address;
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>ondaro-server on " +
      escaped(host) + "</title></head>\n<body>\n<h1>ondaro-server on " + escaped(host) +
      "</h1>\n"
      "<p>HTTP on port " +
      std::to_string(http_port) + " on " + escaped(addresses) +
      "; <a href=\"/lxi/identification\">LXI identification</a></p>\n";
  for (ServedInstrument& instrument : instruments) {
    const std::vector<std::string> fields = identity_fields(instrument.links);
    html += "<h2>Instrument " + std::to_string(instrument.index) +
            "</h2>\n<table>\n"
            "<tr><th>model</th><td>" +
            escaped(fields[1]) +
            "</td></tr>\n"
            "<tr><th>device</th><td>" +
            escaped(instrument.device) +
            "</td></tr>\n"
            "<tr><th>firmware</th><td>" +
            escaped(fields[3]) +
            "</td></tr>\n"
            "<tr><th>status</th><td>" +
            escaped(status_of(instrument.links)) + "</td></tr>\n";
    for (const std::string& visa : visa_strings(instrument, host)) {
      html += "<tr><th>VISA</th><td><code>" + escaped(visa) + "</code></td></tr>\n";
    }
    html += "</table>\n";
  }
  return html + "</body></html>\n";
}

}  // namespace server
