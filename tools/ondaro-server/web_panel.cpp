/*
 * Serves the web panel: the page at /, its built-in files, and JSON routes that preview, import,
 * play and time waveforms. WebPanel::answer picks the route and turns a thrown Refused into a JSON
 * error, so helpers can give up at any depth. Shapes, imports and captures are answered without
 * talking to the instrument, while state and change go through run, which sends SCPI over the
 * panel's link to that instrument. The link, its mutex and the last error are kept per instrument,
 * and both callers of run hold that mutex for their whole exchange.
 */
#include "web_panel.h"

#include <microhttpd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "errors.h"
#include "interface/device_name.h"  // the drivers' grammar of names: where the capture goes
#include "json.h"
#include "markup.h"
#include "models.h"
#include "numbers.h"
#include "private_file.h"
#include "sample_file.h"
#include "shapes.h"
#include "value_rule.h"
#include "wav_file.h"
#include "web_assets.h"

namespace server {
namespace {

// The name the panel keeps its waveform under, beside the clients' own.
constexpr std::string_view panel_waveform = "PANEL";
// How long a change waits for another link's lock.
constexpr std::chrono::milliseconds lock_wait{2000};
// The largest capture served: a long session's capture is that big at most.
constexpr std::uintmax_t largest_capture = 256u << 20;

// Thrown, not returned, by the argument readers, the upload helpers and run; answer catches it and
// sends the message with this status. An exception of another type is not caught there, which is
// why upload_file and imported_samples translate theirs.
struct Refused {
  unsigned status;
  std::string message;
};

// The empty last field means no Content-Disposition, so the reply is not a download.
PanelReply json_reply(unsigned status, std::string json) {
  return {status, "application/json", std::move(json) + "\n", ""};
}

// Refusals share one body shape, for instance {"error":"no samples"}, whatever their status.
PanelReply error_reply(unsigned status, std::string_view message) {
  return json_reply(status, ondactl::JsonObject().add("error", message).text());
}

// Only an absent argument is refused here: an empty one is returned as it is, for the caller's own
// reader to judge.
std::string argument_text(const PanelRequest& request, const char* name) {
  const char* value = request.argument(name);
  if (value == nullptr) throw Refused{MHD_HTTP_BAD_REQUEST, std::string(name) + " is missing"};
  return value;
}

// Both bounds are included. Text that does not read as a number and a number out of range get the
// same 400, which names the range, as in "reload takes a whole number 0..100" for a maximum of
// 100.
std::int64_t whole_argument(const PanelRequest& request, const char* name, std::int64_t min,
                            std::int64_t max) {
  const std::string text = argument_text(request, name);
  const auto reading = ondactl::read_whole_number(text);
  if (reading.outcome != ondactl::NumberOutcome::read || reading.value < min ||
      reading.value > max) {
    throw Refused{MHD_HTTP_BAD_REQUEST, std::string(name) + " takes a whole number " +
                                            std::to_string(min) + ".." + std::to_string(max)};
  }
  return reading.value;
}

// As whole_argument, for fractions. The range goes through a stream because std::to_string would
// write a bound of 8000 as 8000.000000.
double decimal_argument(const PanelRequest& request, const char* name, double min, double max) {
  const std::string text = argument_text(request, name);
  const auto reading = ondactl::read_decimal_number(text);
  if (reading.outcome != ondactl::NumberOutcome::read || reading.value < min ||
      reading.value > max) {
    std::ostringstream range;
    range << min << ".." << max;
    throw Refused{MHD_HTTP_BAD_REQUEST, std::string(name) + " takes a number " + range.str()};
  }
  return reading.value;
}

// The samples 1, 2 and 3 become {"samples":[1,2,3]}; an empty vector still gives a valid, empty
// array.
std::string samples_json(const std::vector<std::int32_t>& samples) {
  std::string json = "{\"samples\":[";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i > 0) json += ',';
    json += std::to_string(samples[i]);
  }
  return json + "]}";
}

// The samples of a play request: whole numbers separated by commas, as the
// page sends them; anything else is refused here, so that the message to the
// instrument holds numbers alone.
std::vector<std::int64_t> body_samples(std::string_view body, std::size_t most) {
  std::vector<std::int64_t> samples;
  while (!body.empty()) {
    // find gives npos for the last field, which has no comma after it; the minimum turns that into
    // the rest of the body.
    const std::size_t comma = std::min(body.find(','), body.size());
    std::int64_t value = 0;
    const std::string_view field = body.substr(0, comma);
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The number has to fill its field: "12,-3" gives 12 and -3, while "1, 2", "1,,2" and "1.5"
    // are refused, as is a value too large for 64 bits. Whether a sample fits the model's range is
    // not checked here.
    if (field.empty() || error != std::errc() || end != field.data() + field.size()) {
      throw Refused{MHD_HTTP_BAD_REQUEST, "the samples are whole numbers separated by commas"};
    }
    // Tested before the sample is stored, so exactly `most` samples pass and the next one is
    // refused, without parsing the rest.
    if (samples.size() == most) {
      throw Refused{MHD_HTTP_BAD_REQUEST,
                    "more than the " + std::to_string(most) + " samples the model uploads"};
    }
    samples.push_back(value);
    // After the last field there is no comma to skip, and the minimum keeps the removal within the
    // view; the body is then empty and the loop ends.
    body.remove_prefix(std::min(comma + 1, body.size()));
  }
  if (samples.empty()) throw Refused{MHD_HTTP_BAD_REQUEST, "no samples"};
  return samples;
}

// A private file holding an upload, for the readers that take a path.
ondactl::PrivateFile upload_file(std::string_view bytes) {
  // The failure becomes a Refused, since answer catches nothing else; the client learns only that
  // the upload could not be held.
  try {
    return ondactl::PrivateFile("ondaro-panel-", "upload", bytes);
  } catch (const ondactl::PrivateFileError&) {
    throw Refused{MHD_HTTP_INTERNAL_SERVER_ERROR, "cannot hold the upload"};
  }
}

// The readers' messages name the file; the operator's temporary path means
// nothing to the client.
std::string told_about_upload(std::string message, const std::string& path) {
  // Replaces each occurrence, searching from the start again every time. The path must not be
  // empty, nor a part of the word "upload", or the loop would not end.
  for (std::size_t at; (at = message.find(path)) != std::string::npos;) {
    message.replace(at, path.size(), "upload");
  }
  return message;
}

// A RIFF file has its tag in bytes 0 to 3, a size in 4 to 7 and the form's name in 8 to 11, hence
// the 12 bytes. The length is tested first because substr throws when it starts past the end.
bool is_wav(std::string_view bytes) {
  return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE";
}

// Three kinds of upload end as the model's integer samples: a WAV file and text with scale=unit
// are read as fractions and converted, other text is read as integers directly.
std::vector<std::int32_t> imported_samples(const PanelRequest& request,
                                           const ondactl::Model& model) {
  // The first channel of a WAV file, however many it holds.
  constexpr std::size_t first_channel = 1;
  // Declared outside the try block so that the file outlasts the readers and its path is still at
  // hand in the handler below.
  const ondactl::PrivateFile upload = upload_file(request.body);
  const char* scale = request.argument("scale");
  // The content decides before the argument does: a WAV file is taken as unit values whatever
  // scale says.
  const bool unit = is_wav(request.body) || (scale != nullptr && std::strcmp(scale, "unit") == 0);
  try {
    if (!unit) return ondactl::read_sample_file(upload.path(), model.max_samples, {}).samples;
    const std::vector<double> values =
        is_wav(request.body)
            ? ondactl::read_wav_file(upload.path(), model.max_samples, first_channel).samples
            : ondactl::read_unit_sample_file(upload.path(), model.max_samples, {}).samples;
    // Required by the call but not used: values outside the range are refused, not altered.
    std::size_t treated = 0;
    return ondactl::values_from_unit(values, model, ondactl::Outside::refuse, treated);
  } catch (const ondactl::UsageError& error) {
    throw Refused{MHD_HTTP_BAD_REQUEST, told_about_upload(error.what(), upload.path())};
  }
}

// Computes a preview from the query alone; nothing is sent to the instrument. Arguments are read
// in order, so the first bad one is the one reported.
PanelReply shape_reply(const PanelRequest& request, const ondactl::Model& model) {
  const auto shape = ondactl::shape_named(argument_text(request, "shape"));
  if (!shape) throw Refused{MHD_HTTP_BAD_REQUEST, "shape: no such shape"};
  ondactl::ShapeParameters parameters;
  parameters.shape = *shape;
  parameters.samples = static_cast<std::size_t>(
      whole_argument(request, "samples", 1, static_cast<std::int64_t>(model.max_samples)));
  const double top = model.max_value;
  parameters.amplitude = decimal_argument(request, "amplitude", 0, top);
  parameters.offset = decimal_argument(request, "offset", 0, top);
  parameters.cycles = decimal_argument(request, "cycles", 0, 8000);
  // The seed is optional, unlike the others; without it the default in ShapeParameters stands. The
  // upper bound is 9007199254740991, and every whole number up to there is exact in a double.
  if (request.argument("seed") != nullptr) {
    parameters.seed =
        static_cast<std::uint64_t>(whole_argument(request, "seed", 0, (std::int64_t{1} << 53) - 1));
  }
  return json_reply(MHD_HTTP_OK, samples_json(ondactl::make_shape(parameters)));
}

// A device name without a capture path and a file that is missing or too large are both answered
// with 404, with different messages.
PanelReply capture_reply(const ServedInstrument& instrument) {
  const auto name = drivers::split_device_name(instrument.device);
  if (!name.value || name.value->capture_path.empty()) {
    return error_reply(MHD_HTTP_NOT_FOUND, "this instrument's device name has no capture");
  }
  const std::filesystem::path path(name.value->capture_path);
  std::error_code failed;
  // The error_code form reports a missing file through `failed` instead of throwing, and the size
  // is known before anything is read into memory.
  const std::uintmax_t size = std::filesystem::file_size(path, failed);
  if (failed || size > largest_capture) {
    return error_reply(MHD_HTTP_NOT_FOUND, "the capture cannot be read");
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {MHD_HTTP_OK, "application/vnd.tcpdump.pcap", std::move(bytes),
          "attachment; filename=\"capture-" + std::to_string(instrument.index) + ".pcap\""};
}

// The answers of a message's queries, split at the separators outside their
// quoted strings (an error's text may hold one).
std::vector<std::string> answers_of(std::string_view reply) {
  // Only the line's final newline is dropped.
  if (reply.ends_with('\n')) reply.remove_suffix(1);
  // Starts with one empty answer, so the result is never empty and run may take its last element
  // without a check.
  std::vector<std::string> answers(1);
  bool quoted = false;
  for (const char c : reply) {
    // A doubled quote inside a string flips the flag twice and leaves it as it was. So
    // 1;-113,"a;b" splits into 1 and -113,"a;b", with the quotes kept.
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      answers.emplace_back();
    } else {
      answers.back() += c;
    }
  }
  return answers;
}

// The page at / is the welcome page with the panel's markup, style and script.
std::string panel_page(std::vector<ServedInstrument>& instruments, const PanelRequest& request) {
  std::string page = welcome_page(instruments, request.host, request.http_port, request.listening);
  const std::string head =
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<link rel=\"stylesheet\" href=\"/panel/panel.css\">"
      "<script defer src=\"/panel/panel.js\"></script>";
  if (const auto at = page.find("</head>"); at != std::string::npos) page.insert(at, head);
  // Searched only after the head was inserted, since that moves everything behind it. The last
  // closing tag is taken. A page without the tag is left without the markup, but panel.html itself
  // must be among the built-in files, as its pointer is used unchecked.
  const auto body = page.rfind("</body>");
  if (body != std::string::npos) page.insert(body, std::string(web_asset("panel.html")->data));
  return page;
}

}  // namespace

// The instruments are held by reference and must outlive the panel. links_ gets its full size
// here, entry k belonging to instrument k; it cannot grow later, because a PanelLink holds a mutex
// and cannot be moved.
WebPanel::WebPanel(std::vector<ServedInstrument>& instruments, std::optional<std::string> password)
    : instruments_(instruments), password_(std::move(password)), links_(instruments.size()) {}

// Takes no mutex, so no request may still be in answer when the panel is destroyed. Links that
// were never opened, or were dropped by run, are skipped.
WebPanel::~WebPanel() {
  for (std::size_t k = 0; k < links_.size(); ++k) {
    if (links_[k].link) instruments_[k].links.close_link(*links_[k].link);
  }
}

// Takes the maximum over all models, not just those served, so the limit does not depend on the
// instruments.
std::size_t WebPanel::largest_body() {
  std::size_t most = 0;
  for (const ondactl::Model& model : ondactl::all_models()) {
    most = std::max(most, largest_message(std::string(model.name)));
  }
  return most;
}

bool WebPanel::password_matches(const char* given) const {
  // Without a configured password nothing matches, not even an empty one.
  if (!password_ || given == nullptr) return false;
  // Every byte of the longer one is looked at, whatever differs first.
  const std::string_view offered = given;
  const std::string& expected = *password_;
  const std::size_t length = std::max(offered.size(), expected.size());
  // A length difference has to count by itself: the shorter text is padded with zeros below, so an
  // expected password ending in a zero byte would otherwise equal one without it.
  unsigned difference = offered.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < length; ++i) {
    const auto a = static_cast<unsigned char>(i < offered.size() ? offered[i] : 0);
    const auto b = static_cast<unsigned char>(i < expected.size() ? expected[i] : 0);
    // Differences are gathered with OR, so a later equal byte cannot clear an earlier mismatch.
    difference |= a ^ b;
  }
  return difference == 0;
}

// The caller must hold panel.mutex. `reply` may be null when the answers are not wanted. An error
// the instrument reports is returned, while failing to reach it is thrown as Refused.
std::optional<std::string> WebPanel::run(ServedInstrument& instrument, PanelLink& panel,
                                         const std::string& message, std::string* reply) {
  // Two attempts: the second is for a link found gone on the first, which is reopened and sent the
  // message again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!panel.link) {
      panel.link = instrument.links.open_link("HTTP", "the web panel");
      if (!panel.link)
        throw Refused{MHD_HTTP_SERVICE_UNAVAILABLE, "the instrument has its most links"};
    }
    // The error query travels in the same message, so its answer is the last one in the reply. The
    // leading colon starts it from the root of the command tree, wherever `message` ended.
    const Execution execution =
        instrument.links.execute(*panel.link, message + ";:SYST:ERR?", lock_wait);
    switch (execution.result) {
      case ExecuteResult::done:
        break;
      case ExecuteResult::locked:
        throw Refused{MHD_HTTP_CONFLICT, "the instrument is locked by another link"};
      case ExecuteResult::link_gone:
        // The continue goes to the for loop, which opens a new link since this one is now empty.
        panel.link.reset();
        continue;
      case ExecuteResult::worker_lost:
        // Forgotten so that the next request opens a new link; this request is not repeated.
        panel.link.reset();
        throw Refused{MHD_HTTP_SERVICE_UNAVAILABLE,
                      "the instrument's worker was lost; it restarts"};
    }
    std::vector<std::string> answers = answers_of(execution.reply);
    // Taken off the end, which leaves the answers to the caller's own queries. A message without
    // queries leaves none.
    const std::string first_error = answers.back();
    answers.pop_back();
    if (reply != nullptr) {
      *reply = "";
      // Joined again with the separator, so that state can split the text with answers_of; the
      // strings still have their quotes.
      for (std::size_t i = 0; i < answers.size(); ++i) *reply += (i > 0 ? ";" : "") + answers[i];
    }
    // An empty queue answers 0,"No error". The comma matters: it is the whole code that must be 0,
    // not its first digit.
    if (first_error.starts_with("0,")) return std::nullopt;
    // The rest of the queue follows from the first: it is read empty.
    for (int i = 0; i < 32; ++i) {
      const Execution more = instrument.links.execute(*panel.link, "SYST:ERR?", lock_wait);
      if (more.result != ExecuteResult::done || more.reply.starts_with("0,")) break;
    }
    return first_error;
  }
  throw Refused{MHD_HTTP_SERVICE_UNAVAILABLE, "the instrument does not answer"};
}

PanelReply WebPanel::state(ServedInstrument& instrument, PanelLink& panel,
                           const std::string& host) {
  const ondactl::Model& model = ondactl::model_named(instrument.model);
  std::string reply;
  // The order of the queries fixes the indices used below: 0 status, 1 output, 2 reload and, only
  // for a model with a time base, 3. A new query belongs at the end or the indices must move with
  // it.
  std::string message = "SYST:STAT?;:OUTP?;:ARB:REL?";
  if (model.has_time_base) message += ";:ARB:TBAS?";
  std::lock_guard held(panel.mutex);
  if (const auto error = run(instrument, panel, message, &reply)) {
    // Not stored in last_error, which tells of the last change and not of a reading.
    return error_reply(MHD_HTTP_SERVICE_UNAVAILABLE, *error);
  }
  const std::vector<std::string> answers = answers_of(reply);
  // A missing or unreadable answer gives nullopt instead of failing the whole reply; for the
  // output, nullopt compares unequal to 1 and reads as off.
  const auto number = [&](std::size_t i) -> std::optional<std::int64_t> {
    if (i >= answers.size()) return std::nullopt;
    const auto reading = ondactl::read_whole_number(answers[i]);
    if (reading.outcome != ondactl::NumberOutcome::read) return std::nullopt;
    return reading.value;
  };
  const auto name = drivers::split_device_name(instrument.device);
  ondactl::JsonObject json;
  json.add("identity", instrument.links.identity())
      .add("model", model.name)
      .add("device", instrument.device)
      .add("status", number(0))
      .add("output", number(1) == 1)
      .add("reload", number(2))
      .add("time_base", model.has_time_base ? number(3) : std::nullopt)
      .add("max_time_base",
           model.has_time_base ? std::optional<std::int64_t>(model.max_time_base) : std::nullopt)
      .add("max_reload", std::optional<std::int64_t>(model.max_reload))
      .add("max_samples", model.max_samples)
      .add("max_value", model.max_value)
      .add("default_amplitude", static_cast<std::int64_t>(model.default_amplitude))
      .add("default_offset", static_cast<std::int64_t>(model.default_offset))
      .add_json("shapes", ondactl::json_array([] {
                  std::vector<std::string> names;
                  for (const std::string_view shape : ondactl::shape_names)
                    names.push_back(ondactl::json_string(shape));
                  return names;
                }()))
      .add_json("visa", ondactl::json_array([&] {
                  std::vector<std::string> strings;
                  for (const std::string& visa : visa_strings(instrument, host))
                    strings.push_back(ondactl::json_string(visa));
                  return strings;
                }()))
      .add("capture", name.value.has_value() && !name.value->capture_path.empty())
      .add("writable", password_.has_value())
      .add("last_error", panel.last_error);
  return json_reply(MHD_HTTP_OK, json.text());
}

// Handles every route that alters the instrument. The password is checked before the body or any
// other argument of the change is read. Refusals thrown by run or the argument readers leave
// last_error as it was.
PanelReply WebPanel::change(ServedInstrument& instrument, PanelLink& panel,
                            const PanelRequest& request) {
  if (!password_) {
    return error_reply(MHD_HTTP_FORBIDDEN,
                       "read-only: the server was started without --web-password-file");
  }
  if (!password_matches(request.password)) return error_reply(MHD_HTTP_FORBIDDEN, "wrong password");
  const ondactl::Model& model = ondactl::model_named(instrument.model);
  std::string message;
  // Held over both the upload and the start: every play request stores under the same name, so
  // without it one request could start the samples of another.
  std::lock_guard held(panel.mutex);
  const bool play = request.path == "/panel/play" || request.path == "/panel/play-once";
  if (play) {
    // Kept first, so that a waveform refused leaves the one playing as it is.
    std::string values;
    for (const std::int64_t sample : body_samples(request.body, model.max_samples)) {
      // Each sample brings its own comma in front, so 1 and 2 give DATA:ARB:RAW PANEL,1,2.
      values += ',' + std::to_string(sample);
    }
    const std::string name(panel_waveform);
    if (const auto error = run(instrument, panel, "DATA:ARB:RAW " + name + values, nullptr)) {
      panel.last_error = *error;
      return error_reply(MHD_HTTP_CONFLICT, *error);
    }
    // Play sends FUNC:ARB PANEL;:OUTP ON, while play-once turns the output off and then triggers
    // with *TRG.
    message =
        "FUNC:ARB " + name + (request.path == "/panel/play" ? ";:OUTP ON" : ";:OUTP OFF;*TRG");
  } else if (request.path == "/panel/restart") {
    message = "OUTP ON";
  } else if (request.path == "/panel/stop") {
    message = "OUTP OFF";
  } else {  // timing
    // The message is complete before anything is sent, so a bad or missing time_base refuses the
    // request with the reload unchanged too.
    message = "ARB:REL " + std::to_string(whole_argument(request, "reload", 0, model.max_reload));
    if (model.has_time_base) {
      message += ";:ARB:TBAS " +
                 std::to_string(whole_argument(request, "time_base", 0, model.max_time_base));
    }
  }
  const std::optional<std::string> error = run(instrument, panel, message, nullptr);
  // Success overwrites the error of an earlier change, so state reports the outcome of the latest
  // one.
  panel.last_error = error.value_or("0,\"No error\"");
  if (error) return error_reply(MHD_HTTP_CONFLICT, *error);
  return json_reply(MHD_HTTP_OK, ondactl::JsonObject().add("last_error", panel.last_error).text());
}

// A nullopt leaves the request to the caller; once a path begins with /panel/ there is always a
// reply, if only an error.
std::optional<PanelReply> WebPanel::answer(const PanelRequest& request) {
  if (request.path == "/") {
    if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
    return PanelReply{MHD_HTTP_OK, "text/html; charset=utf-8", panel_page(instruments_, request),
                      ""};
  }
  if (!request.path.starts_with("/panel/")) return std::nullopt;
  const std::string_view file = request.path.substr(std::strlen("/panel/"));
  try {
    // Built-in files come before the routes and need no instrument argument. panel.html is a
    // fragment for panel_page and, asked for by itself, ends as not found.
    if (const WebAsset* asset = web_asset(file); asset != nullptr && file != "panel.html") {
      return PanelReply{MHD_HTTP_OK, std::string(asset->content_type), std::string(asset->data),
                        ""};
    }
    constexpr std::string_view readings[] = {"state", "shape", "capture"};
    constexpr std::string_view changes[] = {"play", "play-once", "restart", "stop", "timing"};
    const auto among = [&](const auto& names) {
      return std::find(std::begin(names), std::end(names), file) != std::end(names);
    };
    // Unknown names are turned away before the instrument is read, so they get 404 and not a
    // complaint about a missing argument.
    if (!among(readings) && !among(changes) && file != "import") {
      return error_reply(MHD_HTTP_NOT_FOUND, "not found");
    }
    // The range check is what makes k a valid index into both instruments_ and links_. With no
    // instruments the range is 0..-1 and every number is refused.
    const std::size_t k = static_cast<std::size_t>(whole_argument(
        request, "instrument", 0, static_cast<std::int64_t>(instruments_.size()) - 1));
    ServedInstrument& instrument = instruments_[k];
    const ondactl::Model& model = ondactl::model_named(instrument.model);
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (file == "state" && get) return state(instrument, links_[k], request.host);
    if (file == "shape" && get) return shape_reply(request, model);
    if (file == "capture" && get) return capture_reply(instrument);
    if (file == "import" && request.method == "POST") {
      return json_reply(MHD_HTTP_OK, samples_json(imported_samples(request, model)));
    }
    if (among(changes) && request.method == "POST") return change(instrument, links_[k], request);
    // Reached only by a known route with the wrong method; what is not a reading, import included,
    // takes POST.
    return error_reply(MHD_HTTP_METHOD_NOT_ALLOWED,
                       among(readings) ? "this route takes GET" : "this route takes POST");
  } catch (const Refused& refused) {
    return error_reply(refused.status, refused.message);
  }
}

}  // namespace server
