// OUTDIR/report.html: one self-contained page a collaborator can open (no
// network, no external script, style sheet or font): the study and the
// command, the trait model, the LOD plot (inline SVG, one per chromosome
// to choose from, each point's name and score as its tooltip), the top
// markers, the whole table sortable and filterable by a little plain
// JavaScript, the messages of the run and the command that reproduces it.
// Numbers are rounded for people (theta and LOD to three decimals, p-values
// to three significant digits); scan.tsv keeps them in full precision, and
// each cell of the table carries its full value for sorting.
#pragma once

#include <string>
#include <vector>

#include "scan/log.hpp"
#include "scan/plot.hpp"
#include "scan/table.hpp"

namespace mglink::scan {

// `trait_table`: the text of OUTDIR/trait.tsv (a tab-separated table of
// trait-only model fits) when there is one, shown as it is; empty if not.
std::string report_html(const RunFacts& facts, const std::vector<Row>& rows, const PlotOptions& plot,
                        const std::string& trait_table = "");

// Text made safe inside HTML (and XML) text and attribute values.
std::string html_escape(const std::string& s);

}  // namespace mglink::scan
