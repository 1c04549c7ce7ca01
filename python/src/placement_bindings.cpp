// place_phase, from transfers or from a phase file, with the GIL released and
// a progress callable run under it; and the lower bound of a phase.
#include "binding.hpp"

namespace vexil_python {

using namespace vexil_exchange;

namespace {

// Places phases and computes their lower bounds for Python, keeping other Python threads running
// meanwhile. Both forms of place_phase gather their keywords into PlaceArguments and call place,
// which turns them into PlacementOptions, releases the GIL for the library call and takes it back
// before raising or returning anything. An order name is resolved while the GIL is still held,
// since an unknown one raises ValueError. The two lower-bound functions release the GIL in the
// same way but take no options.
PlacementOrder order_of(const std::string& order) {
  const auto named = placement_order_named(order);
  if (!named) raise_python(PyExc_ValueError, "unknown order \"" + order + "\" (given or optimised)");
  return *named;
}

// Options of place_phase shared by its two forms.
struct PlaceArguments {
  std::string order = "optimised";
  std::uint32_t effort = kDefaultPlacementEffort;
  std::uint64_t seed = 0;
  std::uint32_t threads = 0;
  // Stays empty when the caller gives no budget, which is distinct from a budget of 0.
  std::optional<std::uint64_t> validation_budget;
  bool deferred = false;
  bool allow_memory_overlap = false;
  py::object progress = py::none();
};

// Places a phase with the GIL released. A progress callable runs under the
// GIL on the caller's thread; the first exception it raises is kept, later
// calls are skipped, and it is raised once the placement has returned.
PlacedPhase place(const Topology& topology, const std::vector<PhaseTransfer>& transfers,
                  const std::vector<BaseSwitch>& base_switches, const PlaceArguments& arguments) {
  PlacementOptions options;
  options.order = order_of(arguments.order);
  options.effort = arguments.effort;
  options.seed = arguments.seed;
  // 0 stands for the library's default thread count; any other number is passed on as given, so 3
  // asks for 3.
  options.threads = arguments.threads == 0 ? default_placement_threads() : arguments.threads;
  options.validation_budget = arguments.validation_budget;
  options.deferred = arguments.deferred;
  options.allow_memory_overlap = arguments.allow_memory_overlap;
  // Declared outside the scope that releases the GIL, so it outlives every progress call and is
  // thrown with the GIL held.
  std::optional<py::error_already_set> failure;
  if (!arguments.progress.is_none()) {
    // Tested before the placement starts, so a wrong argument fails at once and not after a long
    // search.
    if (!PyCallable_Check(arguments.progress.ptr())) raise_python(PyExc_TypeError, "progress must be callable");
    // The callable and the kept failure live here, under the GIL; the
    // options only hold pointers, so copying them takes no reference.
    const py::object* callback = &arguments.progress;
    std::optional<py::error_already_set>* kept = &failure;
    // The pointers refer to this call's arguments and locals, so the options must not be used
    // after place returns.
    options.progress = [callback, kept](std::size_t done, std::size_t total) {
      // place_phase runs with the GIL released, so it must be retaken before any Python object is
      // touched, the kept exception included.
      py::gil_scoped_acquire hold;
      // A failure does not stop the placement: if the callable raises at step 5 of 100, the search
      // still runs to its end and the remaining calls return here.
      if (kept->has_value()) return;
      try {
        (*callback)(done, total);
      } catch (py::error_already_set& error) {
        // Keeping the exception stops it from unwinding through the library's search.
        kept->emplace(std::move(error));
      }
    };
  }
  // The lambda bounds the release: the GIL is back before the result is unwrapped, which may raise
  // a Python exception.
  PhaseResult<PlacedPhase> placed = [&] {
    py::gil_scoped_release release;
    return place_phase(topology, transfers, base_switches, options);
  }();
  // The callable's exception wins over the placement's outcome, whether that is a phase or an
  // error.
  if (failure) throw std::move(*failure);
  return unwrap(std::move(placed));
}

}  // namespace

void bind_placement(py::module_& m) {
  // Holds no state and is copied into both bound functions, which live on after bind_placement has
  // returned.
  const auto place_arguments = [](const std::string& order, U32 effort, U64 seed, U32 threads,
                                  const std::optional<U64>& budget, bool deferred, bool allow_memory_overlap,
                                  const py::object& progress) {
    PlaceArguments arguments;
    arguments.order = order;
    arguments.effort = effort;
    arguments.seed = seed;
    arguments.threads = threads;
    if (budget) arguments.validation_budget = budget->value;
    arguments.deferred = deferred;
    arguments.allow_memory_overlap = allow_memory_overlap;
    arguments.progress = progress;
    return arguments;
  };
  // pybind11 tries the overloads in turn: a PhaseFile does not convert to a list of transfers, so
  // such a call falls through to the second form.
  m.def("place_phase",
        [place_arguments](const Topology& topology, const std::vector<PhaseTransfer>& transfers,
                          const std::vector<BaseSwitch>& base_switches, const std::string& order, U32 effort, U64 seed,
                          U32 threads, const std::optional<U64>& validation_budget, bool deferred,
                          bool allow_memory_overlap, const py::object& progress) {
          return place(topology, transfers, base_switches,
                       place_arguments(order, effort, seed, threads, validation_budget, deferred,
                                       allow_memory_overlap, progress));
        },
        py::arg("topology"), py::arg("transfers"), py::arg("base_switches") = std::vector<BaseSwitch>{},
        py::kw_only(), py::arg("order") = "optimised", py::arg("effort") = kDefaultPlacementEffort,
        py::arg("seed") = 0, py::arg("threads") = 0, py::arg("validation_budget") = py::none(),
        py::arg("deferred") = false, py::arg("allow_memory_overlap") = false, py::arg("progress") = py::none(),
        "Plans, places and finishes a phase; ExchangeError names the transfer, base switch or tile that failed.");
  m.def("place_phase",
        [place_arguments](const Topology& topology, const PhaseFile& file, const std::string& order, U32 effort,
                          U64 seed, U32 threads, const std::optional<U64>& validation_budget, bool deferred,
                          bool allow_memory_overlap, const py::object& progress) {
          // The flag can only add permission: if the file allows overlap, passing False still
          // allows it.
          auto arguments = place_arguments(order, effort, seed, threads, validation_budget, deferred,
                                           allow_memory_overlap || file.allow_memory_overlap, progress);
          // Tests whether a budget was given, not its value: None takes the file's budget, while
          // an explicit 0 overrides it.
          if (!validation_budget) arguments.validation_budget = file.validation_budget;
          return place(topology, file.transfers, file.base_switches, arguments);
        },
        py::arg("topology"), py::arg("phase_file"), py::kw_only(), py::arg("order") = "optimised",
        py::arg("effort") = kDefaultPlacementEffort, py::arg("seed") = 0, py::arg("threads") = 0,
        py::arg("validation_budget") = py::none(), py::arg("deferred") = false,
        py::arg("allow_memory_overlap") = false, py::arg("progress") = py::none(),
        "Places a phase file's transfers and base switches, with its validation budget unless one is given.");
  m.def("phase_lower_bound",
        [](const Topology& topology, const std::vector<PhaseTransfer>& transfers) {
          // Only C++ values are used while the GIL is released; unwrap runs after it is retaken
          // because it may raise.
          PhaseResult<std::uint32_t> bound = [&] {
            py::gil_scoped_release release;
            return phase_lower_bound(topology, transfers);
          }();
          return unwrap(std::move(bound));
        },
        py::arg("topology"), py::arg("transfers"));
  m.def("explain_lower_bound",
        [](const Topology& topology, const std::vector<PhaseTransfer>& transfers) {
          // Same release pattern as phase_lower_bound, but the result carries the reason along
          // with the cycles.
          PhaseResult<ExplainedLowerBound> bound = [&] {
            py::gil_scoped_release release;
            return explain_lower_bound(topology, transfers);
          }();
          return unwrap(std::move(bound));
        },
        py::arg("topology"), py::arg("transfers"),
        "The phase's lower bound and what sets it: the first term that reaches it, its tile and transfers.");
}

}  // namespace vexil_python
