// The tile map, plans and the timing of routes.
#include "binding.hpp"

namespace vexil_python {

using namespace vexil_exchange;

void bind_topology(py::module_& m) {
  py::class_<TilePosition> position(m, "TilePosition", "Where a physical tile sits on the chip.");
  // These three fields describe a physical tile. A logical number has to go through
  // Topology.physical before it is given to tile_position.
  position.def_readonly("row", &TilePosition::row)
      .def_readonly("column", &TilePosition::column)
      .def_readonly("lane", &TilePosition::lane);
  record(position, {"row", "column", "lane"});
  m.def("tile_position", [](U16 physical) { return tile_position(physical); }, py::arg("physical"),
        "The row, column and lane of a physical tile number.");

  py::class_<Plan> plan(m, "Plan", "A point-to-point transfer: the sender's row and the receiver's row.");
  // The two rows are separate values: the row functions at the end take one row at a time, not a
  // whole Plan.
  plan.def_readonly("sender", &Plan::sender).def_readonly("receiver", &Plan::receiver);
  record(plan, {"sender", "receiver"});
  py::class_<MulticastPlan> multicast(m, "MulticastPlan",
                                      "A multicast: one sender row and one receiver row per receiver.");
  multicast.def_readonly("sender", &MulticastPlan::sender).def_readonly("receivers", &MulticastPlan::receivers);
  record(multicast, {"sender", "receivers"});

  py::class_<Topology> topology(m, "Topology", "The tile map: logical tile numbers to physical ones.");
  // No constructor is bound, so calling Topology() in Python raises TypeError; objects come from
  // m420 or from_table. The methods that can fail go through unwrap, while the properties return
  // their value directly.
  topology.def_static("m420", &Topology::m420, "The 1472-tile m420 board.")
      .def_static("from_table",
                  [](const std::vector<U16>& table) { return unwrap(Topology::from_table(unchecked<std::uint16_t>(table))); },
                  py::arg("logical_to_physical"))
      .def_property_readonly("tile_count", &Topology::tile_count)
      .def_property_readonly("logical_to_physical", &Topology::logical_to_physical)
      .def("physical", [](const Topology& t, U16 logical) { return unwrap(t.physical(logical)); }, py::arg("logical"))
      .def("paired_logical", [](const Topology& t, U16 logical) { return unwrap(t.paired_logical(logical)); },
           py::arg("logical"))
      .def("point_to_point",
           [](const Topology& t, U16 sender, U16 receiver, U32 words) {
             // Sender and receiver are logical tile numbers here, in contrast to the timing
             // functions below, which take physical ones.
             return unwrap(t.point_to_point(sender, receiver, words));
           },
           py::arg("sender"), py::arg("receiver"), py::arg("words"))
      .def("multicast",
           [](const Topology& t, U16 sender, const std::vector<U16>& receivers, U32 words, U32 schedule_offset) {
             // The receivers are unwrapped into plain integers and kept in a named local, so they
             // stay valid for the whole call. The order given by the caller is passed on.
             const auto tiles = unchecked<std::uint16_t>(receivers);
             return unwrap(t.multicast(sender, tiles, words, schedule_offset));
           },
           py::arg("sender"), py::arg("receivers"), py::arg("words"), py::arg("schedule_offset") = 0)
      .def("paired_multicast",
           [](const Topology& t, U16 sender, const std::vector<U16>& receivers, U32 words) {
             // Prepared in the same way as for multicast; this form takes no schedule offset.
             const auto tiles = unchecked<std::uint16_t>(receivers);
             return unwrap(t.paired_multicast(sender, tiles, words));
           },
           py::arg("sender"), py::arg("receivers"), py::arg("words"))
      .def("__eq__",
           [](const Topology& self, const py::object& other) -> py::object {
             // NotImplemented lets Python try the other operand and then fall back to identity, so
             // comparing a topology with 5 gives False and no error. It is a shared object, hence
             // the borrow, which adds a reference rather than taking over one.
             if (!py::isinstance<Topology>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(self == other.cast<const Topology&>());
           })
      .def("__repr__", [](const Topology& t) { return "Topology(tile_count=" + std::to_string(t.tile_count()) + ")"; });
  // Equality goes by contents, so the hash by identity is switched off, as for PhaseSimulation.
  topology.attr("__hash__") = py::none();

  // Copied into the module as a Python int at import; assigning to the attribute does not change
  // the limit used by the C++ code.
  m.attr("MAX_TRANSFER_WORDS") = kMaxTransferWords;
  // This and the three functions after it return plain values that need no unwrap, and they use no
  // Topology object: the tile numbers alone decide the result.
  m.def("time_to_mux", [](U32 source, U32 destination) { return time_to_mux(source, destination); },
        py::arg("source"), py::arg("destination"),
        "Cycles from the sender to the receiver's incoming multiplexer (physical tiles).");
  m.def("paired_time_to_mux", [](U32 source, U32 destination) { return paired_time_to_mux(source, destination); },
        py::arg("source"), py::arg("destination"));
  m.def("route_displacement", [](U32 source, U32 destination) { return route_displacement(source, destination); },
        py::arg("source"), py::arg("destination"));
  m.def("direction", [](U32 source, U32 destination) { return direction(source, destination); }, py::arg("source"),
        py::arg("destination"));

  // Row edits return the edited row; the row given is not changed.
  m.def("patch_sender_address",
        [](const py::object& row, U32 byte_address) {
          // row_of supplies a separate Row, which the patch then edits in place. unwrap comes
          // before the return, so when the edit fails the exception leaves and the copy is
          // dropped.
          Row edited = row_of(row);
          unwrap(patch_sender_address(edited, byte_address));
          return edited;
        },
        py::arg("row"), py::arg("byte_address"));
  m.def("patch_receiver_address",
        [](const py::object& row, U32 byte_address) {
          Row edited = row_of(row);
          // The failure check again precedes the return, so Python receives an edited row or an
          // exception, never a row whose patch was refused.
          unwrap(patch_receiver_address(edited, byte_address));
          return edited;
        },
        py::arg("row"), py::arg("byte_address"));
  m.def("offset_plan",
        [](const py::object& row, U32 cycles) {
          // Works on a single row in spite of its name, so shifting both halves of a Plan takes
          // two calls with the same number of cycles.
          Row edited = row_of(row);
          unwrap(offset_plan(edited, cycles));
          return edited;
        },
        py::arg("row"), py::arg("cycles"));
  m.def("finalize_point_receiver",
        [](const py::object& row, U16 source_physical) {
          // The result comes back through unwrap instead of by an edit in place, so no local copy
          // is needed. The source must be a physical tile number, which Topology.physical gives
          // for a logical one.
          return unwrap(finalize_point_receiver(row_of(row), source_physical));
        },
        py::arg("row"), py::arg("source_physical"));
}

}  // namespace vexil_python
