#pragma once
// The URL Pattern conformance data (the web-platform-tests
// "urlpatterntestdata.json" format) run against base/urlpattern, shared by
// the urlpattern-wpt runner and the unit tests.
//
// Each entry is judged as the browser test harness judges it: the
// constructor arguments are given as a page would pass them (string or
// dictionary, optional base URL, optional options), component pattern
// strings not listed in "expected_obj" are derived from the arguments, and
// components missing from "expected_match" must match the empty string.
#include "base/result.h"

#include <string>
#include <vector>

namespace pensly::conformance {

struct CaseOutcome {
    std::string description; // "#index pattern=... inputs=..."
    std::string failure;     // empty when the case passed
    bool skipped = false;    // not a case object: nothing was run
};

// Runs every entry of the data file's text. An error when the text is not a
// JSON array.
Result<std::vector<CaseOutcome>> runUrlPatternConformance(const std::string& text);

} // namespace pensly::conformance
