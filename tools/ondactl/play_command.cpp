// play: upload a waveform and start it, and tell what the library did to the record.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "all_models.h"
#include "command.h"
#include "errors.h"
#include "json.h"
#include "numbers.h"
#include "report.h"
#include "sample_file.h"
#include "shapes.h"
#include "start_options.h"
#include "svg_plot.h"

namespace ondactl {
namespace {

// Default stream formatting keeps six significant digits of a double and drops trailing zeros:
// 32767.0 gives "32767", 0.12345678 gives "0.123457".
template <typename Number>
std::string shown(Number value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// A field of the record before and after the upload: "Reload 70000 -> 65535 (clamped)".
std::string field_change(std::string_view name, std::int64_t before, std::int64_t after,
                         std::string_view changed_note) {
  std::string out = std::string(name) + " " + std::to_string(before);
  if (after != before) out += " -> " + std::to_string(after) + std::string(changed_note);
  return out;
}

// "0..65535 full".
std::string sample_range_of(const Model& model) {
  return "0.." + std::to_string(model.max_value) + " " + std::string(model.name);
}

// "16000 full".
std::string max_samples_of(const Model& model) {
  return std::to_string(model.max_samples) + " " + std::string(model.name);
}

// A model's default of a shape parameter: "32767 full".
template <double Model::*parameter>
std::string shown_default(const Model& model) {
  return shown(model.*parameter) + " " + std::string(model.name);
}

// add_to is given no model, so the amplitude and offset options are bounded by the widest one.
// check_peaks later compares the shape with the model in use.
std::uint32_t largest_max_value() {
  std::uint32_t largest = 0;
  for (const Model& model : all_models()) largest = std::max(largest, model.max_value);
  return largest;
}

class PlayCommand final : public Command {
 public:
  CLI::App* add_to(CLI::App& tool) override {
    CLI::App* command =
        tool.add_subcommand("play", "Upload a waveform and start it (LanceGenerateur)");
    command->footer(
        "A value that the model does not take (a sample outside " +
        each_model(sample_range_of, ", ", ", ") +
        "; a shape whose offset and amplitude reach beyond that; a reload value or a time base "
        "beyond the model's) is refused before anything is sent, unless --clip (the nearer end "
        "of the range) or --wrap (a sample's low bits) says what to send instead. The upload "
        "counts NbreData down as the samples leave; NbreData left above 0 is an interrupted "
        "upload.");
    const std::vector<std::string> shapes(std::begin(shape_names), std::end(shape_names));
    auto* shape = command
                      ->add_option("--shape", shape_name_,
                                   "sine, square, triangle, saw, noise or dc (default sine)")
                      ->check(CLI::IsMember(shapes));
    auto* samples = add_whole_number_option(*command, "--samples", sample_count_, 1,
                                            models::largest_max_samples,
                                            "samples in the waveform (default 1000; at most " +
                                                each_model(max_samples_of, ", ", ", ") + ")")
                        ->type_name("N");
    amplitude_option_ =
        add_decimal_number_option(
            *command, "--amplitude", amplitude_, 0, largest_max_value(),
            "peak deviation from the offset (default " +
                each_model(shown_default<&Model::default_amplitude>, ", ", ", ") + ")")
            ->type_name("A");
    offset_option_ = add_decimal_number_option(
                         *command, "--offset", offset_, 0, largest_max_value(),
                         "middle value (default " +
                             each_model(shown_default<&Model::default_offset>, ", ", ", ") + ")")
                         ->type_name("O");
    auto* cycles = add_decimal_number_option(*command, "--cycles", cycles_, 0, 8000,
                                             "periods in the waveform (default 1)")
                       ->type_name("C");
    // Up to 2^53 - 1, so that a web page's numbers carry every seed exactly.
    auto* seed = add_whole_number_option(*command, "--seed", seed_, 0, (std::int64_t{1} << 53) - 1,
                                         "the noise shape's seed (default 1)")
                     ->type_name("S");
    auto* file = command
                     ->add_option("--file", file_,
                                  "samples from a file instead: whole numbers, one a line or "
                                  "comma-separated; - reads standard input")
                     ->type_name("PATH")
                     ->excludes(shape)
                     ->excludes(samples)
                     ->excludes(amplitude_option_)
                     ->excludes(offset_option_)
                     ->excludes(cycles)
                     ->excludes(seed);
    command
        ->add_option("--scale", scale_,
                     "how the file's samples read: values (the model's, the default) or unit "
                     "(decimal numbers, -1..1 the model's full scale)")
        ->check(CLI::IsMember({"values", "unit"}))
        ->needs(file);
    command
        ->add_option("--plot", plot_,
                     "write an SVG picture of the samples as sent; - writes it to standard output "
                     "and the report to standard error")
        ->type_name("FILE.svg");
    start_.add_to(*command, true);
    return command;
  }

  // Settles all the samples and writes the plot before the upload, so bad input or a plot file
  // that cannot be written ends the command with nothing sent.
  void prepare(const Model& model, const std::string&) override {
    if (plot_ == "-" && reporting_json()) {
      throw UsageError("--plot - and --json both write to standard output; give --plot a file");
    }
    start_.prepare(model);
    if (!file_.empty()) {
      read_samples(model);
    } else {
      make_waveform(model);
      // The shape's samples are brought under the rule here; read_samples does the same for a file
      // itself, because unit-scale samples are treated while they are converted.
      treated_ = samples_within(samples_, model, start_.rule.outside());
    }
    // Comes last because the picture shows the samples after --clip or --wrap.
    if (!plot_.empty()) write_plot(model);
  }

  void run(Session& session) override {
    const Model& model = session.model();
    auto record = std::make_unique<DATA_GENERATEUR>();
    record->NbreData = static_cast<std::int32_t>(samples_.size());
    start_.fill(*record);
    std::copy(samples_.begin(), samples_.end(), record->BufferOut);
    // The library changes the record during the call, counting NbreData down and clamping the
    // other two, so the values are kept from before it for the report.
    const std::int32_t count = record->NbreData;
    const std::uint8_t time_base = record->BaseDeTemps;
    const std::int32_t reload = record->Reload;

    // These fields are printed before the call, so they are there to read even when the upload
    // ends in a failure.
    print_field("waveform", description_);
    print_field("start", start_.describe());
    report_treated(model);
    session.exports().LanceGenerateur(session.port(), start_.loop_argument(), record.get());

    // A model without a time base gets no before-and-after text, just the value and a note that it
    // is not used. std::to_string prints the 8-bit field as a number, not as a character.
    const std::string time_base_note =
        model.has_time_base
            ? field_change("BaseDeTemps", time_base, record->BaseDeTemps, " (clamped)")
            : "BaseDeTemps " + std::to_string(record->BaseDeTemps) + " (not used by the " +
                  std::string(model.name) + " model)";
    // NbreData gets no "(clamped)" note, since its change is the countdown: a full upload of 1000
    // reads "NbreData 1000 -> 0".
    print_field("record", field_change("NbreData", count, record->NbreData, "") + ", " +
                              time_base_note + ", " +
                              field_change("Reload", reload, record->Reload, " (clamped)"));
    // What was sent is the count less what is left: 1000 samples with 250 left give 750 sent and
    // complete false.
    JsonObject result;
    result.add("samples", count)
        .add("samples_sent", count - record->NbreData)
        .add("samples_left", record->NbreData)
        .add("complete", record->NbreData == 0)
        .add("loop", start_.loop)
        .add("reload", record->Reload)
        .add("time_base", record->BaseDeTemps);
    // Recorded ahead of the checks below, so an interrupted upload has its result recorded before
    // the exception leaves.
    record_command("play", result.text());
    if (record->NbreData > 0) {
      const std::string left =
          "NbreData left at " + std::to_string(record->NbreData) + " of " + std::to_string(count);
      // Without a packet size the upload sends nothing: the first fault is the query's.
      const auto state = session.link_state();
      // When the link state is not to be had, the failure falls through to the general message
      // below.
      if (state && state->packet_size == 0) {
        throw Failure(
            "no answer to the bus-speed query at the open nor before the upload: no sample went "
            "out (" +
            left + ")");
      }
      throw Failure("upload interrupted: " + left);
    }
    print_field("upload", "complete: " + count_of(static_cast<std::size_t>(count), "sample") +
                              " sent as " + std::to_string(model.sample_bits) + "-bit values");
  }

 private:
  // Both scales set samples_, treated_ and description_, and both hand the model's max_samples to
  // the reader as the limit.
  void read_samples(const Model& model) {
    const std::string source = file_ == "-" ? "standard input" : file_;
    if (scale_ == "unit") {
      // Here treated_ is filled in by the conversion, so samples_within is not called for
      // unit-scale samples.
      samples_ = values_from_unit(read_unit_sample_file(file_, model.max_samples), model,
                                  start_.rule.outside(), treated_);
      description_ = count_of(samples_.size(), "sample") + " at unit scale from " + source;
      return;
    }
    samples_ = read_sample_file(file_, model.max_samples);
    treated_ = samples_within(samples_, model, start_.rule.outside());
    description_ = count_of(samples_.size(), "sample") + " from " + source;
  }

  void make_waveform(const Model& model) {
    if (sample_count_ > model.max_samples) {
      throw UsageError("--samples: " + std::to_string(sample_count_) + " is more than the " +
                       std::to_string(model.max_samples) + " samples that the " +
                       std::string(model.name) + " model uploads");
    }
    ShapeParameters parameters;
    parameters.shape = *shape_named(shape_name_);
    parameters.samples = sample_count_;
    parameters.amplitude = amplitude_option_->count() > 0 ? amplitude_ : model.default_amplitude;
    parameters.offset = offset_option_->count() > 0 ? offset_ : model.default_offset;
    parameters.cycles = cycles_;
    parameters.seed = seed_;
    check_peaks(model, parameters);
    samples_ = make_shape(parameters);
    description_ = shape_name_ + ", " + count_of(sample_count_, "sample") + ", cycles " +
                   shown(parameters.cycles) + ", amplitude " + shown(parameters.amplitude) +
                   ", offset " + shown(parameters.offset);
  }

  // Gives the values as the instrument receives them, for the plot. samples_ stays as it is, and
  // run uploads those unencoded values.
  std::vector<std::uint32_t> encoded(const Model& model) const {
    std::vector<std::uint32_t> values(samples_.size());
    std::transform(samples_.begin(), samples_.end(), values.begin(), model.encode);
    return values;
  }

  void write_plot(const Model& model) const {
    const std::string title = std::string(model.name) + " model (" + model.library +
                              "): " + count_of(samples_.size(), "sample") + " as sent, " +
                              std::to_string(model.sample_bits) + "-bit";
    const std::string svg = plot_svg(encoded(model), model.max_value, title);
    if (plot_ == "-") {
      // Standard output carries the picture alone; the report goes beside it.
      report_to_standard_error();
      std::cout << svg;
      check_output_written();
      return;
    }
    std::ofstream out(plot_, std::ios::binary | std::ios::trunc);
    if (!out) throw UsageError("cannot write plot file '" + plot_ + "': " + std::strerror(errno));
    // Cleared so that a value found after a failed write comes from the write and not from an
    // earlier call; if it is still 0, the message says that the stream failed.
    errno = 0;
    // The stream buffers its output, so a full disk may show up no sooner than the flush. Left to
    // the destructor, that error would go unnoticed.
    if (!(out << svg).flush()) {
      throw Failure("cannot write plot file '" + plot_ +
                    "': " + (errno != 0 ? std::strerror(errno) : "the stream failed"));
    }
  }

  // A shape that would overflow is refused as a whole, by its options, unless
  // the rule says what to do with its samples.
  void check_peaks(const Model& model, const ShapeParameters& parameters) const {
    const PeakValues peaks = peak_values(parameters);
    const auto top = static_cast<std::int64_t>(model.max_value);
    if ((peaks.lowest >= 0 && peaks.highest <= top) || start_.rule.outside() != Outside::refuse) {
      return;
    }
    // Names one peak, the highest if both are outside: with a top of 65535, peaks of -5 and 70000
    // name 70000, and peaks of -5 and 100 name -5.
    const std::int64_t beyond = peaks.highest > top ? peaks.highest : peaks.lowest;
    throw UsageError("--offset " + shown(parameters.offset) + " and --amplitude " +
                     shown(parameters.amplitude) + ": the " + shape_name_ + " reaches " +
                     std::to_string(beyond) + ", outside 0.." + std::to_string(top) + " of the " +
                     std::string(model.name) +
                     " model; pass --clip or --wrap to say how to treat its samples");
  }

  void report_treated(const Model& model) const {
    if (treated_ == 0) return;
    // The range is given in the terms of the input: a unit-scale file was held against -1..1.
    // --scale needs --file, so a generated shape is reported against the model's range.
    const std::string range = scale_ == "unit" ? "-1..1" : "0.." + std::to_string(model.max_value);
    // For a 16-bit model, 65541 is 65536 + 5: the nearer end of the range is 65535, and the low 16
    // bits are 5.
    print_field(
        "samples",
        std::to_string(treated_) + " of " + std::to_string(samples_.size()) + " outside " + range +
            ": sent " +
            (start_.rule.clip ? "as the nearer end of the range"
                              : "as their low " + std::to_string(model.sample_bits) + " bits"));
  }

  std::string shape_name_ = "sine";
  std::size_t sample_count_ = 1000;
  double amplitude_ = 0;
  double offset_ = 0;
  double cycles_ = 1;
  std::uint64_t seed_ = 1;
  // Set by add_to and owned by the CLI11 command, which must therefore still exist when prepare
  // asks for their counts.
  CLI::Option* amplitude_option_ = nullptr;
  CLI::Option* offset_option_ = nullptr;
  std::string file_;
  std::string scale_ = "values";
  std::string plot_;
  StartOptions start_;
  // Signed, and wider than the samples on the wire, so that values outside the model's range can
  // be held until the rule is applied.
  std::vector<std::int32_t> samples_;
  std::size_t treated_ = 0;  // samples that --clip or --wrap changed
  std::string description_;
};

}  // namespace

std::unique_ptr<Command> make_play_command() { return std::make_unique<PlayCommand>(); }

}  // namespace ondactl
