// The report's table: one row per phrase, rate and program; written to the console and as the HTML page.
#pragma once

#include "Measures.h"
#include "Verdict.h"

#include <ostream>
#include <string>
#include <vector>

namespace feedback::report
{
struct Row
{
    std::string phraseTitle;
    double sampleRate = 48000.0;
    std::string programName;
    std::string plotFile;
    Figures figures;
    Limits limits;
};

bool looksRight (const Row& row);

// The columns padded to their widths, a line per row under the headings.
void printTable (std::ostream& out, const std::vector<Row>& rows);

// The table with a sentence on each column, then every plot under its phrase and rate; `notPlayed`, when not
// empty, says why some phrases are missing.
std::string htmlPage (const std::vector<Row>& rows, const std::string& notPlayed = {});
} // namespace feedback::report
