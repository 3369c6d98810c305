#pragma once

// A seam that lets tests start from an empty table of prepared line
// filters; not for production code.
namespace lumora {

// Drops every prepared oblique filter. Only while no thread uses one.
void forgetPreparedDirectionalLineFiltersForTesting();

}  // namespace lumora
