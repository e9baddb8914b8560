/*
 * Writes a waveform as an SVG document, built as text from top to bottom: title, x axis, y axis,
 * then the step line. plot_svg defines one linear map for sample indexes and one for values, and
 * both the ticks and step_points go through them, so the line and the labels agree. It divides by
 * the number of values and by max_value, so neither may be zero.
 */
#include "svg_plot.h"

#include <iomanip>
#include <sstream>
#include <vector>

#include "xml_text.h"

namespace ondactl {
namespace {

constexpr double width = 800;
constexpr double height = 400;
constexpr double left = 80;
constexpr double right = 30;
constexpr double top = 40;
constexpr double bottom = 55;
// The margins leave a plot area of 690 by 305 pixels.
constexpr double plot_width = width - left - right;
constexpr double plot_height = height - top - bottom;
// Values 0 and full scale lie this far inside the plot area, clear of the axis.
constexpr double inset = 8;

// Ticks 0, step, 2 step... up to `limit`, with a step of 1, 2 or 5 times a power
// of ten that gives at most `most` intervals.
std::vector<std::uint64_t> ticks(std::uint64_t limit, std::uint64_t most) {
  // The step is the first of 1, 2, 5, 10, 20 and so on that leaves few enough intervals. For a
  // limit of 1000 and at most 8, a step of 100 gives 10 intervals and 200 gives 5, so the ticks
  // are 0, 200 up to 1000. For 65535 the step is 10000 and the last tick 60000, below the limit.
  std::uint64_t step = 1;
  for (std::uint64_t scale = 1; limit / step > most; scale *= 10) {
    for (const std::uint64_t factor : {1, 2, 5, 10}) {
      step = factor * scale;
      if (limit / step <= most) break;
    }
  }
  std::vector<std::uint64_t> out;
  for (std::uint64_t tick = 0; tick <= limit; tick += step) out.push_back(tick);
  return out;
}

// Corners of the step line, in pixels: each sample holds its value from its
// index to the next.
template <typename XOf, typename YOf>
std::string step_points(std::span<const std::uint32_t> values, XOf x_of, YOf y_of) {
  std::ostringstream points;
  // A thousandth of a pixel keeps each 16-bit value apart.
  points << std::fixed << std::setprecision(3);
  const auto corner = [&](std::size_t index, std::uint32_t value) {
    points << x_of(index) << ',' << y_of(value);
  };
  corner(0, values[0]);
  // A run of equal values adds no corners. The values 3, 3, 7 give the corners (0,3), (2,3), (2,7)
  // and (3,7), as index and value.
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] == values[i - 1]) continue;
    points << ' ';
    corner(i, values[i - 1]);
    points << ' ';
    corner(i, values[i]);
  }
  points << ' ';
  // The closing corner lies one index past the last sample, which gives that sample its full
  // width.
  corner(values.size(), values.back());
  return points.str();
}

}  // namespace

std::string plot_svg(std::span<const std::uint32_t> values, std::uint32_t max_value,
                     std::string_view title) {
  const double x_scale = plot_width / static_cast<double>(values.size());
  // For a max_value of 65535 one unit is 289 / 65535, about 0.0044 pixel, which the three decimals
  // of step_points still resolve.
  const double y_scale = (plot_height - 2 * inset) / max_value;
  const auto x_of = [&](std::uint64_t index) {
    return left + static_cast<double>(index) * x_scale;
  };
  // SVG's y grows downward, so the value is subtracted: 0 lands at y 337 and max_value at 48.
  const auto y_of = [&](std::uint64_t value) {
    return top + plot_height - inset - static_cast<double>(value) * y_scale;
  };
  const double axis_y = top + plot_height;

  std::ostringstream svg;
  // Ten significant digits, where a stream's default of six would round the tick positions more
  // coarsely.
  svg.precision(10);
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << ' ' << height << "\" font-family=\"sans-serif\" "
      << "font-size=\"12\">\n"
      << "<title>" << xml_escaped(title) << "</title>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << width / 2 << "\" y=\"24\" text-anchor=\"middle\" font-size=\"14\">"
      << xml_escaped(title) << "</text>\n";

  svg << "<g id=\"x-axis\" stroke=\"black\">\n"
      << "<line x1=\"" << left << "\" y1=\"" << axis_y << "\" x2=\"" << left + plot_width
      << "\" y2=\"" << axis_y << "\"/>\n";
  // A tick can fall on values.size() itself, the right edge of the plot, where the last sample
  // ends.
  for (const auto tick : ticks(values.size(), 8)) {
    svg << "<line x1=\"" << x_of(tick) << "\" y1=\"" << axis_y << "\" x2=\"" << x_of(tick)
        << "\" y2=\"" << axis_y + 5 << "\"/>"
        << "<text x=\"" << x_of(tick) << "\" y=\"" << axis_y + 18
        << "\" text-anchor=\"middle\" stroke=\"none\">" << tick << "</text>\n";
  }
  svg << "<text x=\"" << left + plot_width / 2 << "\" y=\"" << height - 10
      << "\" text-anchor=\"middle\" stroke=\"none\">sample</text>\n</g>\n";

  svg << "<g id=\"y-axis\" stroke=\"black\">\n"
      << "<line x1=\"" << left << "\" y1=\"" << axis_y << "\" x2=\"" << left << "\" y2=\"" << top
      << "\"/>\n";
  for (const auto tick : ticks(max_value, 8)) {
    // The label's baseline sits 4 pixels below its tick, so that the digits lie about level with
    // it.
    svg << "<line x1=\"" << left - 5 << "\" y1=\"" << y_of(tick) << "\" x2=\"" << left << "\" y2=\""
        << y_of(tick) << "\"/>"
        << "<text x=\"" << left - 8 << "\" y=\"" << y_of(tick) + 4
        << "\" text-anchor=\"end\" stroke=\"none\">" << tick << "</text>\n";
  }
  svg << "<text transform=\"translate(16 " << top + plot_height / 2
      << ") rotate(-90)\" text-anchor=\"middle\" stroke=\"none\">value sent</text>\n</g>\n";

  svg << "<polyline id=\"samples\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.5\" "
      << "points=\"" << step_points(values, x_of, y_of) << "\"/>\n</svg>\n";
  return svg.str();
}

}  // namespace ondactl
