// Umbrella header: every public header of the exchange compiler.
#pragma once

#include "vexil_exchange/error.hpp"
#include "vexil_exchange/log.hpp"
#include "vexil_exchange/words/words.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/schedule/chunked.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/host/host.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/diagnostics/validation.hpp"
#include "vexil_exchange/simulation/simulation.hpp"
#include "vexil_exchange/simulation/delivery.hpp"
