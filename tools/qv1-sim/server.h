#pragma once
// The HTTP face of the simulator: the service API behind the token, the /_sim/ control
// API, the request log and the fault rules, installed on one or two listeners.

#include <atomic>
#include <string>

#include <httplib.h>

#include "faults.h"
#include "request_log.h"
#include "sim_state.h"

namespace qv1sim {

struct SimContext {
  SimState& state;
  FaultTable& faults;
  RequestLog& log;
  std::string token;
  SteadyClock::time_point started;
  // Set at shutdown so that delayed and trickling answers give up instead of holding the
  // process open.
  std::atomic<bool>& stopping;
};

void install_routes(httplib::Server& server, SimContext& context);

}  // namespace qv1sim
