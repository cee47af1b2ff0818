// The call trace unset costs nothing: Get Next over the whole file through
// BTRCALL as every program has it, against the same walk through a build
// of the record manager without the trace (loaded beside it, on its own
// copy of everything), both by CPU time.
#include <cstdlib>

#include "company_data.h"
#include "loaded_recmgr.h"
#include "pairs.h"

namespace korvo::bench {
namespace {

Btrcall Untraced() { return LoadRecmgr(KORVO_RECMGR_UNTRACED_LIB); }

void TraceUnsetGetNext(benchmark::State &state) {
  if (const char *t = std::getenv("KORVO_RECMGR_TRACE"); t != nullptr && *t != '\0') {
    state.SkipWithError("KORVO_RECMGR_TRACE is set: this measures the trace unset");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  LoadedBlock ours(&BTRCALL, CompanyFile(n));
  LoadedBlock base(Untraced(), CompanyFile(n));
  RunWarmPair(state, static_cast<double>(n), ours.Scan(n), base.Scan(n));
}

}  // namespace

void RegisterTrace(const std::vector<int64_t> &sizes) {
  for (int64_t n : sizes) Register("TraceUnsetGetNext", n, TraceUnsetGetNext);
}

}  // namespace korvo::bench
