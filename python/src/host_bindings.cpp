// Host packets, host transfer plans and the tile programs of host transfers.
#include "binding.hpp"

namespace vexil_python {

using namespace vexil_exchange;

// Binds the host side of the exchange: read-only record types, then functions that build packet
// headers, plan transfers and assemble tile programs. Every function follows the same path:
// pybind11 checks each int against its C++ width, the library is called with the plain values, and
// unwrap returns the result or throws its error. A value that is too wide therefore raises
// OverflowError before the library runs, while a value that fits but is refused by the library
// raises ExchangeError.
void bind_host(py::module_& m) {
  // No constructor is bound for this or the other record types here, so Python can read such
  // objects but not create them.
  py::class_<HostPacketHeader> header(m, "HostPacketHeader", "The two header words of a host packet.");
  header.def_readonly("word0", &HostPacketHeader::word0).def_readonly("word1", &HostPacketHeader::word1);
  // Besides the repr and equality, record sets the hash to None, so these objects cannot be dict
  // keys or set members.
  record(header, {"word0", "word1"});
  py::class_<HostTransferChunk> chunk(m, "HostTransferChunk", "One packet of a planned host transfer.");
  // The header field is handed out as a reference into the chunk, and pybind11 keeps the chunk
  // alive while that header object is in use.
  chunk.def_readonly("tile_address", &HostTransferChunk::tile_address)
      .def_readonly("host_offset", &HostTransferChunk::host_offset)
      .def_readonly("bytes", &HostTransferChunk::bytes)
      .def_readonly("header", &HostTransferChunk::header);
  record(chunk, {"tile_address", "host_offset", "bytes", "header"});
  py::class_<HostHierarchy> hierarchy(m, "HostHierarchy", "The tile that issues a target's exchange request.");
  hierarchy.def_readonly("xreq_physical_tile", &HostHierarchy::xreq_physical_tile)
      .def_readonly("target_physical_tile", &HostHierarchy::target_physical_tile);
  record(hierarchy, {"xreq_physical_tile", "target_physical_tile"});
  py::class_<TileToHostProgram> program(m, "HostProgram",
                                        "A tile-side host program and the packet words stored beside it.");
  program.def_readonly("instructions", &TileToHostProgram::instructions)
      .def_readonly("packet_words", &TileToHostProgram::packet_words);
  record(program, {"instructions", "packet_words"});

  m.def("host_to_tile_packet",
        [](U16 tile, U32 tile_address, U32 host_offset, U32 bytes) {
          return unwrap(host_to_tile_packet(tile, tile_address, host_offset, bytes));
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"));
  // The packet is made from the tile, the host offset and the byte count alone; the tile address
  // enters only in plan_tile_to_host.
  m.def("tile_to_host_packet",
        [](U16 tile, U32 host_offset, U32 bytes) { return unwrap(tile_to_host_packet(tile, host_offset, bytes)); },
        py::arg("physical_tile"), py::arg("host_offset"), py::arg("bytes"));
  m.def("plan_host_to_tile",
        [](U16 tile, U32 tile_address, U32 host_offset, U32 bytes) {
          return unwrap(plan_host_to_tile(tile, tile_address, host_offset, bytes));
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"));
  // The py::arg names attach to the lambda's parameters by position. Neighbours share the type
  // U32, so a swapped pair would still compile and would silently mislabel an argument.
  m.def("plan_tile_to_host",
        [](U16 tile, U32 tile_address, U32 host_offset, U32 bytes) {
          return unwrap(plan_tile_to_host(tile, tile_address, host_offset, bytes));
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"));
  m.def("host_hierarchy", [](U16 target) { return unwrap(host_hierarchy(target)); }, py::arg("target_physical_tile"));
  m.def("assemble_host_xreq_program",
        [](const std::vector<U16>& targets, U32 packet_address) {
          // Each element has passed its 16-bit check by now, so [3, 70000] raises OverflowError
          // before this line. An empty list does get through and is left to the library.
          const auto tiles = unchecked<std::uint16_t>(targets);
          return unwrap(assemble_host_xreq_program_for_targets(tiles, packet_address));
        },
        py::arg("target_physical_tiles"), py::arg("packet_address"));
  m.def("assemble_host_command_read_program",
        [](U32 packet_address, U32 destination_address, U32 host_offset) {
          return unwrap(assemble_host_command_read_program(packet_address, destination_address, host_offset));
        },
        py::arg("packet_address"), py::arg("destination_address"), py::arg("host_offset"));
  m.def("assemble_host_to_tile_target_program",
        [](U16 tile, U32 tile_address, U32 host_offset, U32 bytes, U32 packet_address) {
          return unwrap(assemble_host_to_tile_target_program(tile, tile_address, host_offset, bytes, packet_address));
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
        py::arg("packet_address"));
  // Unlike the host-to-tile assembler above, this one takes a command address as well as a packet
  // address, each given by the caller.
  m.def("assemble_tile_to_host_target_program",
        [](U16 tile, U32 tile_address, U32 host_offset, U32 bytes, U32 packet_address, U32 command_address) {
          return unwrap(assemble_tile_to_host_target_program(tile, tile_address, host_offset, bytes, packet_address,
                                                             command_address));
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
        py::arg("packet_address"), py::arg("command_address"));
}

}  // namespace vexil_python
