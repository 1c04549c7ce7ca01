// Umbrella header: every public header of the exchange compiler.
#pragma once

#include "vexil_exchange/error.hpp"
#include "vexil_exchange/log.hpp"
#include "vexil_exchange/words.hpp"
#include "vexil_exchange/topology.hpp"
#include "vexil_exchange/chunked.hpp"
#include "vexil_exchange/receive.hpp"
#include "vexil_exchange/schedule.hpp"
#include "vexil_exchange/encoding.hpp"
#include "vexil_exchange/builder.hpp"
#include "vexil_exchange/placement.hpp"
#include "vexil_exchange/host.hpp"
#include "vexil_exchange/diagnostic.hpp"
#include "vexil_exchange/simulation.hpp"
#include "vexil_exchange/delivery.hpp"
#include "vexil_exchange/timeline.hpp"
