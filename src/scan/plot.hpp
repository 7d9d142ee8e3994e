// The LOD plot: an SVG picture of the LOD score against map position, one
// panel per chromosome side by side with its position ticks (marker order,
// the markers named, when the table has no positions), lines at the
// thresholds of significant (LOD 3) and suggestive (LOD 2) linkage drawn
// over the chromosome bands, the peak and the top markers labelled without
// overlapping.  The curve joins neighbouring analysed markers only: it is
// broken where a marker between them has no LOD score.  Each analysed
// marker (a row with a LOD score) is one <circle class="marker"> holding a
// <title> with its name and LOD.  A LOD score beyond +-1000 (a damaged or
// hand-edited table) is drawn on the top (bottom) edge of an axis drawn for
// the others, with its value written by it, so that the picture stays small
// whatever the table holds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "scan/table.hpp"

namespace mglink::scan {

struct PlotOptions {
  std::string title;            // shown above the plot
  std::string position_unit = "cM";  // "cM" or "bp" (ticks in Mb)
  // Lines across the plot: significant linkage, then suggestive; the top
  // markers labelled are those at or above the lowest (and the peak).
  std::vector<double> thresholds{3.0, 2.0};
  std::size_t top_labels = 10;  // at most this many markers labelled, the peak first
};

std::string svg_plot(const std::vector<Row>& rows, const PlotOptions& opt);

}  // namespace mglink::scan
